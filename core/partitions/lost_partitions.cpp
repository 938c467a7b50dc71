#include "partitions/lost_partitions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "exfat/exfat_boot.h"
#include "exfat/exfat_layout.h"
#include "fat/fat_layout.h"
#include "ntfs/ntfs_layout.h"
#include "results/size_text.h"
#include "util/bytes.h"
#include "util/text.h"

namespace quendel {

namespace {

constexpr std::uint64_t kMaxBytes = static_cast<std::uint64_t>(INT64_MAX);
// Backup copies still ahead that the search watches for. A disk holds a handful; one crafted
// with a boot sector in every sector must not fill the memory with them.
constexpr std::size_t kMaxAwaitedBackups = 65536;

bool FieldIs(std::span<const std::byte, kBootSectorSize> sector, std::size_t offset, std::string_view name)
{
    const std::string_view field(reinterpret_cast<const char*>(sector.data() + offset), 8);
    return TrimControlAndBlanks(field) == name;
}

// The partition's start and end as byte offsets both fit a signed 64-bit size.
bool FitsOnADisk(std::uint64_t startSector, std::uint64_t sectorCount)
{
    const std::uint64_t maxSectors = kMaxBytes / kSearchSectorSize;
    return startSector <= maxSectors && sectorCount <= maxSectors - startSector;
}

// Where the backup copy of a found boot sector lies, in 512-byte sectors from the start of
// the disk; nothing when the boot sector names none.
std::optional<std::uint64_t> BackupSector(const FoundPartition& found,
                                          std::span<const std::byte, kBootSectorSize> sector)
{
    const ByteView boot(sector);
    if (found.fileSystem == FileSystemType::FAT32) {
        const std::uint16_t backup = boot.U16(50);
        if (backup == 0 || backup == 0xFFFF)
            return std::nullopt;
        return found.startSector + backup;
    }
    if (found.fileSystem == FileSystemType::NTFS) {
        // The copy is the partition's last volume sector; its first 512 bytes are the copy.
        const std::uint64_t volumeSector = boot.U16(11);
        return found.startSector + found.sectorCount - volumeSector / kSearchSectorSize;
    }
    if (found.fileSystem == FileSystemType::exFAT) {
        // The backup boot region begins at the volume's sector 12.
        const std::uint64_t volumeSector = std::uint64_t{1} << boot.U8(exfat::boot::kBytesPerSectorShift);
        return found.startSector + exfat::boot::kBackupRegion * volumeSector / kSearchSectorSize;
    }
    return std::nullopt;
}

// Looks at the layout a FAT32, NTFS or exFAT boot sector describes to tell whether it is the
// first sector of its volume or the volume's backup copy, whose own boot sector the search did
// not meet (damaged, zeroed, or before the range). A FAT32 volume's first FAT begins with the
// media byte and two end-of-chain entries, an exFAT one's with F8FFFFFF and FFFFFFFF; an NTFS
// volume's MFT begins with a "FILE" record.
// The start sector of the volume when the sector is the copy; nothing when it is the first
// sector, or when neither layout is there.
class CopyFinder {
public:
    explicit CopyFinder(SectorSource& disk) : disk_(disk) {}

