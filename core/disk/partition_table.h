#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/recognize.h"

namespace quendel {

class FileSource;

enum class PartitionTable : std::uint8_t { None, Mbr, Gpt };

// A partition table at the start of a source whose first sector is no FAT or NTFS boot
// sector, as its bytes show it: a GPT header in the second 512-byte sector, or an MBR (the
// 55 AA signature, four entries with valid status bytes, at least one of them used; type EE
// is GPT's protective MBR). start holds what could be read of the first 1024 bytes. Whether
// the table can be read is ListPartitions' to tell.
PartitionTable FindPartitionTable(std::span<const std::byte> start);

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
    // A GPT (its protective MBR, its header) that cannot be read: why, as a clause ("neither
    // its header nor ..."); the table is empty then. Empty for a table read and for none.
    std::string damage;
    std::uint64_t sourceSize = 0; // bytes the source holds
};

// Reads the partition table of an image file or a block device (MBR with its extended and
// logical partitions, or GPT) and recognises the file system at each partition's start. A
// source without a table gives an empty list. False when the source cannot be opened or read;
// error then holds the system's message.
bool ListPartitions(const std::string& path, DiskPartitions& result, std::string& error);
// The same over a source opened already (a descriptor udisks2 handed over, say).
bool ListPartitions(FileSource& source, DiskPartitions& result, std::string& error);

// The partition of that number, or null.
const DiskPartition* FindPartition(const DiskPartitions& list, int number);

// One line per partition for a message or a listing: "  2  start 1048576  20.00 Mb  type 0x0e  FAT16".
std::string PartitionLine(const DiskPartition& partition);

} // namespace quendel
