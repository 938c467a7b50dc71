/*
 * Turns a found file into runs of consecutive clusters and then copies those runs into a sink.
 * PlanFATFile settles the runs, the length and any shortfall; CopyFATFile takes the plan as it
 * stands, so both need the same volume reader. A shortfall travels as text in the plan and reaches
 * the sink before the first byte does.
 */
#include "fat/fat_file_data.h"

#include <algorithm>

#include "fat/fat32.h"

namespace quendel {

FatPlan PlanFATFile(TFAT32& fat, const TFileInfo& file, WorkerControl* control)
{
    const std::uint64_t clusterSize = fat.ClusterSize();
    // A negative size counts as zero and gives an empty plan with no damage.
    const std::uint64_t claimed = static_cast<std::uint64_t>(std::max<std::int64_t>(file.Size, 0));
    // Rounds up: 10,000 bytes in clusters of 4,096 give 2 + 1 = 3.
    const std::uint64_t clustersClaimed = claimed / clusterSize + (claimed % clusterSize != 0);
    FatPlan plan;
    plan.claimed = claimed;
    if (claimed == 0)
        return plan;
    std::uint64_t clusters = 0;
    if (file.Deleted) {
        // The count of clusters up to MaxCluster() further down relies on this check, since an Id
        // well past the end would make that subtraction a huge count.
        if (!fat.IsValidCluster(file.Id)) {
            plan.damage = "its first cluster lies outside the volume";
            return plan;
        }
        // Capped before the narrowing, or a claim of exactly 4 GiB would turn into 0.
        const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(claimed, UINT32_MAX));
        TFAT32::DeletedPlacement placed = fat.PlaceDeletedFile(file.Id, size, file.Created, control);
        if (!placed.around.empty()) {
            for (const auto& run : placed.around)
                clusters += run.second;
            plan.runs = std::move(placed.around);
            plan.length = std::min(claimed, clusters * clusterSize);
            return plan;
        }
        // Otherwise its chain is taken as consecutive clusters from the first, as far as the
        // volume goes.
        clusters = std::min<std::uint64_t>(clustersClaimed, fat.MaxCluster() - file.Id + 1);
        // With Id 100, MaxCluster() 104 and 8 clusters claimed, 5 remain: one run {100, 5} and a
        // damage text.
        for (std::uint64_t done = 0; done < clusters;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters - done, UINT32_MAX));
            plan.runs.emplace_back(static_cast<std::uint32_t>(file.Id + done), n);
            done += n;
        }
        if (clusters < clustersClaimed)
            plan.damage = "the volume ends after " + ByteCountText(clusters * clusterSize) + " of it";
    } else {
        // A live file follows its chain, which bounds it.
        const TFAT32::Chain chain =
            fat.FollowChain(file.Id, static_cast<std::size_t>(std::min<std::uint64_t>(clustersClaimed, fat.ClusterCount())));
        clusters = chain.clusters.size();
        // Neighbours in the chain are merged: 5, 6, 7, 12 become {5, 3} and {12, 1}.
        for (const std::uint32_t cluster : chain.clusters) {
            if (!plan.runs.empty() && plan.runs.back().first + plan.runs.back().second == cluster)
                ++plan.runs.back().second;
            else
                plan.runs.emplace_back(cluster, 1);
        }
        if (clusters < clustersClaimed) {
            // Indexed by the value of ChainEnd, so the texts must keep that enum's order and
            // number.
            static constexpr const char* kEnds[] = {"ends", "leaves the volume", "runs into an unreadable part of the FAT",
                                                   "comes back on itself", "ends"};
            plan.damage = std::string("its cluster chain ") + kEnds[static_cast<int>(chain.end)] + " after " +
                          ByteCountText(clusters * clusterSize);
        }
    }
    // The last cluster is rarely full: 3 clusters of 4,096 hold 12,288 bytes, but a claim of
    // 10,000 stays 10,000.
    plan.length = std::min(claimed, clusters * clusterSize);
    return plan;
}

void CopyFATFile(TFAT32& fat, const FatPlan& plan, DataSink& sink, std::span<std::byte> buffer, WorkerControl& control)
{
    const std::uint64_t clusterSize = fat.ClusterSize();
    sink.claimed = plan.claimed;
    sink.length = plan.length;
    if (!plan.damage.empty())
        sink.Damaged(plan.damage + " (" + ByteCountText(plan.length) + " " + std::string(sink.keptText) + ")");
    // Pieces are whole clusters, at least one, so the buffer must hold a full cluster.
    const std::uint64_t piece = std::max<std::uint64_t>(1, buffer.size() / clusterSize);
    for (const auto& [first, count] : plan.runs) {
        for (std::uint64_t done = 0; done < count && sink.end < sink.Wanted();) {
            control.PassPauseGate();
            if (control.StopRequested()) {
                sink.cut = DataSink::Cut::Stopped;
                return;
            }
            const std::uint64_t run = std::min<std::uint64_t>(piece, count - done);
            // Trims the final piece to the file's end: with 10,000 wanted and 8,192 delivered,
            // 1,808 bytes are read.
            const std::uint64_t want = std::min(run * clusterSize, sink.Wanted() - sink.end);
            const std::span<std::byte> bytes = buffer.first(static_cast<std::size_t>(want));
            if (const std::uint64_t lost = fat.ReadVolume(fat.ClusterOffset(static_cast<std::uint32_t>(first + done)), bytes);
                lost != 0) {
                // A stop can also leave a read incomplete, so it is ruled out before the volume is
                // blamed.
                if (StoppedDuringRead(sink, control))
                    return;
                // The copy goes on after a bad read, and the piece is still put at full length, so
                // later data keeps its offset.
                sink.Damaged("parts could not be read and were " + std::string(sink.zerosText));
                sink.unreadable += lost;
            }
            if (!sink.Put(bytes))
                return;
            done += run;
            ShowCopyProgress(sink, control);
        }
    }
}

} // namespace quendel
