#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/find_partitions_command.h"
#include "disk/partition_table.h"

namespace quendel::cli {

struct PartitionsOptions {
    std::string source;
    PartitionFormat format = PartitionFormat::Text;
};

// Lists the partition table of a whole-disk image or device: each partition's number, start,
// length, type and the file system found at its start; a partition that begins or ends past
// the source's end is said on messages. A source without a table lists nothing and says so
// on messages. Returns 0, 3 when the source begins with a GPT that cannot be read (said on
// messages), or 1 when the source cannot be read or out cannot be written.
int RunPartitions(const PartitionsOptions& options, std::FILE* out = stdout, std::FILE* messages = stderr);

// Where partition number lies in the source, in bytes. Returns 0, or the exit code after
// printing the reason: 1 when the source cannot be read, 2 when it has no such partition
// (the message lists those it has).
int PartitionOffset(const std::string& source, int number, std::uint64_t& offset);

// After a message that a whole disk cannot be scanned as one volume: lists its partitions
// and how to choose one. False (nothing written) when the list is empty.
bool PrintPartitionChoice(const DiskPartitions& list, std::FILE* messages = stderr);

} // namespace quendel::cli
