#include "results/file_info.h"

#include <algorithm>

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
    case kReasonRecordTorn: return "record torn by an interrupted write";
    case kReasonClustersShared: return "clusters shared with other runs";
    case kReasonEntryDamaged: return "its entry set is damaged";
    default: return "";
    }
}

std::string_view FileNamePart(std::string_view name, std::uint16_t streamLength)
{
    if (streamLength == 0)
        return name;
    return streamLength < name.size() ? name.substr(0, name.size() - streamLength - 1) : std::string_view();
}

std::string_view StreamNamePart(std::string_view name, std::uint16_t streamLength)
{
    return name.substr(name.size() - std::min<std::size_t>(streamLength, name.size()));
}

} // namespace quendel
