/*
 * Answers for one FAT volume through a single TFAT32 reader: it scans the tree, places an entry's
 * data, and explains what became of a deleted file's clusters. Entries reported by a scan come
 * back later as arguments, and their first cluster, size and times are enough to work out the
 * clusters again, by chain for live entries and by PlaceDeletedFile for deleted ones. What the
 * scan leaves out is read from the directory entry: AccessDate keeps its lookup in entries_, while
 * ReadProperties makes one of its own. Finding a cluster's owner costs a fresh walk of the whole
 * tree, so Explain does it only on request.
 */
#include "fat/fat_volume.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "fat/fat32_search.h"
#include "fat/fat_dirent.h"
#include "fat/fat_entry_lookup.h"
#include "fat/fat_file_data.h"
#include "fat/fat_layout.h"
#include "results/folder_paths.h"
#include "results/results_model.h"
#include "volume/entry_properties.h"
#include "volume/explanation.h"

namespace quendel {

namespace {

// A scanned size as a directory entry holds it.
std::uint32_t SizeField(std::int64_t size)
{
    // Clamping keeps an oversized value from wrapping: 4294967296 becomes 4294967295, where the
    // cast alone would give 0. A negative size becomes 0.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(size, 0, UINT32_MAX));
}

// A file's clusters as PlanFATFile places them, and its directory entry for its times.
class FatData final : public EntryData {
public:
    // The fields needed to find the directory entry again are copied out of file, so only the
    // volume has to outlive this object.
    FatData(FatVolume& volume, const TFileInfo& file, FatPlan plan)
        : volume_(volume), plan_(std::move(plan)), parent_(file.ParentId), first_(file.Id), modified_(file.Modified),
          size_(SizeField(file.Size)), deleted_(file.Deleted)
    {
    }

    void Copy(DataSink& sink, std::span<std::byte> buffer, WorkerControl& control) override
    {
        CopyFATFile(volume_.Fat(), plan_, sink, buffer, control);
    }
    FileTime Accessed() override { return volume_.AccessDate(parent_, first_, modified_, size_, deleted_); }

private:
    FatVolume& volume_;
    FatPlan plan_;
    std::uint32_t parent_;
    std::uint32_t first_;
    FileTime modified_;
    std::uint32_t size_;
    bool deleted_;
};

// Names come in the order of the table: 0x21 gives "read-only", "archive". Bits 0x40 and 0x80 have
// no name and are passed over.
std::vector<std::string> FatAttributeNames(std::uint8_t attributes)
{
    static constexpr std::pair<std::uint8_t, const char*> kNames[] = {
        {0x01, "read-only"}, {0x02, "hidden"},    {0x04, "system"},
        {0x08, "volume"},    {0x10, "directory"}, {0x20, "archive"},
    };
    std::vector<std::string> names;
    for (const auto& [bit, name] : kNames)
        if ((attributes & bit) != 0)
            names.emplace_back(name);
    return names;
}

// The live file or folder whose chain holds the cluster: the directory tree is read as a scan
// reads it, then every live entry's chain is followed.
void FatClusterOwner(TFAT32& fat, std::uint32_t cluster, WorkerControl& control, Explanation& out)
{
    ResultsModel model;
    ModelFeeder feeder(model);
    // The caller's setting is saved here and put back before the first return below, so a stopped
    // walk leaves control as it was too.
    const bool judging = control.Judging();
    control.SetJudging(false);
    TFAT32Search search(fat, feeder, control);
    const bool walked = search.Execute();
    control.SetJudging(judging);
    // A walk that failed without a stop request is not the end: the search goes on in whatever
    // part of the tree reached the model.
    if (!walked && control.StopRequested()) {
        out.owner = Explanation::Owner::Stopped;
        return;
    }
    // The limit is the volume's whole cluster count, so a long chain is not cut short before the
    // cluster is met. An empty file, whose first cluster is 0 in FAT, holds nothing.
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
            // Returning leaves only this callback, not the traversal, so found is tested again for
            // each folder still visited.
            if (found || control.StopRequested())
                return;
            // The root is passed over: on FAT32 its chain was tested above, and on FAT12 and FAT16
            // it lies outside the numbered clusters.
            if (!model.IsRoot(folder) && holds(model.Data(folder).Id)) {
                found = true;
                out.ownerPath = "/" + path;
                return;
            }
            for (FileHandle file = model.FirstFile(folder); file != kNoFile; file = model.NextFile(file)) {
                // A deleted file's first cluster may by now belong to a live file's chain, and
                // following it would name the wrong owner.
                if (model.FileDeleted(file))
                    continue;
                const FileEntry data = model.FileData(file);
                if (holds(data.Id)) {
                    found = true;
                    // The path of the root is empty, so a.txt there gives "/a.txt" without a
                    // doubled slash, and in docs it gives "/docs/a.txt".
                    out.ownerPath = "/" + path + (path.empty() ? "" : "/") + std::string(data.Name);
                    return;
                }
            }
        });
    // An owner already found counts even when a stop was requested in the meantime.
    if (found)
        out.owner = Explanation::Owner::Found;
    else
        out.owner = control.StopRequested() ? Explanation::Owner::Stopped : Explanation::Owner::NotFound;
}

