#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace quendel::cli {

enum class PartitionFormat { Text, Jsonl };

struct FindPartitionsOptions {
    std::string disk;
    std::optional<double> from; // GB (2^30 bytes); the disk's start when not given
    std::optional<double> to;   // GB; the disk's end when not given
    PartitionFormat format = PartitionFormat::Text;
};

// Searches the disk (an image or a block device) for boot sectors of lost partitions and
// writes each find to out as it comes, the search's summary to messages. Ctrl-C and SIGTERM
// stop it; what was found until then has been written. Returns the exit code: 0 complete,
// 3 complete with parts of the disk unreadable, 1 the disk cannot be opened or out cannot be
// written, 130 or 143 after a signal.
int RunFindPartitions(const FindPartitionsOptions& options, std::FILE* out = stdout, std::FILE* messages = stderr);

} // namespace quendel::cli
