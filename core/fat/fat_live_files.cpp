/*
 * Builds an index from clusters to the live files that hold them, and answers lookups in it. Build
 * runs a directory walk of its own, gathers the live files through a sink, follows their chains
 * and sorts the resulting runs; At then searches those runs by halving. The inner walk has its own
 * control, so the caller's stop reaches it through the sink.
 */
#include "fat/fat_live_files.h"

#include <algorithm>

#include "fat/fat32.h"
#include "fat/fat32_search.h"
#include "results/scan_batch.h"

namespace quendel {

namespace {

struct LiveFile {
    std::uint32_t first;
    FileTime created;
    FileTime modified;
};

// Keeps the live files a walk hands over, and passes the caller's pause and stop on to the
// walk at each batch.
class LiveFileSink final : public ScanSink {
public:
    LiveFileSink(WorkerControl& walk, WorkerControl* caller) : walk_(walk), caller_(caller) {}

    void Deliver(std::vector<ScanItem>& batch) override
    {
        for (const ScanItem& item : batch)
            if (item.kind == ScanItem::Kind::FileUnder && !item.entry.Deleted)
                files.push_back(LiveFile{item.entry.Id, item.entry.Created, item.entry.Modified});
        if (caller_ != nullptr) {
            caller_->PassPauseGate();
            if (caller_->StopRequested())
                walk_.RequestStop();
        }
    }

    std::vector<LiveFile> files;

private:
    WorkerControl& walk_;
    WorkerControl* caller_;
};

// Without a control nothing can stop the build; with one, this call may wait while paused.
bool Stopped(WorkerControl* control)
{
    if (control == nullptr)
        return false;
    control->PassPauseGate();
    return control->StopRequested();
}

} // namespace

// Gives null when stopped at any stage, because a partial index would show clusters in use as
// free.
std::unique_ptr<FatLiveFiles> FatLiveFiles::Build(TFAT32& fat, WorkerControl* control)
{
    if (Stopped(control))
        return nullptr;
    WorkerControl walk;
    walk.SetJudging(false); // judging is what asks for this index
    LiveFileSink sink(walk, control);
    {
        TFAT32Search search(fat, sink, walk);
        search.Execute();
    }
    if (walk.StopRequested())
        return nullptr;

    auto live = std::unique_ptr<FatLiveFiles>(new FatLiveFiles());
    // Indexed directly by cluster number, hence one more than the highest.
    std::vector<bool> taken(static_cast<std::size_t>(fat.MaxCluster()) + 1);
    constexpr std::size_t kFilesBetweenChecks = 1024;
    for (std::size_t k = 0; k < sink.files.size(); ++k) {
        if (k % kFilesBetweenChecks == 0 && Stopped(control))
            return nullptr;
        const LiveFile& file = sink.files[k];
        // The validity test must come first, as it guards the index into taken. A first cluster
        // already taken leaves it with the earlier file.
        if (!fat.IsValidCluster(file.first) || taken[file.first])
            continue;
        // The predicate turns down clusters of earlier files, so no two runs overlap.
        const TFAT32::Chain chain = fat.FollowChain(file.first, fat.ClusterCount(),
                                                    [&taken](std::uint32_t c) { return !taken[c]; });
        const auto owner = static_cast<std::uint32_t>(live->owners_.size());
        live->owners_.push_back(Owner{file.created, file.modified});
        for (const std::uint32_t cluster : chain.clusters) {
            taken[cluster] = true;
            // Runs of different owners stay apart even when adjacent: clusters 5 to 7 of one file
            // and 8 of the next give two runs.
            Run* last = live->runs_.empty() || live->runs_.back().owner != owner ? nullptr : &live->runs_.back();
            if (last != nullptr && last->first + last->count == cluster)
                ++last->count;
            else
                live->runs_.push_back(Run{cluster, 1, owner});
        }
    }
    // Chains may jump backwards, so runs arrive unordered, while At needs them ascending.
    std::sort(live->runs_.begin(), live->runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    return live;
}

// With runs {5, 3} and {12, 1}, cluster 7 steps back to the first run and gives 8 as the stretch's
// end; cluster 9 lies 4 past its start and gives nothing. The owner pointer is good only while
// this index exists.
std::optional<FatLiveFiles::Stretch> FatLiveFiles::At(std::uint32_t cluster) const
{
    auto it = std::upper_bound(runs_.begin(), runs_.end(), cluster,
                               [](std::uint32_t c, const Run& run) { return c < run.first; });
    if (it == runs_.begin())
        return std::nullopt;
    --it;
    if (cluster - it->first >= it->count)
        return std::nullopt;
    return Stretch{&owners_[it->owner], it->first + it->count};
}

} // namespace quendel
