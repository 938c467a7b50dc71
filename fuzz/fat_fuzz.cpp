// libFuzzer target: the input is a FAT volume image.
//
// Runs what a FAT scan runs on untrusted bytes: the directory-entry decoders over every
// 32-byte slot, then the scan job over the volume (opened as FAT whatever its boot sector
// names, as a partition of a FAT type is) into a results model, through a sink that checks
// every entry; then a walk over the model as a view makes it. Last, on a reader of its own,
// whether clusters are in use is asked a word of the FAT's used bits at a time and again
// cluster by cluster, for the clusters of the first files listed and at the volume's ends:
// the answers must agree; and the chains of those files are followed and checked link by
// link against the FAT.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fat/fat32.h"
#include "fat/fat_dirent.h"
#include "fat/fat_volume.h"
#include "fuzz_support.h"
#include "results/results_model.h"
#include "scan/scan_job.h"
#include "util/bytes.h"

using namespace quendel;
using namespace quendel::fuzz;

namespace {

constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kLongNameAttributes = 0x0F;
// Entries a scan may hand over before it is asked to stop.
constexpr std::uint64_t kMaxEntries = 50000;

// The decoders over the raw bytes, slot by slot, the way a directory walk meets them.
void DecodeSlots(ByteView bytes)
{
    std::size_t at = 0;
    while (bytes.Fits(at, kEntrySize)) {
        if (bytes.U8(at + 11) == kLongNameAttributes) {
            std::string name;
            if (!LongName(bytes, at, name))
                break;
            Require(IsUtf8(name), "a long name is not UTF-8");
            continue; // `at` now names the entry after the slots
        }
        const ByteView entry = bytes.Sub(at, kEntrySize);
        (void)FirstCluster(entry);
        Require(IsUtf8(ShortName(entry, false)) && IsUtf8(ShortName(entry, true)), "a short name is not UTF-8");
        (void)FATDateTimeToDateTime(entry.U16(24), entry.U16(22));
        (void)FATDateTimeToDateTime(entry.U16(16), entry.U16(14));
        at += kEntrySize;
    }
}

// The one use of the results model: the scan's entries placed in it, then every node visited
// as a view visits it. Every folder handed over is a node that can be reached from the top,
// and every file is listed in its folder.
std::vector<TFileInfo> ScanIntoModel(ScanJob& job)
{
    ResultsModel model;
    model.DeclareIdSpace(job.IdSpace());
    ModelFeeder feeder(model);
    WorkerControl control;
    CheckingSink sink(control, kMaxEntries, &feeder);
    (void)job.Run(sink, control);

    std::size_t nodes = 0;
    std::size_t files = 0;
    model.ForEachNode([&](FolderHandle node) {
        Require(model.AbsoluteIndex(node) == static_cast<std::int64_t>(nodes), "a walk and the absolute index disagree");
        ++nodes;
        for (FileHandle file = model.FirstFile(node); file != kNoFile; file = model.NextFile(file))
            ++files;
    });
    Require(nodes == model.NodeCount(), "a folder node cannot be reached from the top level");
    Require(nodes == sink.FolderItems(), "the model holds another number of folders than were handed over");
    Require(files == sink.FileItems(), "the model holds another number of files than were handed over");
    Require(nodes == 0 || model.NodeAtAbsoluteIndex(static_cast<std::int64_t>(nodes - 1)) != kNoFolder,
            "the last node has no absolute index");
    return sink.FirstFiles();
}

// Clusters asked about one at a time; anything outside the volume or unknown counts as used.
bool AnyUsedOneByOne(TFAT32& fat, std::uint32_t first, std::uint32_t count)
{
    for (std::uint64_t c = first; c < std::uint64_t{first} + count; ++c) {
        if (c > UINT32_MAX || !fat.IsValidCluster(static_cast<std::uint32_t>(c)) ||
            fat.GetFATEntry(static_cast<std::uint32_t>(c)) != 0)
            return true;
    }
    return false;
}

// A chain as FollowChain gives it: distinct clusters of the volume, each the FAT's successor of
// the one before, ending as its end says.
void CheckChain(TFAT32& fat, std::uint32_t first)
{
    constexpr std::size_t kMaxClusters = 4096;
    const TFAT32::Chain chain = fat.FollowChain(first, kMaxClusters);
    Require(chain.clusters.size() <= kMaxClusters, "a chain is longer than asked");
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t i = 0; i < chain.clusters.size(); ++i) {
        const std::uint32_t cluster = chain.clusters[i];
        Require(fat.IsValidCluster(cluster) && seen.insert(cluster).second, "a chain holds a cluster twice or outside the volume");
        Require(i == 0 ? cluster == first : fat.ReadFATEntry(chain.clusters[i - 1]) == cluster,
                "a chain's cluster is not the FAT's successor of the one before");
    }
    if (chain.clusters.empty())
        return;
    const std::optional<std::uint32_t> next = fat.ReadFATEntry(chain.clusters.back());
    switch (chain.end) {
    case TFAT32::ChainEnd::Mark: Require(next && (*next < 2 || fat.IsEndOfChain(*next)), "a chain ends at no mark"); break;
    case TFAT32::ChainEnd::Outside: Require(next && !fat.IsValidCluster(*next), "a chain ends inside the volume"); break;
    case TFAT32::ChainEnd::Unknown: Require(!next, "a chain ends at a known entry"); break;
    case TFAT32::ChainEnd::Loop: Require(next && seen.contains(*next), "a chain ends in a loop it did not make"); break;
    case TFAT32::ChainEnd::Limit: Require(chain.clusters.size() == kMaxClusters, "a chain ends at a limit it did not reach"); break;
    }
}

