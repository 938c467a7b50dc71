#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/careful_read.h"
#include "disk/drive_list.h"
#include "disk/recognize.h"
#include "disk/sector_source.h"
#include "util/worker_control.h"

namespace quendel {

// The search counts in 512-byte sectors from the start of the disk, whatever the disk's own
// sector size: a boot sector may begin at any of them.
inline constexpr std::uint64_t kSearchSectorSize = 512;

// A partition known by a boot sector that the search met.
struct FoundPartition {
    FileSystemType fileSystem = FileSystemType::FAT32;
    std::uint64_t startSector = 0; // where the boot sector lies
    std::uint64_t sectorCount = 0; // the partition's length, in 512-byte sectors
    // Set when this boot sector is the backup copy of a partition (FAT32 keeps one a few
    // sectors in, NTFS one in the partition's last sector): the start sector of that
    // partition, found earlier in the same search, or known by the layout the copy describes
    // (its first FAT, its MFT) when its own boot sector is damaged. Listed all the same, as a
    // line of its own.
    std::optional<std::uint64_t> backupOf;

    std::uint64_t Offset() const { return startSector * kSearchSectorSize; }
    std::uint64_t Bytes() const { return sectorCount * kSearchSectorSize; }
    friend bool operator==(const FoundPartition&, const FoundPartition&) = default;
};

// Recognises one 512-byte sector as a boot sector, first match wins: "FAT32" at offset 82,
// then "FAT16" or "FAT12" at 54 (each 8-character field trimmed of blanks and control
// characters at both ends, compared case-sensitively), then "NTFS" at offset 3. A FAT
// partition's length is the 32-bit total at offset 32, or the 16-bit total at 19 when that
// one is 0. An NTFS partition's length is the 64-bit total at offset 40 (counted in the
// volume's sectors, whose size is at offset 11) plus the backup boot sector that follows
// the counted sectors; an NTFS sector whose sector size is no power of two from 256 to
// 4096, or whose length would reach past 2^63 bytes, is no boot sector.
std::optional<FoundPartition> RecognizeBootSector(std::span<const std::byte, kBootSectorSize> sector,
                                                  std::uint64_t sectorNumber);

// The line of a found partition in the search's list and the drive list's caption:
// "FAT16 (31.50 kb - 20.03 Mb) Size: 20.00 Mb" - the type, the sizes of its start and its
// end as offsets on the disk, and its length, in the file list's size texts.
std::string PartitionCaption(const FoundPartition& partition, std::string_view decimalPoint = ".");
inline constexpr std::string_view kBackupCaption = " (backup boot sector)";

// The drive-list item of a found partition on the disk at devicePath: the caption above,
// the found-partition image, and a record tagged "LSP" with the start sector and the type.
// A backup boot sector's item is that of the volume it describes, where it begins, with
// " (backup boot sector)" after its caption and the copy's sector in BootCopySector.
DriveItem FoundPartitionItem(const FoundPartition& partition, const std::string& devicePath,
                             std::string_view decimalPoint = ".");

// Adds the item unless the list already holds one whose caption is the same text, letters
// compared without regard to case (so searching the same range twice adds nothing the
// second time). True when it was added.
bool AddFoundPartition(std::vector<DriveItem>& list, DriveItem item);

// Takes every found partition out of the list, wherever it stands; other items stay in order.
void RemoveFoundPartitions(std::vector<DriveItem>& list);

// A range of the disk in gigabytes (2^30 bytes) as the first and last sector to examine,
// both rounded to the nearest sector; negative values count as 0.
struct SectorRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0; // examined too
};
SectorRange SectorRangeFromGigabytes(double from, double to);

// Receives the finds of a search, in the order of the disk, on the search's thread. A
// window on another thread hands each over to its own thread before it returns.
class PartitionSink {
public:
    virtual ~PartitionSink() = default;
    virtual void Found(const FoundPartition& partition) = 0;
};

// How a search ended and what it met on the way.
struct PartitionSearchReport {
    enum class Outcome : std::uint8_t {
        Complete, // examined the range, or the part of it the disk holds
        Stopped,  // asked to stop; every find until then has been handed over
    };
    Outcome outcome = Outcome::Complete;
    std::uint64_t firstSector = 0;
    std::uint64_t lastSector = 0; // the last one the range asked for
    std::uint64_t covered = 0;    // sectors from the first on that the search got past, read or not
    std::uint64_t examined = 0;   // sectors read and tested
    std::uint64_t found = 0;      // boot sectors handed over
    bool pastSourceEnd = false;   // the range reached past the end of the disk: the search ended there
    // Sectors that could not be read (byte offsets on the disk); each was skipped.
    std::vector<ByteRange> unreadable;
    std::uint64_t unreadableBytes = 0;
    std::string firstReadError;

    bool HasUnreadable() const { return !unreadable.empty(); }
};

// The report in one line: "Search complete: 3 partitions found in sectors 0-204799
// (204799 sectors examined); 1 unreadable range (512 bytes, first at byte 1048576:
// Input/output error)".
std::string SearchSummary(const PartitionSearchReport& report);

inline constexpr std::size_t kSearchBlockBytes = 1 << 20;

// Examines every 512-byte sector from first to last (both included; nothing when last lies
// below first) of the disk and hands each boot sector it recognises to the sink. The disk
// is read in blocks of blockBytes (a multiple of 512); a block that fails is read again in
// smaller pieces, and the sectors that cannot be read are recorded and skipped. The
// control's progress counts the range examined. A stop is seen after each find (the search
// ends after that sector, so a stop asked from the sink, or while the owner holds it, ends
// the search there) and between blocks; the pause gate is passed between blocks. Runs on
// the calling thread.
PartitionSearchReport SearchLostPartitions(SectorSource& disk, std::uint64_t firstSector, std::uint64_t lastSector,
                                           PartitionSink& sink, WorkerControl& control,
                                           std::size_t blockBytes = kSearchBlockBytes);

} // namespace quendel
