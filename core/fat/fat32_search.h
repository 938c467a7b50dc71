#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "fat/fat32.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"

namespace quendel {

// The FAT scan: walks the directory tree depth first from the root, into every folder, live
// or deleted, and hands every entry to the results model through the sink.
class TFAT32Search {
public:
    TFAT32Search(TFAT32& reader, ScanSink& sink, WorkerControl& control);

    // Runs the whole walk on the calling thread. True when it ran to the end, false when a
    // stop was requested (every entry found until then has been delivered).
    bool Execute();

private:
    struct Folder {
        std::uint32_t handle = 0; // the folder's node, 0 before the root node exists
        bool deleted = false;
    };

    void ScanDirectory(std::uint32_t cluster, Folder folder, int from, int to, unsigned depth);
    bool Stopping();

    TFAT32& reader_;
    WorkerControl& control_;
    ScanBatcher batcher_;
    // Directories on the way from the root to the one being walked, and how often each
    // directory has been walked: a damaged volume cannot lead the walk in circles or make it
    // walk one directory without end.
    std::unordered_set<std::uint32_t> ancestors_;
    std::unordered_map<std::uint32_t, unsigned> walks_;
};

} // namespace quendel
