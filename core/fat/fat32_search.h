#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fat/fat32.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"

namespace quendel {

// What a FAT walk met besides entries.
struct FatWalkStats {
    std::uint64_t loops = 0;     // directory chains that came back on themselves or into other
                                 // directories, and folders nested past any real volume
    std::uint64_t cutChains = 0; // directory chains cut by an unknown FAT entry or a cluster
                                 // past the volume
    std::string error;           // why the walk could not start (the root cannot be read)
};

// The FAT scan: walks the directory tree depth first from the root, into every folder, live
// or deleted, and hands every entry to the results model through the sink. Everything below a
// deleted folder is deleted with it (and judged as a deleted file is). A directory's
// entries are all handed over before the first of its subfolders is read, so a stop leaves
// the subfolders still to read on the stack: they are handed over as not read (and the
// directory whose listing the stop cut short with them). The walk keeps its own stack, so the
// depth of a damaged tree costs memory, never the thread's stack, and it reads each directory
// cluster a bounded number of times in all.
class TFAT32Search {
public:
    TFAT32Search(TFAT32& reader, ScanSink& sink, WorkerControl& control);
    ~TFAT32Search();

    // Runs the whole walk on the calling thread. True when it ran to the end, false when a
    // stop was requested (every entry found until then has been delivered) or the root
    // could not be read (Stats().error says why).
    bool Execute();

    const FatWalkStats& Stats() const { return stats_; }

private:
    struct Frame;

    // Reads a directory's data into a new frame; false when it contributes nothing, or when a
    // stop cut its reading short (cutByStop_ says so: it is a folder not read, not damage).
    bool OpenRoot(Frame& frame);
    bool OpenSubdirectory(std::uint32_t cluster, const Frame& parent, bool inDeletedTree, Frame& frame);
    bool AdmitDirectoryCluster(std::uint32_t cluster);
    void CountChainEnd(TFAT32::ChainEnd end);
    bool Stopping();
    // True, and noted in cutByStop_, when a read that came back incomplete may have been cut
    // short by a stop asked for meanwhile.
    bool CutByStop(bool incomplete);
    // Hands over the folders on the stack that the walk has listed but not read.
    void HandOverNotRead();

    TFAT32& reader_;
    WorkerControl& control_;
    ScanBatcher batcher_;
    FatWalkStats stats_;
    std::vector<Frame> stack_;
    std::size_t heldBytes_ = 0;                          // directory data held by the stack
    std::unordered_set<std::uint32_t> ancestors_;        // directories on the stack
    std::unordered_map<std::uint32_t, std::uint8_t> reads_; // directory clusters read so far
    bool cutByStop_ = false;
};

} // namespace quendel
