#pragma once

// How a found FAT file's bytes come out of the volume: the clusters it is read from, and the
// copy of them into a sink.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "results/file_info.h"
#include "volume/data_sink.h"
#include "util/worker_control.h"

namespace quendel {

class TFAT32;

// The runs of consecutive clusters a FAT file is read from, and the bytes they give it.
struct FatPlan {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs; // first cluster, count
    std::uint64_t claimed = 0; // the size its entry gives
    std::uint64_t length = 0;
    std::string damage; // why the volume holds less than the entry claims
};

// The clusters a FAT file's bytes are copied from, bounded by what the volume holds: a live
// file's along its chain; a deleted file's where TFAT32::PlaceDeletedFile puts them, around
// older files or else consecutive from its first. control (when given) can stop the look for
// those older files.
FatPlan PlanFATFile(TFAT32& fat, const TFileInfo& file, WorkerControl* control = nullptr);
void CopyFATFile(TFAT32& fat, const FatPlan& plan, DataSink& sink, std::span<std::byte> buffer, WorkerControl& control);

} // namespace quendel
