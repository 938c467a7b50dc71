#include "scan/explain.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "fat/fat32.h"
#include "fat/fat32_search.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_search.h"
#include "ntfs/ntfs_volume.h"
#include "results/folder_paths.h"
#include "results/results_model.h"
#include "util/text.h"

namespace quendel {

namespace {

using namespace ntfs;

constexpr std::size_t kStreamBytes = 256 << 10; // MFT bytes read at once by the owner walk
constexpr unsigned kMaxPathDepth = 16384;       // folders above a record, as the results allow

int Percent(std::uint64_t done, std::uint64_t total)
{
    return total > 1 ? static_cast<int>(std::lround(static_cast<double>(done) * 100.0 / static_cast<double>(total - 1)))
                     : 100;
}

// Counts the used clusters among count clusters from lcn and notes the first used range.
template <typename IsUsed>
void CountReused(std::uint64_t lcn, std::uint64_t count, IsUsed&& used, Explanation& out)
{
    bool inFirst = false;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t cluster = lcn + k;
        if (!used(cluster)) {
            inFirst = false;
            continue;
        }
        if (out.reused == 0) {
            out.firstReused = out.firstReusedEnd = cluster;
            inFirst = true;
        } else if (inFirst && cluster == out.firstReusedEnd + 1) {
            out.firstReusedEnd = cluster;
        } else {
            inFirst = false;
        }
        ++out.reused;
    }
}

// ---- NTFS ---------------------------------------------------------------------------------

// Whether the mapping pairs of a non-resident attribute map the cluster. Walks the pairs
// in place, without building a run list: the owner walk looks at every attribute of the
// volume. A malformed pair ends the walk (what it mapped before still counts).
bool RunsHold(ByteView runs, std::uint64_t cluster)
{
    std::int64_t lcn = 0;
    for (std::size_t at = 0; runs.Fits(at, 1);) {
        const std::uint8_t header = runs.U8(at);
        const unsigned lengthSize = header & 0x0F;
        const unsigned offsetSize = header >> 4;
        if (header == 0 || lengthSize == 0 || lengthSize > 8 || offsetSize > 8 ||
            !runs.Fits(at + 1, lengthSize + offsetSize))
            return false;
        std::uint64_t length = 0;
        for (unsigned k = lengthSize; k-- > 0;)
            length = (length << 8) | runs.U8(at + 1 + k);
        if (offsetSize != 0) {
            std::uint64_t rawDelta = 0;
            for (unsigned k = offsetSize; k-- > 0;)
                rawDelta = (rawDelta << 8) | runs.U8(at + 1 + lengthSize + k);
            if (offsetSize < 8 && (runs.U8(at + lengthSize + offsetSize) & 0x80) != 0)
                rawDelta |= ~std::uint64_t{0} << (8 * offsetSize);
            const auto delta = static_cast<std::int64_t>(rawDelta);
            if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn + delta < 0))
                return false;
            lcn += delta;
            const auto first = static_cast<std::uint64_t>(lcn);
            if (cluster >= first && cluster - first < length)
                return true;
        }
        at += 1 + lengthSize + offsetSize;
    }
    return false;
}

// The record (the base record, for an extension) one of whose non-resident attributes maps
// a cluster, and the name of that attribute when it is a named stream.
struct ClusterOwner {
    std::uint32_t record = 0;
    std::vector<std::uint16_t> stream;
};

