#include "fat/fat32_search.h"

#include <cmath>

#include "fat/fat_dirent.h"
#include "fat/fat_layout.h"

namespace quendel {

using namespace fat::dirent;

namespace {

// The FAT format allows at most 65,536 entries in a directory.
constexpr std::size_t kMaxDirectoryBytes = 65536 * kSize;
// How often one cluster may be read as directory data in a whole walk. A sound volume reads
// each once (and once more to check a folder left behind by a move); a damaged one whose
// chains cross or loop cannot make the walk longer than a few passes over the volume.
constexpr std::uint8_t kMaxReadsPerCluster = 4;
// No real volume nests folders this deep (a path holds at most 260 characters), and the
// directories on the way down are held in memory.
constexpr std::size_t kMaxDepth = 4096;
constexpr std::size_t kMaxHeldBytes = 64 << 20;

int Share(int from, int to, std::uint32_t count, std::uint32_t index)
{
    return from + static_cast<int>(std::nearbyint(static_cast<double>(to - from) / count * index));
}

bool IsFolderSlot(ByteView slot) { return (slot.U8(kAttributes) & kAttrDirectory) != 0; }

// A volume label (or a slot whose attributes claim one) is not a file.
bool IsVolumeLabel(ByteView slot)
{
    const std::uint8_t attributes = slot.U8(kAttributes);
    return attributes != kAttrLongName && (attributes & kAttrVolumeLabel) != 0;
}

// A deleted slot whose 8.3 name holds nothing after the lost first byte (space padding would
// make it a one-letter name; zero bytes make it no name at all).
bool IsEmptyDeletedName(ByteView slot)
{
    if (slot.U8(kName + 1) != 0)
        return false;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::uint8_t byte = slot.U8(kExtension + k);
        if (byte != 0 && byte != ' ')
            return false;
    }
    return true;
}

} // namespace

struct TFAT32Search::Frame {
    std::vector<std::byte> data;
    std::size_t at = 0;
    std::uint32_t identity = 0; // ParentId of its entries
    std::uint32_t walkKey = 0;  // 0 for the FAT12/16 root, whose identity is a sector number
    std::uint32_t handle = 0;   // its node, 0 until the root's node is made
    bool isRoot = false;
    bool inDeletedTree = false; // it or a folder above it is deleted: so is all it holds
    int from = 0;
    int to = 100;
    std::uint32_t folders = 1;
    std::uint32_t foldersListed = 0;
    std::unordered_set<std::uint32_t> liveFolders; // first clusters of its live subfolders
    bool listed = false; // every entry has been handed over
    // The subfolders listed, to be read once the listing is done, in the order they came.
    struct Subfolder {
        std::uint32_t cluster;
        std::uint32_t handle;
        std::uint32_t part; // its share of the directory's progress
        bool deleted;
    };
    std::vector<Subfolder> subfolders;
    std::size_t nextSubfolder = 0;
};

TFAT32Search::TFAT32Search(TFAT32& reader, ScanSink& sink, WorkerControl& control)
    : reader_(reader), control_(control), batcher_(sink)
{
}

TFAT32Search::~TFAT32Search() = default;

bool TFAT32Search::Stopping()
{
    control_.PassPauseGate();
    return control_.StopRequested();
}

bool TFAT32Search::CutByStop(bool incomplete)
{
    if (incomplete && control_.StopRequested())
        cutByStop_ = true;
    return cutByStop_;
}

void TFAT32Search::CountChainEnd(TFAT32::ChainEnd end)
{
    switch (end) {
    case TFAT32::ChainEnd::Loop:
    case TFAT32::ChainEnd::Limit: ++stats_.loops; break;
    case TFAT32::ChainEnd::Unknown:
    case TFAT32::ChainEnd::Outside: ++stats_.cutChains; break;
    case TFAT32::ChainEnd::Mark: break;
    }
}

bool TFAT32Search::AdmitDirectoryCluster(std::uint32_t cluster)
{
    std::uint8_t& count = reads_[cluster];
    if (count >= kMaxReadsPerCluster)
        return false;
    ++count;
    return true;
}

