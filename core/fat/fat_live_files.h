#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "util/datetime.h"
#include "util/worker_control.h"

namespace quendel {

class TFAT32;

// The clusters of a FAT volume's live files, each with its entry's creation and write times:
// what tells whether a deleted file was written around a file that was there before it. The
// live tree is walked as a scan walks it, so what the scan lists as live is what is here;
// folders, and everything below a deleted folder, are left out. Each live file's chain is
// followed once; a cluster that an earlier chain took already ends a later one, so the whole
// costs one pass over the clusters in use however the chains cross.
class FatLiveFiles {
public:
    struct Owner {
        FileTime created;
        FileTime modified;
    };
    struct Stretch {
        const Owner* owner;
        std::uint32_t end; // the cluster after the consecutive clusters of its chain from there
    };

    // Walks the volume's live tree and follows every live file's chain. control (when given)
    // is asked for a pause or a stop between entries; nothing when it stopped the walk.
    static std::unique_ptr<FatLiveFiles> Build(TFAT32& fat, WorkerControl* control);

    // The live file whose chain holds the cluster; nothing for a free cluster, a folder's, and
    // one that no live file's chain reaches.
    std::optional<Stretch> At(std::uint32_t cluster) const;

private:
    struct Run {
        std::uint32_t first;
        std::uint32_t count;
        std::uint32_t owner; // index into owners_
    };
    std::vector<Run> runs_; // by first cluster; no two overlap
    std::vector<Owner> owners_;
};

} // namespace quendel
