#include "fat/fat32_search.h"

#include <cmath>

#include "fat/fat_dirent.h"
#include "fat/fat_layout.h"

namespace quendel {

using namespace fat::dirent;

namespace {

// The FAT format allows at most 65,536 entries in a directory.
constexpr std::size_t kMaxDirectoryBytes = 65536 * kSize;
// Directory levels walked below the root; paths deeper than this do not occur on real volumes.
constexpr unsigned kMaxDepth = 256;
// How often one directory may be walked (a renamed folder can be listed under its old,
// deleted entry and its new one; a crafted volume could name it thousands of times).
constexpr unsigned kMaxWalksPerDirectory = 16;

int Share(int from, int to, std::uint32_t count, std::uint32_t index)
{
    return from + static_cast<int>(std::nearbyint(static_cast<double>(to - from) / count * index));
}

} // namespace

TFAT32Search::TFAT32Search(TFAT32& reader, ScanSink& sink, WorkerControl& control)
    : reader_(reader), control_(control), batcher_(sink)
{
}

bool TFAT32Search::Stopping()
{
    control_.PassPauseGate();
    return control_.StopRequested();
}

bool TFAT32Search::Execute()
{
    ScanDirectory(0, Folder{}, 0, 100, 0);
    batcher_.Flush();
    return !control_.StopRequested();
}

void TFAT32Search::ScanDirectory(std::uint32_t cluster, Folder folder, int from, int to, unsigned depth)
{
    // The directory's data and identity.
    std::vector<std::byte> data;
    std::uint32_t identity = 0;
    const bool isRoot = cluster == 0;
    if (isRoot && reader_.FATType() == TFAT32::FAT32) {
        identity = reader_.RootCluster();
        data = reader_.ReadClusterChain(identity, kMaxDirectoryBytes);
    } else if (isRoot) {
        identity = static_cast<std::uint32_t>(reader_.RootDirectorySector());
        const std::uint64_t bytes = static_cast<std::uint64_t>(reader_.RootEntries()) * kSize;
        const std::uint32_t sectors = static_cast<std::uint32_t>(bytes / reader_.BytesPerSector());
        data.resize(bytes);
        if (reader_.ReadSectors(sectors, data, reader_.RootDirectorySector()))
            return;
    } else {
        identity = cluster;
        bool failed = false;
        const std::vector<std::byte> first = reader_.ReadCluster(cluster, failed);
        if (failed)
            return;
        // The cluster must still start with this directory's own "." entry.
        const ByteView dot(first);
        if (dot.U8(kName) != '.' || FirstCluster(dot.Sub(0, kSize)) != cluster)
            return;
        data = reader_.ReadClusterChain(cluster, kMaxDirectoryBytes);
    }
    // The FAT12/16 root's identity is a sector number, which a subdirectory's cluster number
    // can equal; the walk bookkeeping keys the root by 0, a cluster no subdirectory has.
    const std::uint32_t walkKey = isRoot && reader_.FATType() != TFAT32::FAT32 ? 0 : identity;
    if (data.empty() || ancestors_.contains(walkKey) || ++walks_[walkKey] > kMaxWalksPerDirectory)
        return;
    ancestors_.insert(walkKey);
    const ByteView directory(data);

    // Count pass: folders (the dot entries and deleted folders included) divide the progress.
    std::uint32_t folders = 0;
    for (std::size_t at = 0; directory.Fits(at, kSize); at += kSize) {
        const ByteView slot = directory.Sub(at, kSize);
        if (slot.U8(kName) != kFreeSlot && slot.U8(kAttributes) != kAttrLongName &&
            (slot.U8(kAttributes) & kAttrDirectory) != 0)
            ++folders;
    }
    if (folders == 0)
        folders = 1;

    // Walk pass.
    std::uint32_t foldersWalked = 0;
    std::size_t at = 0;
    while (directory.Fits(at, kSize)) {
        std::string name;
        bool hasLongName = false;
        if (directory.U8(at + kAttributes) == kAttrLongName) {
            // Slots that run into the end of the data end this directory only.
            if (!LongName(directory, at, name) || !directory.Fits(at, kSize))
                break;
            hasLongName = !name.empty();
        }
        const ByteView slot = directory.Sub(at, kSize);
        at += kSize;
        const std::uint8_t first = slot.U8(kName);
        if (first == kFreeSlot)
            continue;

        if (isRoot && folder.handle == 0) {
            // The root gets its node before its first entry.
            TFileInfo root;
            root.Id = identity;
            root.ParentId = identity;
            root.Name = ".";
            folder.handle = batcher_.Add(ScanItem::Kind::FolderUnder, 0, root);
        }

        TFileInfo entry;
        entry.Modified = FileTime::FromFat(slot.U16(kWriteDate), slot.U16(kWriteTime));
        entry.Created = FileTime::FromFat(slot.U16(kCreationDate), slot.U16(kCreationTime));
        entry.ParentId = identity;
        entry.Id = FirstCluster(slot);
        entry.Size = slot.U32(kFileSize);
        const bool isFolder = (slot.U8(kAttributes) & kAttrDirectory) != 0;
        if (first == kDeletedMark) {
            entry.Name = hasLongName ? std::move(name) : ShortName(slot, true);
            entry.Deleted = true;
            if (!isFolder && control_.Judging())
                entry.Condition = reader_.GetCondition(slot);
        } else {
            entry.Name = hasLongName ? std::move(name) : ShortName(slot);
        }

        // The dot entries are the directory itself and its parent.
        if (!(entry.Name == "." || entry.Name == ".." || entry.Name.empty())) {
            if (isFolder) {
                const std::uint32_t handle = batcher_.Add(ScanItem::Kind::FolderUnder, folder.handle, entry);
                const int start = Share(from, to, folders, foldersWalked);
                control_.SetProgress(start);
                const int end = Share(from, to, folders, foldersWalked + 1);
                // Cluster numbers outside the data area cannot hold a directory; the root is
                // walked once.
                if (reader_.IsValidCluster(entry.Id) && depth < kMaxDepth)
                    ScanDirectory(entry.Id, Folder{handle, entry.Deleted}, start, end, depth + 1);
                ++foldersWalked;
            } else {
                // A file directly inside a deleted folder is deleted with it.
                if (folder.deleted && !entry.Deleted) {
                    entry.Deleted = true;
                    if (control_.Judging())
                        entry.Condition = reader_.GetCondition(slot);
                }
                batcher_.Add(ScanItem::Kind::FileUnder, folder.handle, entry);
            }
        }
        if (Stopping())
            break;
    }
    ancestors_.erase(walkKey);
}

} // namespace quendel
