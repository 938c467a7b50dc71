// libFuzzer target: the input is an exFAT volume image.
//
// Runs what an exFAT scan runs on untrusted bytes: the boot sector's checks and the entry-set
// decoder at every 32-byte place, then the scan job over the volume (opened as exFAT whatever
// its boot sector names, as a partition of that type is) into a results model, through a sink
// that checks every entry. Then, on a reader of its own as a recovery takes one: its geometry
// must be what an open of the same bytes reads; the first files are read back as the preview
// reads them (never more than their size), their placement stays inside the volume and a file
// judged Good has none of its clusters in use; the cluster bitmap is asked a run at a time and
// cluster by cluster, and the answers must agree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exfat/exfat_boot.h"
#include "exfat/exfat_entries.h"
#include "exfat/exfat_volume_impl.h"
#include "fuzz_support.h"
#include "results/results_model.h"
#include "scan/scan_job.h"
#include "volume/entry_reader.h"

using namespace quendel;
using namespace quendel::fuzz;

namespace {

constexpr std::uint64_t kMaxEntries = 50000;
constexpr std::size_t kHeadLimit = 64 << 10;

void DecodeSets(ByteView bytes)
{
    (void)exfat::ParseBootSector(bytes.Sub(0, std::min<std::size_t>(bytes.size(), 512)));
    for (std::size_t at = 0; bytes.Fits(at, 32); at += 32) {
        const std::optional<exfat::EntrySet> set = exfat::DecodeEntrySet(bytes, at);
        if (!set)
            continue;
        Require(IsUtf8(set->name), "an entry set's name is not UTF-8");
        Require(set->entries >= 2 && bytes.Fits(at, set->entries * 32), "an entry set reaches past its folder");
        (void)FormatIsoDateTime(set->created);
        (void)FormatIsoDateTime(set->modified);
    }
}

bool AnyOneByOne(const exfat::ExfatVolume& volume, std::uint32_t first, std::uint64_t count)
{
    for (std::uint64_t c = first; c < std::uint64_t{first} + count; ++c)
        if (c > UINT32_MAX || volume.Allocated(static_cast<std::uint32_t>(c)))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::byte> volume = AsBytes(data, size);
    DecodeSets(ByteView(volume));

    ScanJob::Target target;
    target.path = "fuzz";
    target.fileSystem = FileSystemType::exFAT;
    ScanJob::Failure failure;
    const auto job = ScanJob::Open(DiskWith(volume), target, failure);
    if (!job)
        return 0;
    ResultsModel model;
    ModelFeeder feeder(model);
    WorkerControl control;
    CheckingSink sink(control, kMaxEntries, &feeder);
    (void)job->Run(sink, control);

    const RecoverySource source = job->ForRecovery();
    const std::unique_ptr<Volume> reader = source.volume->Reader();
    auto* opened = dynamic_cast<ExfatVolumeImpl*>(reader.get());
    Require(opened != nullptr, "the reader of an exFAT volume is not one");
    exfat::ExfatVolume& exfat = opened->Exfat();
    const Result<std::unique_ptr<exfat::ExfatVolume>> again = exfat::ExfatVolume::Open(source.volume->Bytes());
    Require(again.has_value(), "a volume the scan opened does not open again");
    const exfat::Geometry& a = exfat.Layout();
    const exfat::Geometry& b = (*again)->Layout();
    Require(a.ClusterBytes() == b.ClusterBytes() && a.clusterCount == b.clusterCount &&
                a.clusterHeapOffset == b.clusterHeapOffset && a.rootCluster == b.rootCluster,
            "a reader's geometry is not what an open of the same bytes reads");

    WorkerControl readControl;
    EntryReader entries(source);
    for (const TFileInfo& file : sink.FirstFiles()) {
        const EntryBytes head = entries.ReadHead(file, kHeadLimit, readControl);
        Require(head.bytes.size() <= std::min<std::uint64_t>(head.size, kHeadLimit), "a head is longer than its file");
        const std::optional<exfat::EntrySet> set = opened->FindSet(file.ParentId, file.Id, file.Name, file.Deleted);
        if (!set)
            continue;
        const exfat::ExfatVolume::Placement placement = exfat.Place(*set);
        for (const auto& [first, count] : placement.runs) {
            Require(count != 0 && a.IsCluster(first) && a.IsCluster(std::uint64_t{first} + count - 1),
                    "a file's clusters leave the volume");
            Require(exfat.AnyAllocated(first, count) == AnyOneByOne(exfat, first, count),
                    "AnyAllocated disagrees with the bitmap cluster by cluster");
            if (file.Deleted && file.Condition == kConditionGood)
                Require(!exfat.AnyAllocated(first, count), "a file judged Good has clusters in use");
        }
    }
    return 0;
}
