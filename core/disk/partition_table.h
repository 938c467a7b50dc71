#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "disk/recognize.h"

namespace quendel {

class SectorSource;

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

// Reads the partition table of a block device or of a disk image of any format (MBR with its
// extended and logical partitions, or GPT) and recognises the file system at each partition's
// start. A source without a table gives an empty list. False when the source cannot be opened
// or read; error then holds the system's message, or for an image that cannot be read the
// whole sentence that says why.
bool ListPartitions(const std::string& path, DiskPartitions& result, std::string& error);
// The same over a source opened already (a descriptor udisks2 handed over, an image). libblkid
// reads a file or a device in place; the table of any other source is read from a sparse copy
// in memory that holds the sectors a table can lie in (see TableSectors).
bool ListPartitions(SectorSource& source, DiskPartitions& result, std::string& error);

// The sectors (512 bytes each) that an MBR or a GPT of this source can lie in, as the source's
// bytes name them: the first 34 (the MBR, the GPT header and its usual entries), the entries
// each GPT header (the first, the one it names as its backup, the one in the last sector)
// places elsewhere, and the boot record of every logical partition along an extended
// partition's chain. Ranges as (first sector, count), bounded in number and length.
std::vector<std::pair<std::uint64_t, std::uint64_t>> TableSectors(SectorSource& source);

// The partition of that number, or null.
const DiskPartition* FindPartition(const DiskPartitions& list, int number);

// One line per partition for a message or a listing: "  2  start 1048576  20.00 Mb  type 0x0e  FAT16".
std::string PartitionLine(const DiskPartition& partition);

} // namespace quendel
