/*
 * Walks the exFAT folder tree with an explicit stack of frames, one for each folder from the root
 * down to the one at work. A frame first lists its entries to the batcher and queues its
 * subfolders; only then are these opened one by one, each as a new frame on top. Held bytes,
 * ancestors' first clusters and reads per folder are tracked across frames, to bound memory and to
 * break cycles. A stop leaves the stack standing until the folders not yet read have been handed
 * over.
 */
#include "exfat/exfat_search.h"

#include <cmath>

#include "exfat/exfat_layout.h"

namespace quendel::exfat {

namespace {

constexpr std::uint64_t kMaxFolderBytes = 256ull << 20; // the format's bound on a folder
constexpr std::uint8_t kMaxReadsPerFolder = 2;           // a deleted copy and the live one
constexpr std::size_t kMaxDepth = 4096;
// Folder bytes that the frames on the stack may hold together; a subfolder that would pass this is
// not opened. The root is added to the count without the test.
constexpr std::size_t kMaxHeldBytes = 64 << 20;

// The progress at which part `index` of `count` begins within from..to. For 0..100 and three parts
// the bounds are 0, 33, 67 and 100; a part's end is computed as the start of the next, so no gap
// is left between them. `count` must not be zero.
int Share(int from, int to, std::uint32_t count, std::uint32_t index)
{
    return from + static_cast<int>(std::nearbyint(static_cast<double>(to - from) / count * index));
}

// Counts a folder's subfolders (they divide its share of the progress) and notes the first
// clusters of the live ones.
void Survey(ByteView folder, std::uint32_t& folders, std::unordered_set<std::uint32_t>& liveFolders)
{
    folders = 0;
    for (std::size_t at = 0; folder.Fits(at, entry::kSize); at += entry::kSize) {
        const std::uint8_t type = folder.U8(at);
        if (type == entry::kEndOfDirectory)
            break;
        if ((type | entry::kInUse) != entry::kFile)
            continue;
        if (const auto set = DecodeEntrySet(folder, at); set && set->IsFolder()) {
            ++folders;
            if (!set->deleted)
                liveFolders.insert(set->firstCluster);
        }
    }
    // Share divides by this count, so a folder without subfolders still has one part.
    if (folders == 0)
        folders = 1;
}

} // namespace

struct ExfatSearch::Frame {
    std::vector<std::byte> data;
    std::size_t at = 0;
    std::uint32_t identity = 0; // its first cluster: the ParentId of its entries
    std::uint32_t handle = 0;
    bool isRoot = false;
    bool deleted = false; // it or a folder above it is deleted: everything in it is
    int from = 0;
    int to = 100;
    std::uint32_t folders = 1;
    std::uint32_t foldersListed = 0;
    std::unordered_set<std::uint32_t> liveFolders;
    bool listed = false;
    struct Subfolder {
        EntrySet set;
        std::uint32_t handle;
        std::uint32_t part;
    };
    std::vector<Subfolder> subfolders;
    // Subfolders before this index have been tried; those from it on are still to read.
    std::size_t nextSubfolder = 0;
};

ExfatSearch::ExfatSearch(ExfatVolume& volume, ScanSink& sink, WorkerControl& control)
    : volume_(volume), control_(control), batcher_(sink)
{
}

// Defined here because the vector of frames can only be destroyed where Frame is a complete type.
ExfatSearch::~ExfatSearch() = default;

bool ExfatSearch::Stopping()
{
    control_.PassPauseGate();
    return control_.StopRequested();
}

bool ExfatSearch::OpenFolder(const EntrySet& set, std::uint32_t handle, const Frame& parent, Frame& frame)
{
    const Geometry& g = volume_.Layout();
    if (!g.IsCluster(set.firstCluster) || ancestors_.contains(set.firstCluster))
        return false;
    // A deleted folder's clusters that are in use again hold something else now.
    const bool deleted = parent.deleted || set.deleted;
    if (deleted && volume_.Allocated(set.firstCluster))
        return false;
    // A first cluster met for the first time starts at zero here. Only an attempt that passes the
    // next test is counted, so after two of them the third is refused.
    std::uint8_t& reads = reads_[set.firstCluster];
    if (stack_.size() >= kMaxDepth || reads >= kMaxReadsPerFolder || set.dataLength > kMaxFolderBytes) {
        ++stats_.loops;
        return false;
    }
    ++reads;
    const ExfatVolume::Placement placement = volume_.Place(set);
    std::vector<std::uint32_t> clusters;
    for (const auto& [first, count] : placement.runs)
        for (std::uint32_t i = 0; i < count; ++i)
            clusters.push_back(first + i);
    if (clusters.empty() || heldBytes_ + clusters.size() * g.ClusterBytes() > kMaxHeldBytes) {
        ++stats_.loops;
        return false;
    }
    frame.data = volume_.ReadClusters(clusters);
    frame.identity = set.firstCluster;
    frame.handle = handle;
    frame.deleted = deleted;
    return true;
}

bool ExfatSearch::Execute()
{
    const Geometry& g = volume_.Layout();
    stack_.clear();
    {
        Frame root;
        root.isRoot = true;
        root.identity = g.rootCluster;
        const ExfatVolume::Chain chain =
            volume_.FollowChain(g.rootCluster, static_cast<std::size_t>(kMaxFolderBytes / g.ClusterBytes()));
        if (chain.end == ExfatVolume::ChainEnd::Loop || chain.end == ExfatVolume::ChainEnd::Limit)
            ++stats_.loops;
        std::uint64_t unreadable = 0;
        root.data = volume_.ReadClusters(chain.clusters, &unreadable);
        // A partly unreadable root is still walked; the scan fails only when no byte of it could
        // be read.
        if (root.data.empty() || unreadable >= root.data.size()) {
            stats_.error = "The root folder cannot be read: " + volume_.Errors().FirstError();
            return false;
        }
        TFileInfo node;
        node.Id = root.identity;
        node.ParentId = root.identity;
        node.Name = ".";
        root.handle = batcher_.Add(ScanItem::Kind::FolderUnder, 0, node);
        stack_.push_back(std::move(root));
    }
    const auto push = [this](Frame& frame) {
        Survey(ByteView(frame.data), frame.folders, frame.liveFolders);
        heldBytes_ += frame.data.size();
        ancestors_.insert(frame.identity);
    };
    const auto pop = [this] {
        heldBytes_ -= stack_.back().data.size();
        ancestors_.erase(stack_.back().identity);
        stack_.pop_back();
    };
    push(stack_.back());

    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        if (frame.listed) {
            if (frame.nextSubfolder == frame.subfolders.size()) {
                pop();
                continue;
            }
            // Asked before nextSubfolder moves on, so that the subfolder about to be opened is
            // still among those HandOverNotRead reports.
            if (Stopping())
                break;
            const Frame::Subfolder next = frame.subfolders[frame.nextSubfolder++];
            const int start = Share(frame.from, frame.to, frame.folders, next.part);
            const int end = Share(frame.from, frame.to, frame.folders, next.part + 1);
            control_.SetProgress(start);
            Frame child;
            if (OpenFolder(next.set, next.handle, frame, child)) {
                child.from = start;
                child.to = end;
                stack_.push_back(std::move(child)); // `frame` is not used past this point
                push(stack_.back());
            }
            continue;
        }
        const ByteView folder(frame.data);
        if (!folder.Fits(frame.at, entry::kSize) || folder.U8(frame.at) == entry::kEndOfDirectory) {
            frame.listed = true;
            continue;
        }
        const std::optional<EntrySet> set = DecodeEntrySet(folder, frame.at);
        if (!set) {
            frame.at += entry::kSize;
            continue;
        }
        // A deleted set that does not hold together may have a live set written inside it.
        frame.at += set->deleted && !set->checksumMatches ? entry::kSize : set->entries * entry::kSize;
        if (!set->checksumMatches)
            ++stats_.damagedSets;
        if (set->name.empty())
            continue;

        TFileInfo entry;
        entry.Id = set->firstCluster;
        entry.ParentId = frame.identity;
        entry.Name = set->name;
        entry.Size = static_cast<std::int64_t>(std::min<std::uint64_t>(set->dataLength, INT64_MAX));
        entry.Modified = set->modified;
        entry.Created = set->created;
        entry.Deleted = set->deleted || frame.deleted;
        if (!set->IsFolder()) {
            if (entry.Deleted && control_.Judging()) {
                Judgement judgement = volume_.Judge(*set);
                // A failed checksum outweighs what the bitmap says, since the cluster and length
                // just judged came from the damaged set.
                if (!set->checksumMatches)
                    judgement = {kConditionBad, kReasonEntryDamaged};
                entry.Condition = judgement.condition;
                entry.Reason = judgement.reason;
            }
            batcher_.Add(ScanItem::Kind::FileUnder, frame.handle, entry);
            // frame.at is already past the entry just delivered, so a stop here loses nothing: the
            // rest of the folder is reported as not read.
            if (Stopping())
                break;
            continue;
        }
        const std::uint32_t handle = batcher_.Add(ScanItem::Kind::FolderUnder, frame.handle, entry);
        // A deleted folder whose cluster starts a live folder beside it was renamed or moved
        // within the folder: its entries are listed there.
        const bool renamed = set->deleted && frame.liveFolders.contains(set->firstCluster);
        if (!renamed && g.IsCluster(set->firstCluster)) {
            EntrySet subfolder = *set;
            // A live entry in a deleted folder is opened as deleted, which lets Place fall back on
            // consecutive clusters when its FAT chain is not whole.
            subfolder.deleted = entry.Deleted;
            frame.subfolders.push_back(Frame::Subfolder{std::move(subfolder), handle, frame.foldersListed});
        }
        // Counted even when the folder was not queued, because Survey counted it too; otherwise
        // later subfolders would get too early a share of the progress.
        ++frame.foldersListed;
        if (Stopping())
            break;
    }
    // Must come before the frames are popped, since the stack is the record of what is left.
    if (control_.StopRequested())
        HandOverNotRead();
    while (!stack_.empty())
        pop();
    batcher_.Flush();
    return !control_.StopRequested();
}

void ExfatSearch::HandOverNotRead()
{
    const TFileInfo none;
    for (const Frame& frame : stack_) {
        // A frame cut off while listing is reported itself; the loop below adds its queued
        // subfolders. With five queued and nextSubfolder at 2, those at 2, 3 and 4 are reported,
        // while 0 and 1 were already tried.
        if (!frame.listed && frame.handle != 0 && frame.at < frame.data.size())
            batcher_.Add(ScanItem::Kind::FolderNotRead, frame.handle, none);
        for (std::size_t k = frame.nextSubfolder; k < frame.subfolders.size(); ++k)
            batcher_.Add(ScanItem::Kind::FolderNotRead, frame.subfolders[k].handle, none);
    }
}

} // namespace quendel::exfat
