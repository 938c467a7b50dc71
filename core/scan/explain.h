#pragma once

#include <cstdint>
#include <string>

#include "results/file_info.h"
#include "scan/scan_job.h"
#include "util/worker_control.h"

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
    std::string error;     // the entry's record or the volume could not be read

    // The reason with its details: "12 of 40 clusters are in use again, first 1200-1211",
    // "clusters free; stored around /DCIM/IMG_0001.JPG, which is older".
    std::string ReasonDetails() const;
    // Who holds the first reused cluster, as a line for the user; empty when not looked for.
    std::string OwnerText() const;
};

// Explains one entry of a scan of the source: reads the file's record (NTFS) or its clusters
// (FAT) again, judges it, counts its reused clusters, and with findOwner walks the volume's
// live files for the one that holds the first reused cluster (NTFS: every in-use record's
// non-resident attributes, system files too; FAT: the chains of the live directory tree),
// stopping at the first; a FAT file stored around an older file gets that file's path the
// same way. The walk reports progress to control and ends early when a stop
// is requested (owner is Stopped then). Runs on the calling thread.
Explanation ExplainEntry(const RecoverySource& source, const TFileInfo& entry, WorkerControl& control,
                         bool findOwner = true);

// The owner look-up alone: which live file holds the cluster of the source's volume, as
// ExplainEntry looks for it (owner and ownerPath of the result are set; NotLooked when the
// volume cannot be opened, with error set).
Explanation FindClusterOwner(const RecoverySource& source, std::uint64_t cluster, WorkerControl& control);

} // namespace quendel
