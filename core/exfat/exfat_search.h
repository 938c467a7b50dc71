#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exfat/exfat_volume.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"

namespace quendel::exfat {

// What an exFAT walk met besides entries.
struct WalkStats {
    std::uint64_t loops = 0;       // folders met again below themselves, or nested past any real volume
    std::uint64_t damagedSets = 0; // entry sets whose checksum does not match
    std::string error;             // why the walk could not start (the root cannot be read)
};

// The exFAT scan: walks the folder tree depth first from the root, live and deleted folders
// alike, and hands every file's entry set to the results through the sink. A deleted folder's
// entries are read from its clusters while they are free, and everything in it is deleted. A
// folder's entries are all handed over before its first subfolder is read, so a stop leaves the
// subfolders still to read, handed over as not read. The walk keeps its own stack.
class ExfatSearch {
public:
    ExfatSearch(ExfatVolume& volume, ScanSink& sink, WorkerControl& control);
    ~ExfatSearch();

    // True when it ran to the end; false when a stop was requested (every entry found until then
    // has been delivered) or the root could not be read (Stats().error says why).
    bool Execute();

    const WalkStats& Stats() const { return stats_; }

private:
    struct Frame;

    bool OpenFolder(const EntrySet& set, std::uint32_t handle, const Frame& parent, Frame& frame);
    bool Stopping();
    void HandOverNotRead();

    ExfatVolume& volume_;
    WorkerControl& control_;
    ScanBatcher batcher_;
    WalkStats stats_;
    std::vector<Frame> stack_;
    std::size_t heldBytes_ = 0;
    std::unordered_set<std::uint32_t> ancestors_;
    std::unordered_map<std::uint32_t, std::uint8_t> reads_; // folders' first clusters read so far
};

} // namespace quendel::exfat
