/*
 * Words the judgement on a deleted file and runs the look-ups that fill an Explanation. Both
 * look-ups work on a fresh Reader(), so the scan's own volume is not used from this thread.
 */
#include "volume/explanation.h"

namespace quendel {

std::string Explanation::ReasonDetails() const
{
    if (judgement.reason == kReasonStoredAround && !olderFile.empty())
        return "clusters free; stored around " + olderFile + ", which is older";
    // firstReused means something only when reused is not 0, so a count of 0 gets the plain reason
    // text.
    if (judgement.reason != kReasonClustersReused || reused == 0)
        return ReasonText(judgement.reason);
    // The verb follows the total, not the reused count: "1 of 40 clusters are".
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
    Explanation out = source.volume->Reader()->Explain(entry, control, findOwner);
    // Progress ends at 100 after a stop too; only owner tells the two apart.
    control.SetProgress(100);
    return out;
}

Explanation FindClusterOwner(const RecoverySource& source, std::uint64_t cluster, WorkerControl& control)
{
    Explanation out = source.volume->Reader()->FindOwner(cluster, control);
    // The range becomes this one cluster, so OwnerText says "cluster 1200" when no owner is found.
    out.firstReused = out.firstReusedEnd = cluster;
    control.SetProgress(100);
    return out;
}

} // namespace quendel
