#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/recognize.h"

namespace quendel {

// One partition of a whole disk's partition table, as libblkid reads it.
struct DiskPartition {
    int number = 0;           // libblkid's number: 1-4 primary MBR entries, 5 on logical ones; GPT entries from 1
    std::uint64_t start = 0;  // bytes from the disk's start
    std::uint64_t length = 0; // bytes
    std::string type;         // "0x0e" for an MBR entry; a GPT entry's type name, or its type UUID when unnamed
    bool logical = false;     // inside an MBR extended partition
    std::optional<FileSystemType> fileSystem; // what the boot sector at start names (recognize.h)

    std::uint64_t StartSector() const { return start / 512; }
    std::uint64_t SectorCount() const { return length / 512; }
};

struct DiskPartitions {
    std::string table; // "dos" or "gpt" (libblkid's names); empty when the source holds no partition table
    std::vector<DiskPartition> partitions; // in the order of their numbers; extended containers left out
};

// Reads the partition table of an image file or a block device (MBR with its extended and
// logical partitions, or GPT) and recognises the file system at each partition's start. A
// source without a table gives an empty list. False when the source cannot be opened or read;
// error then holds the system's message.
bool ListPartitions(const std::string& path, DiskPartitions& result, std::string& error);

// The partition of that number, or null.
const DiskPartition* FindPartition(const DiskPartitions& list, int number);

// One line per partition for a message or a listing: "  2  start 1048576  20.00 Mb  type 0x0e  FAT16".
std::string PartitionLine(const DiskPartition& partition);

} // namespace quendel