    std::optional<std::uint64_t> VolumeOfCopy(const FoundPartition& found,
                                              std::span<const std::byte, kBootSectorSize> sector)
    {
        // A disk crafted with a boot sector in every sector gets no more looks than this.
        constexpr int kMaxLooks = 4096;
        const bool fat32 = found.fileSystem == FileSystemType::FAT32;
        const bool exfat = found.fileSystem == FileSystemType::exFAT;
        if ((!fat32 && !exfat && found.fileSystem != FileSystemType::NTFS) || looks_ >= kMaxLooks)
            return std::nullopt;
        const ByteView boot(sector);
        const std::uint64_t at = found.startSector * kSearchSectorSize; // fits: checked by the search
        const std::uint64_t sectorSize =
            exfat ? std::uint64_t{1} << boot.U8(exfat::boot::kBytesPerSectorShift) : boot.U16(fat::boot::kBytesPerSector);
        if (sectorSize < 256 || sectorSize > 4096 || (sectorSize & (sectorSize - 1)) != 0)
            return std::nullopt;
        std::uint64_t copyOffset = 0; // of the copy from the volume's start, in bytes
        std::uint64_t markOffset = 0; // of the first FAT or of the MFT, the same
        if (exfat) {
            copyOffset = exfat::boot::kBackupRegion * sectorSize;
            markOffset = std::uint64_t{boot.U32(exfat::boot::kFatOffset)} * sectorSize;
        } else if (fat32) {
            const std::uint16_t backup = boot.U16(50);
            if (backup == 0 || backup == 0xFFFF)
                return std::nullopt;
            copyOffset = backup * sectorSize;
            markOffset = boot.U16(fat::boot::kReservedSectors) * sectorSize;
        } else {
            const std::uint32_t code = boot.U8(ntfs::boot::kSectorsPerCluster);
            const std::uint64_t perCluster = code <= 0x80 ? code : (256 - code <= 20 ? 1ull << (256 - code) : 0);
            const std::uint64_t mftCluster = boot.U64(ntfs::boot::kMFTCluster);
            const std::uint64_t total = boot.U64(ntfs::boot::kTotalSectors);
            if (perCluster == 0 || mftCluster > kMaxBytes / (perCluster * sectorSize) || total > kMaxBytes / sectorSize)
                return std::nullopt;
            copyOffset = total * sectorSize; // the copy is the sector after the counted ones
            markOffset = mftCluster * perCluster * sectorSize;
        }
        const std::uint8_t media = boot.U8(21);
        const auto layoutAt = [&](std::uint64_t volumeStart) {
            if (markOffset > kMaxBytes - volumeStart)
                return false;
            if (exfat)
                return ExfatFatBegins(volumeStart + markOffset);
            return fat32 ? FatBegins(volumeStart + markOffset, media) : RecordBegins(volumeStart + markOffset);
        };
        ++looks_;
        if (layoutAt(at) || copyOffset > at || (at - copyOffset) % kSearchSectorSize != 0)
            return std::nullopt; // the volume begins here, or cannot have begun before
        const std::uint64_t start = at - copyOffset;
        return layoutAt(start) ? std::optional<std::uint64_t>(start / kSearchSectorSize) : std::nullopt;
    }

private:
    bool Read(std::uint64_t offset) { return disk_.ReadAt(offset, sector_).bytes == sector_.size(); }
    bool FatBegins(std::uint64_t offset, std::uint8_t media)
    {
        if (!Read(offset))
            return false;
        const ByteView fat(sector_);
        return fat.U8(0) == media && fat.U8(1) == 0xFF && fat.U8(2) == 0xFF && (fat.U8(3) & 0x0F) == 0x0F &&
               (fat.U32(4) & 0x03FFFFFF) == 0x03FFFFFF;
    }
    bool ExfatFatBegins(std::uint64_t offset)
    {
        if (!Read(offset))
            return false;
        const ByteView fat(sector_);
        return fat.U32(0) == 0xFFFFFFF8 && fat.U32(4) == 0xFFFFFFFF;
    }
    bool RecordBegins(std::uint64_t offset)
    {
        return Read(offset) && ByteView(sector_).U32(ntfs::record::kSignature) == ntfs::record::kFileSignature;
    }