// The clusters of the entry, as a recovery reads them, and how many it has.
void FatRuns(TFAT32& fat, EntryProperties& out, WorkerControl& control)
{
    if (!fat.IsValidCluster(out.id))
        return;
    const std::uint64_t clusterSize = fat.ClusterSize();
    const auto claimed = static_cast<std::uint64_t>(std::max<std::int64_t>(out.size, 0));
    std::uint64_t clusters = 0;
    if (out.deleted) {
        // The chain went with the file: its clusters are where recovery reads them from,
        // around older files or else consecutive from the first, as far as the volume goes; a
        // folder's first cluster alone.
        out.runsAssumed = true;
        if (!out.folder) {
            const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(claimed, UINT32_MAX));
            const TFAT32::DeletedPlacement placed = fat.PlaceDeletedFile(out.id, size, out.scanCreated, &control);
            // Each run begins in the file where the one before ended: pieces of 3 clusters at 10
            // and 2 at 20 become file clusters 0 to 2 and 3 to 4.
            for (const auto& [first, count] : placed.around) {
                out.runs.push_back({clusters, first, count, false});
                clusters += count;
            }
        }
        if (out.runs.empty()) {
            // Rounds up: 10000 bytes in clusters of 4096 need 3. A size of 0 needs none, and then
            // no run is added.
            const std::uint64_t needed = out.folder ? 1 : (claimed + clusterSize - 1) / clusterSize;
            // MaxCluster is itself usable, hence the + 1: from cluster 98 with 99 as the last, 2
            // fit even if 3 are needed.
            clusters = std::min<std::uint64_t>(needed, std::uint64_t{fat.MaxCluster()} - out.id + 1);
            if (clusters != 0)
                out.runs.push_back({0, out.id, clusters, false});
        }
    } else {
        // A live file shows no more clusters than its size needs, even if its chain runs on. A FAT
        // folder's entry records no size, so its chain is followed to the end, with the cluster
        // count as the bound.
        const std::size_t limit =
            out.folder ? fat.ClusterCount()
                       : static_cast<std::size_t>(std::min<std::uint64_t>((claimed + clusterSize - 1) / clusterSize,
                                                                          fat.ClusterCount()));
        const TFAT32::Chain chain = fat.FollowChain(out.id, limit);
        for (const std::uint32_t cluster : chain.clusters) {
            // Neighbouring clusters join the last run: the chain 5, 6, 7, 20 gives a run of 3 at 5
            // and a run of 1 at 20.
            if (!out.runs.empty() && out.runs.back().lcn + out.runs.back().length == cluster)
                ++out.runs.back().length;
            else
                out.runs.push_back({clusters, cluster, 1, false});
            ++clusters;
        }
    }
    // Counts the clusters really reached, so a chain that ends early gives less than the size
    // rounded up.
    out.allocated = clusters * clusterSize;
}

} // namespace