namespace {

// Counts the folders of a directory (the dot entries and deleted folders included), which
// divide its share of the progress, and notes the first clusters of its live subfolders.
void Survey(ByteView directory, std::uint32_t& folders, std::unordered_set<std::uint32_t>& liveFolders)
{
    folders = 0;
    for (std::size_t at = 0; directory.Fits(at, kSize); at += kSize) {
        const ByteView slot = directory.Sub(at, kSize);
        const std::uint8_t first = slot.U8(kName);
        if (first == kFreeSlot || slot.U8(kAttributes) == kAttrLongName || !IsFolderSlot(slot))
            continue;
        ++folders;
        if (first != kDeletedMark && first != '.')
            liveFolders.insert(FirstCluster(slot));
    }
    if (folders == 0)
        folders = 1;
}

// "." or "..", in the 8.3 name's eleven bytes.
bool IsDotEntry(ByteView slot)
{
    if (slot.U8(kName) != '.')
        return false;
    for (std::size_t k = 1; k < 11; ++k) {
        const std::uint8_t byte = slot.U8(kName + k);
        if (byte != ' ' && !(k == 1 && byte == '.'))
            return false;
    }
    return true;
}

// True when the slots from `at` on hold an entry the walk would hand over (dot entries,
// volume labels and free or nameless slots are none).
bool EntriesLeft(ByteView directory, std::size_t at)
{
    for (; directory.Fits(at, kSize); at += kSize) {
        const ByteView slot = directory.Sub(at, kSize);
        const std::uint8_t first = slot.U8(kName);
        if (first == kFreeSlot || slot.U8(kAttributes) == kAttrLongName || IsVolumeLabel(slot))
            continue;
        if (first == kDeletedMark && IsEmptyDeletedName(slot))
            continue;
        if (!IsEmptyDeletedName(slot) && !LooksLikeShortName(slot))
            continue;
        if (!IsDotEntry(slot))
            return true;
    }
    return false;
}

} // namespace

bool TFAT32Search::OpenRoot(Frame& frame)
{
    frame.isRoot = true;
    std::uint64_t unreadable = 0;
    if (reader_.FATType() == TFAT32::FAT32) {
        frame.identity = reader_.RootCluster();
        frame.walkKey = frame.identity;
        const TFAT32::Chain chain = reader_.FollowChain(frame.identity, kMaxDirectoryBytes / reader_.ClusterSize(),
                                                        [this](std::uint32_t c) { return AdmitDirectoryCluster(c); });
        if (CutByStop(chain.end == TFAT32::ChainEnd::Unknown))
            return false;
        CountChainEnd(chain.end);
        frame.data = reader_.ReadClusters(chain.clusters, &unreadable);
    } else {
        // The FAT12/16 root's identity is a sector number, which a subdirectory's cluster
        // number can equal; the walk's bookkeeping keys the root by 0, a cluster no
        // subdirectory has.
        frame.identity = static_cast<std::uint32_t>(reader_.RootDirectorySector());
        frame.walkKey = 0;
        const std::uint64_t bytes = static_cast<std::uint64_t>(reader_.RootEntries()) * kSize;
        frame.data.resize(static_cast<std::size_t>(bytes / reader_.BytesPerSector() * reader_.BytesPerSector()));
        unreadable = reader_.ReadVolume(reader_.RootDirectorySector() * reader_.BytesPerSector(), frame.data);
    }
    if (CutByStop(unreadable != 0))
        return false;
    if (!frame.data.empty() && unreadable >= frame.data.size()) {
        stats_.error = "The root folder cannot be read: " + reader_.Errors().FirstError();
        return false;
    }
    return !frame.data.empty();
}