// The owner of the cluster among the records the MFT bitmap marks in use; nothing when none
// holds it or the walk was stopped (stopped is set then).
std::optional<ClusterOwner> NtfsClusterOwner(NTFSVolume& volume, std::uint64_t cluster, WorkerControl& control,
                                             bool& stopped)
{
    const std::uint64_t count = volume.RecordCount();
    const std::size_t recordSize = volume.RecordSize();
    const std::size_t perChunk = std::max<std::size_t>(1, kStreamBytes / recordSize);
    std::vector<std::byte> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, count)) * recordSize);
    for (std::uint64_t first = 0; first < count;) {
        const std::uint64_t past = volume.BytesPastSource(volume.MFTRuns(), first * recordSize) / recordSize;
        if (past != 0) {
            first += std::min(past, count - first);
            continue;
        }
        const std::size_t records = static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, count - first));
        // A piece without a record in use is not read at all.
        bool anyUsed = false;
        for (std::size_t k = 0; k < records && !anyUsed; ++k)
            anyUsed = volume.IsMFTRecordUsed(first + k);
        if (anyUsed) {
            const std::span<std::byte> bytes(chunk.data(), records * recordSize);
            volume.ReadRunBytes(volume.MFTRuns(), first * recordSize, bytes);
            for (std::size_t k = 0; k < records; ++k) {
                if (!volume.IsMFTRecordUsed(first + k))
                    continue;
                const std::span<std::byte> record = bytes.subspan(k * recordSize, recordSize);
                if (!HasFileSignature(ByteView(record)) || !ApplyFixups(record))
                    continue;
                const ByteView view(record);
                AttributeWalker walker(view);
                for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next()) {
                    if (!attr.NonResident() || !RunsHold(attr.Runs(), cluster))
                        continue;
                    const std::uint64_t base = view.U64(record::kBaseRecord) & record::kReferenceNumberMask;
                    return ClusterOwner{static_cast<std::uint32_t>(base != 0 ? base : first + k),
                                        attr.Type() == attribute::kData ? attr.Name() : std::vector<std::uint16_t>()};
                }
            }
        }
        first += records;
        control.SetProgress(Percent(first - 1, count));
        if (control.StopRequested()) {
            stopped = true;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// "/folder/file" of a record, from its first name's parent chain up to the root. A parent
// that cannot be read starts the path with "?".
std::string NtfsRecordPath(NTFSVolume& volume, std::uint32_t number)
{
    std::vector<std::string> parts;
    std::vector<std::uint32_t> visited;
    std::vector<std::byte> record;
    RecordInfo info;
    std::uint32_t current = number;
    bool lost = true;
    while (parts.size() < kMaxPathDepth) {
        if (current == kRootRecord) {
            lost = false;
            break;
        }
        if (std::find(visited.begin(), visited.end(), current) != visited.end() ||
            !volume.ReadMFTRecord(current, record) || !HasFileSignature(ByteView(record)))
            break;
        visited.push_back(current);
        AttributeFinder finder(&volume, current);
        if (!DecodeRecordInfo(ByteView(record), finder, info))
            break;
        parts.push_back(Utf16ToUtf8(info.name));
        current = static_cast<std::uint32_t>(info.parentReference & record::kReferenceNumberMask);
    }
    std::string path = lost ? "?" : "";
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        path += "/" + *it;
    return path.empty() ? "/" : path;
}

void NtfsOwner(NTFSVolume& volume, std::uint64_t cluster, WorkerControl& control, Explanation& out)
{
    bool stopped = false;
    const std::optional<ClusterOwner> owner = NtfsClusterOwner(volume, cluster, control, stopped);
    if (owner) {
        out.owner = Explanation::Owner::Found;
        out.ownerPath = NtfsRecordPath(volume, owner->record);
        if (!owner->stream.empty())
            out.ownerPath += ":" + Utf16ToUtf8(owner->stream);
    } else {
        out.owner = stopped ? Explanation::Owner::Stopped : Explanation::Owner::NotFound;
    }
}

void ExplainNtfs(NTFSVolume& volume, const TFileInfo& entry, WorkerControl& control, bool findOwner, Explanation& out)
{
    std::vector<std::byte> record;
    bool torn = false;
    if (!volume.ReadMFTRecord(entry.Id, record, &torn) || !HasFileSignature(ByteView(record))) {
        out.error = "The file's record cannot be read.";
        return;
    }
    const ByteView view(record);
    AttributeFinder finder(&volume, entry.Id);
    std::vector<std::uint16_t> stream;
    if (entry.StreamLength != 0) {
        stream = StreamNamed(view, finder, StreamNamePart(entry.Name, entry.StreamLength));
        if (stream.empty()) {
            out.error = "The file's record no longer holds the stream.";
            return;
        }
    }
    out.judgement = TNTFSSearch::JudgeRecord(volume, entry.Id, view, stream, &finder, torn);
    // Free clusters that another deleted file's runs map too make it Bad, as in the scan; the
    // claims take a read of the MFT, which only a file that is Good so far needs.
    if (out.judgement.reason == kReasonClustersFree) {
        ClusterClaims claims(volume.TotalClusters());
        if (TNTFSSearch::ClaimDeletedClusters(volume, claims, control))
            out.judgement = TNTFSSearch::JudgeRecord(volume, entry.Id, view, stream, &finder, torn, &claims);
    }
    const DataRuns data = CollectDataRuns(view, entry.Id, finder, &volume, stream);
    if (!data.first.Valid() || !data.first.NonResident())
        return;
    const std::uint64_t total = volume.TotalClusters();
    for (const Run& run : data.list.runs) {
        if (run.vcn > data.lastVCN)
            break;
        const std::uint64_t length = std::min(run.length, data.lastVCN - run.vcn + 1);
        if (run.sparse || run.lcn >= total)
            continue;
        const std::uint64_t inside = std::min(length, total - run.lcn);
        out.clusters += inside;
        CountReused(run.lcn, inside, [&](std::uint64_t c) { return volume.IsClusterUsed(c); }, out);
    }
    if (findOwner && out.reused != 0)
        NtfsOwner(volume, out.firstReused, control, out);
}

// ---- FAT ----------------------------------------------------------------------------------

// The live file or folder whose chain holds the cluster: the directory tree is read as a scan
// reads it, then every live entry's chain is followed.
void FatClusterOwner(TFAT32& fat, std::uint32_t cluster, WorkerControl& control, Explanation& out)
{
    ResultsModel model;
    ModelFeeder feeder(model);
    const bool judging = control.Judging();
    control.SetJudging(false);
    TFAT32Search search(fat, feeder, control);
    const bool walked = search.Execute();
    control.SetJudging(judging);
    if (!walked && control.StopRequested()) {
        out.owner = Explanation::Owner::Stopped;
        return;
    }
    const auto holds = [&](std::uint32_t first) {
        if (!fat.IsValidCluster(first))
            return false;
        const TFAT32::Chain chain = fat.FollowChain(first, fat.ClusterCount());
        return std::find(chain.clusters.begin(), chain.clusters.end(), cluster) != chain.clusters.end();
    };
    // FAT32 keeps the root folder in a chain of its own.
    if (fat.FATType() == TFAT32::FAT32 && holds(fat.RootCluster())) {
        out.owner = Explanation::Owner::Found;
        out.ownerPath = "/";
        return;
    }
    bool found = false;
    ForEachFolderPath(
        model, [&](FolderHandle folder) { return !found && !model.Deleted(folder); },
        [&](FolderHandle folder, std::string& path) {
            if (found || control.StopRequested())
                return;
            if (!model.IsRoot(folder) && holds(model.Data(folder).Id)) {
                found = true;
                out.ownerPath = "/" + path;
                return;
            }
            for (FileHandle file = model.FirstFile(folder); file != kNoFile; file = model.NextFile(file)) {
                if (model.FileDeleted(file))
                    continue;
                const FileEntry data = model.FileData(file);
                if (holds(data.Id)) {
                    found = true;
                    out.ownerPath = "/" + path + (path.empty() ? "" : "/") + std::string(data.Name);
                    return;
                }
            }
        });
    if (found)
        out.owner = Explanation::Owner::Found;
    else
        out.owner = control.StopRequested() ? Explanation::Owner::Stopped : Explanation::Owner::NotFound;
}

void ExplainFat(TFAT32& fat, const TFileInfo& entry, WorkerControl& control, bool findOwner, Explanation& out)
{
    const auto size = static_cast<std::uint32_t>(std::clamp<std::int64_t>(entry.Size, 0, UINT32_MAX));
    const TFAT32::DeletedPlacement placed = fat.PlaceDeletedFile(entry.Id, size, entry.Created, &control);
    out.judgement = placed.judgement;
    if (size == 0 || !fat.IsValidCluster(entry.Id))
        return;
    // The clusters from the first on that the size needs, as far as the volume goes.
    const std::uint64_t needed = (std::uint64_t{size} + fat.ClusterSize() - 1) / fat.ClusterSize();
    const std::uint64_t inside = std::min<std::uint64_t>(needed, std::uint64_t{fat.MaxCluster()} - entry.Id + 1);
    out.clusters = inside;
    if (out.judgement.reason == kReasonStoredAround) {
        // None of the clusters it is read from is in use: the ones in use it steps over.
        if (findOwner) {
            Explanation older;
            FatClusterOwner(fat, placed.olderCluster, control, older);
            if (older.owner == Explanation::Owner::Found)
                out.olderFile = older.ownerPath;
            else if (older.owner == Explanation::Owner::Stopped)
                out.owner = Explanation::Owner::Stopped;
        }
        return;
    }
    CountReused(entry.Id, inside,
                [&](std::uint64_t c) { return fat.AnyClusterUsed(static_cast<std::uint32_t>(c), 1); }, out);
    if (findOwner && out.reused != 0)
        FatClusterOwner(fat, static_cast<std::uint32_t>(out.firstReused), control, out);
}

} // namespace

