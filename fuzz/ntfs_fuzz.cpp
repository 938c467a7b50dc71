// libFuzzer target for the NTFS reader.
//
// The first byte chooses what the rest of the input is:
//   even: MFT records back to back (1024 bytes each, or 512 when bit 1 is set). Record 0 is
//         decoded: fixups, attribute walk, run lists and VCN mapping, attribute lookups that
//         follow attribute lists into the other records, record info.
//   odd:  a whole volume image, opened and scanned into a results model with judging on.
//
// Anything the reader does with hostile bytes must end, stay in bounds and throw nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/sector_source.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_search.h"
#include "ntfs/ntfs_volume.h"
#include "results/results_model.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"

namespace {

using namespace quendel;
using namespace quendel::ntfs;

// Serves the input's records by number, as the volume's live query would: fixups applied
// and the FILE signature present.
class InputRecords final : public RecordProvider {
public:
    InputRecords(std::span<const std::byte> bytes, std::size_t recordSize) : bytes_(bytes), recordSize_(recordSize) {}

    std::size_t Count() const { return bytes_.size() / recordSize_; }

    bool LiveRecord(std::uint32_t n, std::vector<std::byte>& out) override
    {
        if (n >= Count())
            return false;
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(n * recordSize_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>((n + 1) * recordSize_));
        return ApplyFixups(out) && HasFileSignature(ByteView(out));
    }

private:
    std::span<const std::byte> bytes_;
    std::size_t recordSize_;
};

// Keeps the optimizer from dropping results that are otherwise unused.
volatile std::uint64_t sink;

void DecodeRecords(std::span<const std::byte> input, std::size_t recordSize)
{
    if (input.size() < recordSize)
        return;
    InputRecords records(input, recordSize);
    std::vector<std::byte> record(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(recordSize));
    if (!ApplyFixups(record))
        return;
    const ByteView view(record);
    sink = HasFileSignature(view);

    AttributeWalker walker(view);
    for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next()) {
        sink = attr.Type() + attr.DataSize() + attr.AllocSize() + attr.Value().size();
        if (!attr.NonResident())
            continue;
        const RunList list = DecodeRuns(attr);
        sink = list.runs.size() + list.damaged;
        const std::uint64_t first = attr.FirstVCN();
        const std::uint64_t last = attr.LastVCN();
        for (const std::uint64_t vcn : {first, last, first + (last - first) / 2, last + 1}) {
            if (const auto mapping = VCNToLCN(attr, vcn))
                sink = mapping->lcn + mapping->clustersLeft;
        }
        for (const Run& run : list.runs) {
            if (const auto mapping = VCNToLCN(attr, run.vcn + run.length - 1))
                sink = mapping->lcn;
        }
    }

    AttributeFinder finder(&records);
    for (const std::uint32_t type : {0x10u, 0x20u, 0x30u, 0x80u, 0xB0u}) {
        for (unsigned occurrence = 0; occurrence < 4; ++occurrence) {
            const Attribute found = finder.Find(view, type, occurrence);
            if (found.Valid())
                sink = found.Type() + found.Value().size() + found.Runs().size();
        }
    }
    RecordInfo info;
    if (DecodeRecordInfo(view, finder, info))
        sink = info.name.size() + info.dataSize + info.created + info.modified;
}

void ScanVolume(std::span<const std::byte> input)
{
    auto source = std::make_shared<MemorySource>(std::vector<std::byte>(input.begin(), input.end()));
    std::string error;
    auto volume = NTFSVolume::Open(source, error);
    if (!volume)
        return;
    std::vector<std::byte> record;
    for (std::uint32_t n = 0; n < 8; ++n) {
        sink = volume->LiveRecord(n, record);
        sink = volume->IsMFTRecordUsed(n) + volume->IsClusterUsed(n);
    }
    ResultsModel model;
    model.DeclareIdSpace(static_cast<std::uint32_t>(std::min<std::uint64_t>(volume->RecordCount(), UINT32_MAX)));
    ModelFeeder feeder(model);
    WorkerControl control;
    control.SetJudging(true);
    TNTFSSearch search(*volume, feeder, control);
    sink = search.Execute();
    // Every folder the scan made hangs in the tree, and the walk and the index agree.
    std::size_t nodes = 0;
    model.ForEachNode([&](FolderHandle node) {
        if (model.AbsoluteIndex(node) != static_cast<std::int64_t>(nodes++))
            __builtin_trap();
    });
    if (nodes != model.NodeCount())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const std::byte> rest(reinterpret_cast<const std::byte*>(data) + 1, size - 1);
    if (data[0] & 1)
        ScanVolume(rest);
    else
        DecodeRecords(rest, (data[0] & 2) ? 512 : 1024);
    return 0;
}