bool TFAT32Search::OpenSubdirectory(std::uint32_t cluster, const Frame& parent, bool inDeletedTree, Frame& frame)
{
    if (!reader_.IsValidCluster(cluster) || ancestors_.contains(cluster))
        return false;
    if (stack_.size() >= kMaxDepth || !AdmitDirectoryCluster(cluster)) {
        ++stats_.loops;
        return false;
    }
    // The cluster must still start with this directory's own "." entry.
    bool failed = false;
    const std::vector<std::byte> first = reader_.ReadCluster(cluster, failed);
    const ByteView dot(first);
    if (CutByStop(failed) || failed || dot.U8(kName) != '.' || FirstCluster(dot.Sub(0, kSize)) != cluster)
        return false;
    // In a deleted part of the tree the cluster may now be a live folder's, moved or made
    // since: its ".." names another parent. Its entries are listed where it lives.
    if (inDeletedTree) {
        const ByteView dotDot = dot.Sub(kSize, kSize);
        const std::uint32_t named = FirstCluster(dotDot);
        // ".." of a folder in the root names cluster 0 (some systems write the FAT32 root's).
        const bool matches = parent.isRoot ? named == 0 || named == reader_.RootCluster() : named == parent.identity;
        if (dotDot.U8(kName) == '.' && !matches)
            return false;
    }
    // The first cluster has been read (and counted) already.
    reads_[cluster] -= 1;
    const TFAT32::Chain chain = reader_.FollowChain(cluster, kMaxDirectoryBytes / reader_.ClusterSize(),
                                                    [this](std::uint32_t c) { return AdmitDirectoryCluster(c); });
    if (CutByStop(chain.end == TFAT32::ChainEnd::Unknown))
        return false;
    CountChainEnd(chain.end);
    if (chain.clusters.empty() || heldBytes_ + chain.clusters.size() * reader_.ClusterSize() > kMaxHeldBytes) {
        ++stats_.loops;
        return false;
    }
    std::uint64_t unreadable = 0;
    frame.data = reader_.ReadClusters(chain.clusters, &unreadable);
    if (CutByStop(unreadable != 0))
        return false;
    frame.identity = cluster;
    frame.walkKey = cluster;
    return true;
}