std::string Explanation::ReasonDetails() const
{
    if (judgement.reason == kReasonStoredAround && !olderFile.empty())
        return "clusters free; stored around " + olderFile + ", which is older";
    if (judgement.reason != kReasonClustersReused || reused == 0)
        return ReasonText(judgement.reason);
    std::string text = std::to_string(reused) + " of " + std::to_string(clusters) + (clusters == 1 ? " cluster is" : " clusters are") +
           " in use again, first " + std::to_string(firstReused);
    if (firstReusedEnd != firstReused)
        text += "-" + std::to_string(firstReusedEnd);
    return text;
}

std::string Explanation::OwnerText() const
{
    const std::string range = firstReusedEnd != firstReused
                                  ? "clusters " + std::to_string(firstReused) + "-" + std::to_string(firstReusedEnd)
                                  : "cluster " + std::to_string(firstReused);
    switch (owner) {
    case Owner::Found: return ownerPath;
    case Owner::NotFound: return "no live file holds " + range + " (in use, owner not found)";
    case Owner::Stopped: return "look-up stopped";
    case Owner::NotLooked: break;
    }
    return "";
}

Explanation ExplainEntry(const RecoverySource& source, const TFileInfo& entry, WorkerControl& control, bool findOwner)
{
    Explanation out;
    std::string error;
    if (source.fileSystem == FileSystemType::NTFS) {
        const std::unique_ptr<NTFSVolume> volume = NTFSVolume::Open(source.volume, error);
        if (!volume)
            out.error = error;
        else
            ExplainNtfs(*volume, entry, control, findOwner, out);
    } else {
        const std::unique_ptr<TFAT32> fat = TFAT32::Create(source.volume, 0, error);
        if (!fat)
            out.error = error;
        else
            ExplainFat(*fat, entry, control, findOwner, out);
    }
    control.SetProgress(100);
    return out;
}

Explanation FindClusterOwner(const RecoverySource& source, std::uint64_t cluster, WorkerControl& control)
{
    Explanation out;
    std::string error;
    if (source.fileSystem == FileSystemType::NTFS) {
        if (const std::unique_ptr<NTFSVolume> volume = NTFSVolume::Open(source.volume, error))
            NtfsOwner(*volume, cluster, control, out);
    } else if (const std::unique_ptr<TFAT32> fat = TFAT32::Create(source.volume, 0, error)) {
        FatClusterOwner(*fat, static_cast<std::uint32_t>(std::min<std::uint64_t>(cluster, UINT32_MAX)), control, out);
    }
    out.error = error;
    out.firstReused = out.firstReusedEnd = cluster;
    control.SetProgress(100);
    return out;
}

} // namespace quendel