FatVolume::FatVolume(std::shared_ptr<SectorSource> bytes, FileSystemType type, std::unique_ptr<TFAT32> fat)
    : Volume(std::move(bytes)), type_(type), fat_(std::move(fat))
{
}

// Defined here because the header only declares FatEntryLookup, and destroying entries_ needs the
// complete type.
FatVolume::~FatVolume() = default;

Result<std::unique_ptr<Volume>> FatVolume::Open(std::shared_ptr<SectorSource> bytes, FileSystemType type)
{
    std::string error;
    // bytes is still needed after this call, so it is moved only into the finished volume below.
    std::unique_ptr<TFAT32> fat = TFAT32::Create(bytes, 0, error);
    if (!fat)
        return Error{0, error};
    return std::unique_ptr<Volume>(new FatVolume(std::move(bytes), type, std::move(fat)));
}

// The new volume has the same source and type but its own TFAT32 and no entries_ yet, so lookups
// in one do not change the folder kept by the other.
std::unique_ptr<Volume> FatVolume::Reader() const
{
    const TFAT32& fat = *fat_;
    return std::unique_ptr<Volume>(new FatVolume(Bytes(), type_, fat.Reader()));
}

WalkReport FatVolume::Scan(ScanSink& sink, WorkerControl& control)
{
    fat_->SetStopToken(control.StopToken());
    TFAT32Search search(*fat_, sink, control);
    WalkReport report;
    report.finished = search.Execute();
    // The counts and the error are taken whether or not the walk finished, so a stopped scan still
    // reports what it met.
    report.loops = search.Stats().loops;
    report.cutChains = search.Stats().cutChains;
    report.error = search.Stats().error;
    return report;
}

LocatedData FatVolume::Locate(const TFileInfo& entry, WorkerControl& control)
{
    LocatedData located;
    FatPlan plan = PlanFATFile(*fat_, entry, &control);
    // A length of 0 is a failure only for a file that claims bytes; an empty file is Found, with
    // nothing to copy.
    if (plan.length == 0 && entry.Size > 0) {
        located.outcome = LocatedData::Outcome::Unplaced;
        located.why = std::move(plan.damage);
        return located;
    }
    located.outcome = LocatedData::Outcome::Found;
    // The data refer to this volume and must not outlive it.
    located.data = std::make_unique<FatData>(*this, entry, std::move(plan));
    return located;
}

FileTime FatVolume::AccessDate(std::uint32_t parent, std::uint32_t first, FileTime modified,
                               std::optional<std::uint32_t> size, bool deleted)
{
    // FAT keeps the accessed date in the directory entry only.
    if (!entries_)
        entries_ = std::make_unique<FatEntryLookup>(*fat_);
    const std::optional<std::size_t> at = entries_->Find(parent, first, modified, size, deleted);
    if (!at)
        return {};
    // The offset is into the folder that Find has just looked in, so it has to be used before the
    // next Find.
    const std::uint16_t date = entries_->Directory().U16(*at + fat::dirent::kAccessDate);
    // FAT counts months and days from 1, so a date field of 0 is no date at all.
    return date == 0 ? FileTime() : FileTime::FromFat(date, 0);
}

FileTime FatVolume::FolderAccessed(const TDirNode& folder)
{
    return AccessDate(folder.ParentId, folder.Id, folder.Modified, std::nullopt, folder.Deleted);
}