bool TFAT32Search::Execute()
{
    stack_.clear();
    stack_.emplace_back();
    if (!OpenRoot(stack_.back())) {
        // An empty root has nothing to walk; one that cannot be read ends the scan.
        stack_.clear();
        return stats_.error.empty() && !control_.StopRequested();
    }
    const auto push = [this](Frame& frame) {
        Survey(ByteView(frame.data), frame.folders, frame.liveFolders);
        heldBytes_ += frame.data.size();
        ancestors_.insert(frame.walkKey);
    };
    const auto pop = [this] {
        heldBytes_ -= stack_.back().data.size();
        ancestors_.erase(stack_.back().walkKey);
        stack_.pop_back();
    };
    push(stack_.back());

    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        if (frame.listed) {
            // Every entry is in: the subfolders are read one by one, each walked whole.
            if (frame.nextSubfolder == frame.subfolders.size()) {
                pop();
                continue;
            }
            if (Stopping())
                break;
            const Frame::Subfolder next = frame.subfolders[frame.nextSubfolder++];
            const int start = Share(frame.from, frame.to, frame.folders, next.part);
            const int end = Share(frame.from, frame.to, frame.folders, next.part + 1);
            control_.SetProgress(start);
            const bool inDeletedTree = frame.inDeletedTree || next.deleted;
            Frame child;
            const bool opened = OpenSubdirectory(next.cluster, frame, inDeletedTree, child);
            if (cutByStop_) {
                --frame.nextSubfolder; // a folder not read
                break;
            }
            if (opened) {
                child.handle = next.handle;
                child.inDeletedTree = inDeletedTree;
                child.from = start;
                child.to = end;
                stack_.push_back(std::move(child)); // `frame` is not used past this point
                push(stack_.back());
            }
            continue;
        }
        const ByteView directory(frame.data);
        if (!directory.Fits(frame.at, kSize)) {
            frame.listed = true;
            continue;
        }
        std::string name;
        bool hasLongName = false;
        if (directory.U8(frame.at + kAttributes) == kAttrLongName) {
            // Slots that run into the end of the data end this directory only.
            if (!LongName(directory, frame.at, name) || !directory.Fits(frame.at, kSize)) {
                frame.at = directory.size();
                frame.listed = true;
                continue;
            }
            hasLongName = !name.empty();
        }
        const ByteView slot = directory.Sub(frame.at, kSize);
        frame.at += kSize;
        const std::uint8_t first = slot.U8(kName);
        if (first == kFreeSlot || IsVolumeLabel(slot))
            continue;
        const bool deleted = first == kDeletedMark;
        if (deleted && !hasLongName && IsEmptyDeletedName(slot))
            continue;
        // A long-name slot whose attribute byte was lost holds UTF-16 text where the 8.3 name
        // would be, and a size and a cluster made of its characters: it is no entry.
        if (!IsEmptyDeletedName(slot) && !LooksLikeShortName(slot))
            continue;

        if (frame.isRoot && frame.handle == 0) {
            // The root gets its node before its first entry.
            TFileInfo root;
            root.Id = frame.identity;
            root.ParentId = frame.identity;
            root.Name = ".";
            frame.handle = batcher_.Add(ScanItem::Kind::FolderUnder, 0, root);
        }

        TFileInfo entry;
        entry.Modified = FileTime::FromFat(slot.U16(kWriteDate), slot.U16(kWriteTime));
        entry.Created = FileTime::FromFat(slot.U16(kCreationDate), slot.U16(kCreationTime));
        entry.ParentId = frame.identity;
        entry.Id = FirstCluster(slot);
        entry.Size = slot.U32(kFileSize);
        // Everything below a deleted folder is deleted with it, whatever its own entry says:
        // the folder's clusters are free, and with them the entries they hold.
        entry.Deleted = deleted || frame.inDeletedTree;
        if (hasLongName)
            entry.Name = std::move(name);
        else
            entry.Name = ShortName(slot, deleted); // a deleted entry's first byte is gone
        const bool isFolder = IsFolderSlot(slot);
        if (entry.Deleted && !isFolder && control_.Judging()) {
            const Judgement judgement = reader_.GetCondition(slot, &control_);
            // A stop may have cut its reads of the FAT short: then it is left unjudged.
            if (!control_.StopRequested()) {
                entry.Condition = judgement.condition;
                entry.Reason = judgement.reason;
            }
        }

        // The dot entries are the directory itself and its parent.
        if (entry.Name.empty() || entry.Name == "." || entry.Name == "..") {
            if (Stopping())
                break;
            continue;
        }
        if (!isFolder) {
            batcher_.Add(ScanItem::Kind::FileUnder, frame.handle, entry);
            if (Stopping())
                break;
            continue;
        }

        const std::uint32_t handle = batcher_.Add(ScanItem::Kind::FolderUnder, frame.handle, entry);
        // A folder entry marked deleted whose cluster starts a live folder of the same directory
        // was renamed: its entries are listed there. A folder without a cluster holds nothing.
        const bool renamed = deleted && frame.liveFolders.contains(entry.Id);
        if (!renamed && reader_.IsValidCluster(entry.Id))
            frame.subfolders.push_back(Frame::Subfolder{entry.Id, handle, frame.foldersListed, entry.Deleted});
        ++frame.foldersListed;
        if (Stopping())
            break;
    }
    if (control_.StopRequested())
        HandOverNotRead();
    while (!stack_.empty())
        pop();
    batcher_.Flush();
    return !control_.StopRequested();
}

void TFAT32Search::HandOverNotRead()
{
    const TFileInfo none;
    for (const Frame& frame : stack_) {
        // A listing the stop cut short shows less than the directory holds.
        if (!frame.listed && frame.handle != 0 && EntriesLeft(ByteView(frame.data), frame.at))
            batcher_.Add(ScanItem::Kind::FolderNotRead, frame.handle, none);
        for (std::size_t k = frame.nextSubfolder; k < frame.subfolders.size(); ++k)
            batcher_.Add(ScanItem::Kind::FolderNotRead, frame.subfolders[k].handle, none);
    }
}

} // namespace quendel