    SectorSource& disk_;
    std::array<std::byte, kSearchSectorSize> sector_{};
    int looks_ = 0;
};

std::uint64_t Percent(std::uint64_t done, std::uint64_t whole)
{
    return static_cast<std::uint64_t>(std::llround(100.0 * static_cast<double>(done) / static_cast<double>(whole)));
}

// The quick test the search makes of every sector before it looks closer: a trimmed type
// text that equals one of the names begins in the first places of its 8-character field
// ("FAT32" at 82 to 85, "FAT16" and "FAT12" at 54 to 57, "NTFS" or "EXFAT" at 3 to 7), so one
// of these bytes holds an 'F', an 'N' or an 'X'. It tests a few more bytes than that, a word at a time; nearly
// every sector that is no boot sector fails it.
bool HasByte(std::uint64_t word, std::uint8_t value)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t x = word ^ (ones * value);
    return ((x - ones) & ~x & (ones << 7)) != 0;
}

bool MayBeBootSector(const std::byte* sector)
{
    std::uint64_t head = 0;
    std::uint32_t fat16 = 0;
    std::uint32_t fat32 = 0;
    std::memcpy(&head, sector, 8);
    std::memcpy(&fat16, sector + 54, 4);
    std::memcpy(&fat32, sector + 82, 4);
    return HasByte(head, 'N') || HasByte(head, 'X') || HasByte((std::uint64_t{fat32} << 32) | fat16, 'F');
}

} // namespace

std::optional<FoundPartition> RecognizeBootSector(std::span<const std::byte, kBootSectorSize> sector,
                                                  std::uint64_t sectorNumber)
{
    if (!MayBeBootSector(sector.data()))
        return std::nullopt;
    const ByteView boot(sector);
    FoundPartition found;
    found.startSector = sectorNumber;
    if (FieldIs(sector, 82, "FAT32"))
        found.fileSystem = FileSystemType::FAT32;
    else if (FieldIs(sector, 54, "FAT16"))
        found.fileSystem = FileSystemType::FAT16;
    else if (FieldIs(sector, 54, "FAT12"))
        found.fileSystem = FileSystemType::FAT12;
    else if (FieldIs(sector, 3, "NTFS"))
        found.fileSystem = FileSystemType::NTFS;
    else if (FieldIs(sector, 3, "EXFAT"))
        found.fileSystem = FileSystemType::exFAT;
    else
        return std::nullopt;

    if (found.fileSystem == FileSystemType::exFAT) {
        // Only a boot sector whose fields hold together: the volume's length is then its own.
        const Result<exfat::Geometry> geometry = exfat::ParseBootSector(boot);
        if (!geometry)
            return std::nullopt;
        const std::uint64_t volumeSector = geometry->bytesPerSector;
        if (geometry->volumeSectors >= kMaxBytes / volumeSector)
            return std::nullopt;
        found.sectorCount = geometry->volumeSectors * volumeSector / kSearchSectorSize;
        if (!FitsOnADisk(found.startSector, found.sectorCount))
            return std::nullopt;
        return found;
    }

    if (found.fileSystem == FileSystemType::NTFS) {
        const std::uint64_t volumeSector = boot.U16(11);
        if (volumeSector < 256 || volumeSector > 4096 || (volumeSector & (volumeSector - 1)) != 0)
            return std::nullopt;
        const std::uint64_t total = boot.U64(40);
        const std::uint64_t maxVolumeSectors = kMaxBytes / volumeSector;
        if (total >= maxVolumeSectors)
            return std::nullopt;
        // Sector sizes below 512 still make whole 512-byte sectors only in pairs; round up.
        found.sectorCount = ((total + 1) * volumeSector + kSearchSectorSize - 1) / kSearchSectorSize;
    } else {
        const std::uint32_t total32 = boot.U32(32);
        found.sectorCount = total32 != 0 ? total32 : boot.U16(19);
    }
    if (!FitsOnADisk(found.startSector, found.sectorCount))
        return std::nullopt;
    return found;
}

std::string PartitionCaption(const FoundPartition& partition, std::string_view decimalPoint)
{
    const auto size = [&](std::uint64_t sectors) {
        return FormatSize(static_cast<std::int64_t>(sectors * kSearchSectorSize), decimalPoint);
    };
    return std::string(FileSystemName(partition.fileSystem)) + " (" + size(partition.startSector) + " - " +
           size(partition.startSector + partition.sectorCount) + ") Size: " + size(partition.sectorCount);
}

