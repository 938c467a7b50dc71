#include "results/file_info.h"

namespace quendel {

const char* ReasonText(std::uint8_t reason)
{
    switch (reason) {
    case kReasonResident: return "data kept in its record";
    case kReasonEmpty: return "empty file";
    case kReasonClustersFree: return "all its clusters are free";
    case kReasonChainAssumed: return "clusters free, chain assumed contiguous";
    case kReasonStoredAround: return "clusters free; stored around an older file";
    case kReasonClustersReused: return "clusters in use again";
    case kReasonSizeBeyondRuns: return "size larger than its clusters hold";
    case kReasonRunsDamaged: return "data runs damaged";
    case kReasonRunsIncomplete: return "data runs incomplete";
    case kReasonRunsGap: return "data runs leave a gap";
    case kReasonExtensionReused: return "extension record belongs to another file";
    case kReasonNoData: return "no data attribute";
    case kReasonPastVolumeEnd: return "clusters past the volume's end";
    case kReasonNoFirstCluster: return "no first cluster";
    default: return "";
    }
}

} // namespace quendel