Explanation FatVolume::Explain(const TFileInfo& entry, WorkerControl& control, bool findOwner)
{
    Explanation out;
    TFAT32& fat = *fat_;
    const std::uint32_t size = SizeField(entry.Size);
    const TFAT32::DeletedPlacement placed = fat.PlaceDeletedFile(entry.Id, size, entry.Created, &control);
    // Set before the early return, so an empty file or one with an invalid first cluster still
    // gets its judgement.
    out.judgement = placed.judgement;
    if (size == 0 || !fat.IsValidCluster(entry.Id))
        return out;
    // The clusters from the first on that the size needs, as far as the volume goes.
    const std::uint64_t needed = (std::uint64_t{size} + fat.ClusterSize() - 1) / fat.ClusterSize();
    const std::uint64_t inside = std::min<std::uint64_t>(needed, std::uint64_t{fat.MaxCluster()} - entry.Id + 1);
    out.clusters = inside;
    if (out.judgement.reason == kReasonStoredAround) {
        // None of the clusters it is read from is in use: the ones in use it steps over.
        if (findOwner) {
            // A separate Explanation keeps the older file's path out of out.ownerPath, which is
            // for the owner of a reused cluster. Only a stop is passed on.
            Explanation older;
            FatClusterOwner(fat, placed.olderCluster, control, older);
            if (older.owner == Explanation::Owner::Found)
                out.olderFile = older.ownerPath;
            else if (older.owner == Explanation::Owner::Stopped)
                out.owner = Explanation::Owner::Stopped;
        }
        return out;
    }
    CountReused(entry.Id, inside,
                [&](std::uint64_t c) { return fat.AnyClusterUsed(static_cast<std::uint32_t>(c), 1); }, out);
    // Only the first reused cluster is traced; later ones may belong to other files.
    if (findOwner && out.reused != 0)
        FatClusterOwner(fat, static_cast<std::uint32_t>(out.firstReused), control, out);
    return out;
}

Explanation FatVolume::FindOwner(std::uint64_t cluster, WorkerControl& control)
{
    Explanation out;
    // A number too large for 32 bits is capped, not cut: 4294967298 would otherwise turn into
    // cluster 2 and name an unrelated owner.
    FatClusterOwner(*fat_, static_cast<std::uint32_t>(std::min<std::uint64_t>(cluster, UINT32_MAX)), control, out);
    return out;
}

void FatVolume::ReadProperties(EntryProperties& out, WorkerControl& control)
{
    using namespace fat::dirent;
    if (out.root) {
        out.error = "The root folder has no directory entry.";
        return;
    }
    // Done before the lookup, so the clusters are filled in even when the directory entry is not
    // found.
    FatRuns(*fat_, out, control);
    FatEntryLookup lookup(*fat_);
    const std::optional<std::uint32_t> size =
        out.folder ? std::nullopt : std::optional<std::uint32_t>(SizeField(out.size));
    const std::optional<std::size_t> at = lookup.Find(out.parentId, out.id, out.scanModified, size, out.deleted);
    if (!at) {
        out.error = "The directory entry cannot be found in its folder.";
        return;
    }
    out.found = true;
    const ByteView slot = lookup.Directory().Sub(*at, kSize);
    out.created.stamp = FileTime::FromFat(slot.U16(kCreationDate), slot.U16(kCreationTime));
    // FAT stores times in steps of two seconds, and this byte adds 0 to 199 hundredths; anything
    // above is held at 199.
    out.created.hundredths = out.created.stamp.Empty() ? 0 : std::min<unsigned>(slot.U8(kCreationHundredths), 199);
    out.modified.stamp = FileTime::FromFat(slot.U16(kWriteDate), slot.U16(kWriteTime));
    out.accessed.stamp = FileTime::FromFat(slot.U16(kAccessDate), 0);
    out.accessed.dateOnly = true;
    out.attributes = slot.U8(kAttributes);
    out.attributeNames = FatAttributeNames(slot.U8(kAttributes));
    // Deletion overwrites the first byte of the 8.3 name with the mark, so ShortName is told when
    // that character is lost.
    out.shortName = ShortName(slot, slot.U8(kName) == kDeletedMark);
    // The slots of a long name stand before the 8.3 entry they belong to, so the search goes back
    // from it.
    if (const std::string longName = lookup.LongNameBefore(*at); !longName.empty())
        out.names.push_back(longName);
}

} // namespace quendel