DriveItem FoundPartitionItem(const FoundPartition& partition, const std::string& devicePath,
                             std::string_view decimalPoint)
{
    DriveItem item;
    // A copy stands for the volume it describes: that one is scanned and saved.
    FoundPartition volume = partition;
    if (partition.backupOf) {
        volume.startSector = *partition.backupOf;
        item.disk.BootCopySector = partition.startSector;
    }
    item.caption = PartitionCaption(volume, decimalPoint);
    if (partition.backupOf)
        item.caption += kBackupCaption;
    item.imageIndex = kImageFoundPartition;
    item.disk.StartSector = volume.startSector;
    item.disk.SectorCount = volume.sectorCount;
    item.disk.FileSystem = std::string(FileSystemName(partition.fileSystem));
    item.disk.DevicePath = devicePath;
    item.disk.Tag = kTagFoundPartition;
    return item;
}

bool AddFoundPartition(std::vector<DriveItem>& list, DriveItem item)
{
    const auto sameCaption = [&](const DriveItem& held) {
        return std::equal(
            held.caption.begin(), held.caption.end(), item.caption.begin(), item.caption.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            });
    };
    if (std::any_of(list.begin(), list.end(), sameCaption))
        return false;
    list.push_back(std::move(item));
    return true;
}

void RemoveFoundPartitions(std::vector<DriveItem>& list)
{
    std::erase_if(list, [](const DriveItem& item) { return item.imageIndex == kImageFoundPartition; });
}

SectorRange SectorRangeFromGigabytes(double from, double to)
{
    const auto sector = [](double gigabytes) -> std::uint64_t {
        const double sectors = std::round(std::max(0.0, gigabytes) * 1024.0 * 1024.0 * 2.0);
        // A double past 2^64 has no integer to round to; the disk's end stops the search long before.
        return sectors >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(sectors);
    };
    return SectorRange{sector(from), sector(to)};
}

std::string SearchSummary(const PartitionSearchReport& report)
{
    std::string text =
        report.outcome == PartitionSearchReport::Outcome::Stopped ? "Search stopped: " : "Search complete: ";
    text += std::to_string(report.found) + (report.found == 1 ? " partition" : " partitions") + " found";
    if (report.covered != 0)
        text += " in sectors " + std::to_string(report.firstSector) + "-" +
                std::to_string(report.firstSector + report.covered - 1);
    text += " (" + std::to_string(report.examined) + (report.examined == 1 ? " sector" : " sectors") + " examined)";
    if (report.pastSourceEnd)
        text += "; the disk ends before sector " + std::to_string(report.lastSector);
    if (report.HasUnreadable()) {
        const std::size_t count = report.unreadable.size();
        text += "; " + std::to_string(count) + (count == 1 ? " unreadable range (" : " unreadable ranges (") +
                std::to_string(report.unreadableBytes) + " bytes, first at byte " +
                std::to_string(report.unreadable.front().offset) + ": " + report.firstReadError + ")";
    }
    return text;
}