// Where a deleted file is placed around older files: runs forward from its first cluster, of
// free clusters of the volume only, as many as its size needs, judged as the scan judged it.
void CheckPlacement(TFAT32& fat, const TFileInfo& file)
{
    if (!file.Deleted || file.Size <= 0)
        return;
    const auto size = static_cast<std::uint32_t>(std::min<std::int64_t>(file.Size, UINT32_MAX));
    const TFAT32::DeletedPlacement placed = fat.PlaceDeletedFile(file.Id, size, file.Created);
    Require(file.Condition == kConditionNotJudged || placed.judgement.reason == file.Reason,
            "a deleted file is placed otherwise than the scan judged it");
    Require(placed.around.empty() == (placed.judgement.reason != kReasonStoredAround),
            "runs around older files without that judgement, or that judgement without them");
    std::uint64_t next = file.Id;
    std::uint64_t clusters = 0;
    for (const auto& [first, count] : placed.around) {
        Require(count != 0 && first >= next && std::uint64_t{first} + count - 1 <= fat.MaxCluster(),
                "runs around older files go back, are empty or leave the volume");
        Require(!fat.AnyClusterUsed(first, count), "runs around older files take a cluster in use");
        next = std::uint64_t{first} + count;
        clusters += count;
    }
    if (!placed.around.empty())
        Require(placed.around.front().first == file.Id && clusters == (size + fat.ClusterSize() - 1) / fat.ClusterSize(),
                "runs around older files do not start at the first cluster or hold another size");
}

void CompareClusterQueries(TFAT32& fat, const std::vector<TFileInfo>& files)
{
    constexpr std::uint32_t kMaxCount = 1024;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {
        {2, std::min(fat.ClusterCount(), kMaxCount)},
        {fat.MaxCluster() - std::min(fat.ClusterCount(), 64u) + 1, 64},
        {fat.MaxCluster(), 2},
    };
    for (const TFileInfo& file : files) {
        CheckChain(fat, file.Id);
        CheckPlacement(fat, file);
        const std::uint64_t clusters = (static_cast<std::uint64_t>(file.Size) + fat.ClusterSize() - 1) / fat.ClusterSize();
        ranges.emplace_back(file.Id, static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, kMaxCount)));
        ranges.emplace_back(file.Id + 1, 1);
    }
    for (const auto& [first, count] : ranges)
        Require(fat.AnyClusterUsed(first, count) == AnyUsedOneByOne(fat, first, count),
                "AnyClusterUsed disagrees with the FAT entries one by one");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::byte> volume = AsBytes(data, size);
    DecodeSlots(ByteView(volume));

    ScanJob::Target target;
    target.path = "fuzz";
    target.fileSystem = FileSystemType::FAT32; // the reader takes the FAT type from the boot sector
    ScanJob::Failure failure;
    const auto job = ScanJob::Open(DiskWith(volume), target, failure);
    if (!job)
        return 0;
    const std::vector<TFileInfo> files = ScanIntoModel(*job);

    // On a reader of its own as a recovery takes one, whose geometry is what an open of the
    // same bytes reads.
    const RecoverySource source = job->ForRecovery();
    const std::unique_ptr<Volume> reader = source.volume->Reader();
    auto* opened = dynamic_cast<FatVolume*>(reader.get());
    Require(opened != nullptr, "the reader of a FAT volume is not one");
    TFAT32& fat = opened->Fat();
    std::string error;
    const auto again = TFAT32::Create(source.volume->Bytes(), 0, error);
    Require(again != nullptr, "a volume the scan opened does not open again");
    Require(fat.FATType() == again->FATType() && fat.ClusterSize() == again->ClusterSize() &&
                fat.ClusterCount() == again->ClusterCount() && fat.FirstDataSector() == again->FirstDataSector() &&
                fat.RootCluster() == again->RootCluster() && fat.RootEntries() == again->RootEntries() &&
                fat.Errors().Ranges() == again->Errors().Ranges(),
            "a reader's geometry differs from the volume's opened again");
    CompareClusterQueries(fat, files);
    return 0;
}
