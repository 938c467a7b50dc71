#pragma once

#include <cstdint>
#include <string>

#include "results/file_info.h"
#include "util/worker_control.h"
#include "volume/volume.h"

namespace quendel {

// What a closer look at one deleted file found: its judgement made again, how many of its
// clusters are in use now and where the first of them lie, and which live file holds the
// first reused cluster.
struct Explanation {
    Judgement judgement;
    std::uint64_t clusters = 0;      // clusters its data takes (sparse ones aside)
    std::uint64_t reused = 0;        // of those, in use again
    std::uint64_t firstReused = 0;   // first cluster of the first reused range (when reused != 0)
    std::uint64_t firstReusedEnd = 0; // its last cluster

    enum class Owner : std::uint8_t {
        NotLooked, // nothing reused, or not asked for
        Found,     // ownerPath names it
        NotFound,  // the cluster is in use, but no live file's runs or chain hold it
        Stopped,   // the look-up was stopped first
    };
    Owner owner = Owner::NotLooked;
    std::string ownerPath; // "/folder/file" from the volume's root; "/folder/file:stream" for a named stream
    // FAT, stored around an older file: that file's path, when it was looked for and found.
    std::string olderFile;
    std::string error;     // the entry's record could not be read

    // The reason with its details: "12 of 40 clusters are in use again, first 1200-1211",
    // "clusters free; stored around /DCIM/IMG_0001.JPG, which is older".
    std::string ReasonDetails() const;
    // Who holds the first reused cluster, as a line for the user; empty when not looked for.
    std::string OwnerText() const;
};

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

// Explains one entry of a scan of the source, on a reader of its own (Volume::Explain): its
// judgement made again, its reused clusters counted and, with findOwner, the live file that
// holds the first of them. The look-up reports progress to control and ends early when a stop
// is requested (owner is Stopped then). Runs on the calling thread.
Explanation ExplainEntry(const RecoverySource& source, const TFileInfo& entry, WorkerControl& control,
                         bool findOwner = true);

// The owner look-up alone: which live file holds the cluster of the source's volume, as
// ExplainEntry looks for it (owner and ownerPath of the result are set).
Explanation FindClusterOwner(const RecoverySource& source, std::uint64_t cluster, WorkerControl& control);

} // namespace quendel