PartitionSearchReport SearchLostPartitions(SectorSource& disk, std::uint64_t firstSector, std::uint64_t lastSector,
                                           PartitionSink& sink, WorkerControl& control, std::size_t blockBytes)
{
    PartitionSearchReport report;
    report.firstSector = firstSector;
    report.lastSector = lastSector;
    control.SetProgress(0);
    if (lastSector < firstSector)
        return report;

    // Only whole sectors of the disk are examined.
    const std::uint64_t diskSectors = disk.Size() / kSearchSectorSize;
    std::uint64_t end = lastSector; // the last sector examined
    if (end >= diskSectors) {
        report.pastSourceEnd = true;
        if (firstSector >= diskSectors)
            return report;
        end = diskSectors - 1;
    }

    const std::size_t blockSectors = std::max<std::size_t>(1, blockBytes / kSearchSectorSize);
    // Page-aligned: the system copies into an aligned buffer faster.
    const std::size_t blockSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(blockSectors, end - firstSector + 1) * kSearchSectorSize);
    constexpr std::align_val_t kPage{4096};
    const std::unique_ptr<std::byte[], void (*)(std::byte*)> block(
        static_cast<std::byte*>(::operator new[](blockSize, kPage)),
        [](std::byte* bytes) { ::operator delete[](bytes, kPage); });
    UnreadableRanges log;
    std::vector<ByteRange> bad;
    std::map<std::uint64_t, std::uint64_t> backups; // backup copy's sector -> the partition's start
    CopyFinder copies(disk); // copies whose partition's own boot sector was not met
    bool stopped = false;

    for (std::uint64_t next = firstSector; next <= end && !stopped;) {
        control.PassPauseGate();
        if (control.StopRequested()) {
            stopped = true;
            break;
        }
        const std::uint64_t count = std::min<std::uint64_t>(blockSectors, end - next + 1);
        const std::span<std::byte> buffer(block.get(), static_cast<std::size_t>(count * kSearchSectorSize));
        const std::uint64_t offset = next * kSearchSectorSize;
        bad.clear();
        if (disk.ReadAt(offset, buffer).bytes < buffer.size()) {
            // The block is read again in smaller pieces, unless a stop came meanwhile: on a
            // failing disk each retry may take seconds.
            if (!control.StopRequested())
                ReadCarefully(disk, offset, buffer, &log, &bad, control.StopToken());
            // Sectors of the block may be untried: the search ends before it, which is then
            // not counted as examined.
            if (control.StopRequested()) {
                stopped = true;
                break;
            }
        }

        // The sectors of the block between its unreadable parts are tested one by one; a
        // sector that holds an unreadable byte is skipped.
        std::uint64_t k = 0; // the next sector of the block
        std::uint64_t skipped = 0;
        const auto testUpTo = [&](std::uint64_t limit) {
            for (; k < limit; ++k) {
                const std::byte* bytes = buffer.data() + k * kSearchSectorSize;
                if (!MayBeBootSector(bytes))
                    continue;
                const std::span<const std::byte, kBootSectorSize> sectorBytes(bytes, kBootSectorSize);
                const std::uint64_t sector = next + k;
                std::optional<FoundPartition> found = RecognizeBootSector(sectorBytes, sector);
                if (!found)
                    continue;
                // Copies of boot sectors the search has passed can no longer be met.
                while (!backups.empty() && backups.begin()->first < sector)
                    backups.erase(backups.begin());
                if (!backups.empty() && backups.begin()->first == sector)
                    found->backupOf = backups.begin()->second;
                else
                    found->backupOf = copies.VolumeOfCopy(*found, sectorBytes);
                if (!found->backupOf)
                    if (const std::optional<std::uint64_t> copy = BackupSector(*found, sectorBytes);
                        copy && *copy > sector && backups.size() < kMaxAwaitedBackups)
                        backups.emplace(*copy, sector);
                ++report.found;
                sink.Found(*found);
                // The sink may have asked for the stop, or waited while the owner did.
                if (control.StopRequested() && sector < end) {
                    stopped = true;
                    ++k;
                    return;
                }
            }
        };
        for (const ByteRange& range : bad) {
            testUpTo(std::min<std::uint64_t>(count, range.offset / kSearchSectorSize));
            if (stopped)
                break;
            const std::uint64_t badEnd =
                std::min<std::uint64_t>(count, (range.End() + kSearchSectorSize - 1) / kSearchSectorSize);
            if (badEnd > k) {
                skipped += badEnd - k;
                k = badEnd;
            }
        }
        if (!stopped)
            testUpTo(count);
        report.covered += k;
        report.examined += k - skipped;
        next += count;
        if (end != firstSector)
            control.SetProgress(static_cast<int>(Percent(std::min(next, end) - firstSector, end - firstSector)));
    }

    report.outcome = stopped ? PartitionSearchReport::Outcome::Stopped : PartitionSearchReport::Outcome::Complete;
    report.unreadable = log.Ranges();
    report.unreadableBytes = log.Bytes();
    report.firstReadError = log.FirstError();
    return report;
}

} // namespace quendel
