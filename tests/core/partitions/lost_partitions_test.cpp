// The search for boot sectors of lost partitions: what counts as a boot sector, the lines and
// drive-list items it makes, and the walk over a disk read in blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "core/support/exfat_image_builder.h"
#include "core/support/failing_source.h"
#include "partitions/lost_partitions.h"

using namespace quendel;

namespace {

using Sector = std::array<std::byte, kBootSectorSize>;

// Copies the characters without a terminator, as fields in a boot sector are padded and not ended
// by a zero. There is no bounds check: the text must end within the sector.
void PutText(Sector& sector, std::size_t offset, std::string_view text)
{
    std::memcpy(sector.data() + offset, text.data(), text.size());
}

// Writes the low byte first, so 0xAA55 at 510 becomes 55 AA. The width must not exceed 8, since a
// shift by 64 bits or more is undefined.
void PutLE(Sector& sector, std::size_t offset, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        sector[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

// A FAT boot sector as the formatters write it: the type text in its field, both totals.
Sector FatBoot(FileSystemType type, std::uint16_t total16, std::uint32_t total32, std::uint16_t backup = 0)
{
    // The braces zero the sector, so fields that are not written below read as 0.
    Sector sector{};
    sector[0] = std::byte{0xEB};
    PutText(sector, 3, "MSWIN4.1");
    PutLE(sector, 11, 512, 2);
    PutLE(sector, 19, total16, 2);
    PutLE(sector, 32, total32, 4);
    if (type == FileSystemType::FAT32) {
        // Offset 50 holds the backup boot sector's distance from the partition's start; FAT32
        // alone has this field, and its label and type text sit further on than in FAT12 and
        // FAT16.
        PutLE(sector, 50, backup, 2);
        // One string fills two fields: the 11-character label at 71 and the 8-character type at
        // 82.
        PutText(sector, 71, "NO NAME    FAT32   ");
    } else {
        PutText(sector, 43, "NO NAME    ");
        PutText(sector, 54, type == FileSystemType::FAT16 ? "FAT16   " : "FAT12   ");
    }
    PutLE(sector, 510, 0xAA55, 2);
    return sector;
}

// The total is counted in sectors of sectorSize and leaves out the backup boot sector at the
// partition's end. NtfsBoot(512, 2047) thus describes a partition of 2048 sectors.
Sector NtfsBoot(std::uint16_t sectorSize, std::uint64_t total)
{
    Sector sector{};
    sector[0] = std::byte{0xEB};
    PutText(sector, 3, "NTFS    ");
    PutLE(sector, 11, sectorSize, 2);
    PutLE(sector, 40, total, 8);
    PutLE(sector, 510, 0xAA55, 2);
    return sector;
}

// A disk of any size that holds zeros except in the sectors a test puts there; it costs no
// more memory than those sectors, so disks past 1 and 2 TiB are cheap.
class SparseDisk final : public SectorSource {
public:
    explicit SparseDisk(std::uint64_t bytes) : size_(bytes) {}

    // Returns the disk so that calls can be chained. A second Put to the same sector replaces the
    // first.
    SparseDisk& Put(std::uint64_t sector, const Sector& bytes)
    {
        sectors_[sector] = bytes;
        return *this;
    }

    // Fills the readable part with zeros and then lays the stored sectors over it. A read that
    // crosses the end is cut short, and one that starts at or past the end returns an empty
    // result.
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override
    {
        if (offset >= size_)
            return {};
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
        std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count), std::byte{0});
        // Rounding the offset down to a sector also catches a stored sector that begins before the
        // read. For offset 700 the search starts at sector 1, whose bytes from 512 to 699 are then
        // dropped by the range test on each byte.
        for (auto it = sectors_.lower_bound(offset / 512); it != sectors_.end() && it->first * 512 < offset + count;
             ++it) {
            for (std::size_t i = 0; i < 512; ++i) {
                const std::uint64_t at = it->first * 512 + i;
                if (at >= offset && at < offset + count)
                    buffer[static_cast<std::size_t>(at - offset)] = it->second[i];
            }
        }
        return {count, 0};
    }
    std::uint64_t Size() const override { return size_; }

private:
    std::uint64_t size_;
    std::map<std::uint64_t, Sector> sectors_;
};

// Keeps partitions in the order they are reported. With stopAfter and control set, it asks for a
// stop from inside the callback, after storing the partition, so the one that triggers the stop is
// kept too. The control is not owned and must outlive the search.
class Collect final : public PartitionSink {
public:
    void Found(const FoundPartition& partition) override
    {
        found.push_back(partition);
        if (stopAfter != 0 && found.size() == stopAfter && control != nullptr)
            control->RequestStop();
    }

    std::vector<FoundPartition> found;
    std::size_t stopAfter = 0;
    WorkerControl* control = nullptr;
};

FoundPartition Found(FileSystemType type, std::uint64_t start, std::uint64_t count,
                     std::optional<std::uint64_t> backupOf = std::nullopt)
{
    return FoundPartition{type, start, count, backupOf};
}

// The boot sector of an exFAT volume the builder lays out, and its length in sectors.
Sector ExfatBoot(test::ExfatImage& image)
{
    Sector sector{};
    std::copy_n(image.Bytes().begin(), sector.size(), sector.begin());
    return sector;
}

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr std::uint64_t kTiB = 1ULL << 40;

} // namespace

TEST(LostPartitions, RecognisesBootSectorsByTheirTypeFields)
{
    Sector fat16NoBlanks = FatBoot(FileSystemType::FAT16, 40960, 0);
    PutText(fat16NoBlanks, 43, "LABELNOGAPS"); // an 11-character label runs up to the type field
    Sector fat32Lower = FatBoot(FileSystemType::FAT32, 0, 100000);
    PutText(fat32Lower, 82, "fat32   ");
    Sector fat32Padded = FatBoot(FileSystemType::FAT32, 0, 20964762);
    PutText(fat32Padded, 82, "\t FAT32 ");
    Sector fat32InFat16Field = FatBoot(FileSystemType::FAT16, 100, 0);
    PutText(fat32InFat16Field, 54, "FAT32   ");
    Sector fat16Text = FatBoot(FileSystemType::FAT16, 100, 0);
    PutText(fat16Text, 54, "FAT16X  ");
    Sector ntfsBadSectorSize = NtfsBoot(768, 1000);
    Sector ntfsLower = NtfsBoot(512, 1000);
    PutText(ntfsLower, 3, "ntfs    ");
    test::ExfatImage exfatVolume;
    const Sector exfat = ExfatBoot(exfatVolume);
    const std::uint64_t exfatSectors = exfatVolume.Bytes().size() / 512;
    test::ExfatImage exfatBigSectors({.sectorShift = 12, .clusterShift = 0, .clusterCount = 64});
    test::ExfatImage exfatBroken;
    exfatBroken.SetBootU8(108, 13); // 8 KiB sectors: none such
    // A FAT32 boot sector whose bootstrap happens to hold "NTFS" is still FAT32.
    Sector fat32WithNtfsText = FatBoot(FileSystemType::FAT32, 0, 5000);
    PutText(fat32WithNtfsText, 3, "NTFS    ");

    const struct {
        const char* what;
        Sector sector;
        std::optional<FileSystemType> type;
        std::uint64_t count;
    } cases[] = {
        {"FAT16 with the 16-bit total", FatBoot(FileSystemType::FAT16, 40960, 0), FileSystemType::FAT16, 40960},
        {"FAT12: the 32-bit total wins when it is not 0", FatBoot(FileSystemType::FAT12, 2880, 70000),
         FileSystemType::FAT12, 70000},
        {"FAT16 label without trailing blanks", fat16NoBlanks, FileSystemType::FAT16, 40960},
        {"FAT32 in small letters", fat32Lower, std::nullopt, 0},
        {"FAT32 with blanks around it", fat32Padded, FileSystemType::FAT32, 20964762},
        {"FAT32 in the FAT16 field", fat32InFat16Field, std::nullopt, 0},
        {"a longer word than FAT16", fat16Text, std::nullopt, 0},
        {"FAT32 before NTFS", fat32WithNtfsText, FileSystemType::FAT32, 5000},
        {"NTFS: the total plus the backup boot sector", NtfsBoot(512, 2047), FileSystemType::NTFS, 2048},
        {"NTFS with 4096-byte sectors", NtfsBoot(4096, 255), FileSystemType::NTFS, 2048},
        {"NTFS with a sector size that is no power of two", ntfsBadSectorSize, std::nullopt, 0},
        {"NTFS whose total reaches past any disk", NtfsBoot(512, UINT64_MAX), std::nullopt, 0},
        {"ntfs in small letters", ntfsLower, std::nullopt, 0},
        {"exFAT: its own length", exfat, FileSystemType::exFAT, exfatSectors},
        {"exFAT with 4096-byte sectors", ExfatBoot(exfatBigSectors), FileSystemType::exFAT,
         exfatBigSectors.Bytes().size() / 512},
        {"exFAT whose fields do not hold together", ExfatBoot(exfatBroken), std::nullopt, 0},
        {"zeros", Sector{}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const std::optional<FoundPartition> found = RecognizeBootSector(c.sector, 63);
        ASSERT_EQ(found.has_value(), c.type.has_value()) << c.what;
        if (!found)
            continue;
        EXPECT_EQ(found->fileSystem, *c.type) << c.what;
        EXPECT_EQ(found->startSector, 63u) << c.what;
        EXPECT_EQ(found->sectorCount, c.count) << c.what;
    }
}

TEST(LostPartitions, LinesAndDriveListItems)
{
    const struct {
        FoundPartition partition;
        const char* point;
        const char* caption;
    } cases[] = {
        {Found(FileSystemType::FAT16, 63, 40960), ".", "FAT16 (31.50 kb - 20.03 Mb) Size: 20.00 Mb"},
        {Found(FileSystemType::FAT32, 63, 20964762), ",", "FAT32 (31,50 kb - 10236,73 Mb) Size: 10236,70 Mb"},
        // Past 2 TiB the products need all 64 bits.
        {Found(FileSystemType::NTFS, (1ULL << 32) + 2048, 1ULL << 33), ".",
         "NTFS (2048.00 Gb - 6144.00 Gb) Size: 4096.00 Gb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartitionCaption(c.partition, c.point), c.caption);

    const DriveItem item = FoundPartitionItem(Found(FileSystemType::NTFS, 3ULL << 32, 4096), "/dev/sdb");
    EXPECT_EQ(item.caption, "NTFS (6144.00 Gb - 6144.00 Gb) Size: 2.00 Mb");
    EXPECT_EQ(item.imageIndex, kImageFoundPartition);
    EXPECT_EQ(item.disk.StartSector, 3ULL << 32);
    EXPECT_EQ(item.disk.SectorCount, 4096u);
    EXPECT_EQ(item.disk.FileSystem, "NTFS");
    EXPECT_EQ(item.disk.DevicePath, "/dev/sdb");
    EXPECT_EQ(item.disk.Tag, "LSP");
    EXPECT_EQ(item.disk.VolumeName, "");
    EXPECT_EQ(item.disk.BootCopySector, 0u);

    // A backup boot sector stands for its volume, marked: an NTFS one at the volume's end on a
    // 64 MiB disk, a FAT32 one six sectors in.
    const struct {
        FoundPartition copy;
        const char* caption;
    } copies[] = {
        {Found(FileSystemType::NTFS, 106495, 104448, 2048), "NTFS (1024.00 kb - 52.00 Mb) Size: 51.00 Mb (backup boot sector)"},
        {Found(FileSystemType::FAT32, 2054, 81920, 2048), "FAT32 (1024.00 kb - 41.00 Mb) Size: 40.00 Mb (backup boot sector)"},
    };
    for (const auto& c : copies) {
        const DriveItem backup = FoundPartitionItem(c.copy, "disk.img");
        EXPECT_EQ(backup.caption, c.caption);
        EXPECT_EQ(backup.disk.StartSector, 2048u);
        EXPECT_EQ(backup.disk.SectorCount, c.copy.sectorCount);
        EXPECT_EQ(backup.disk.BootCopySector, c.copy.startSector);
    }
}

TEST(LostPartitions, TheDriveListTakesEachCaptionOnce)
{
    std::vector<DriveItem> list;
    list.push_back(DriveItem{"sda1 (ext4)", kImageFixedDrive, {}, {}});
    DriveItem shouting = FoundPartitionItem(Found(FileSystemType::FAT16, 63, 40960), "/dev/sdb");
    // Putting the stored caption in capitals makes the next add prove that captions are compared
    // without regard to case. The cast to unsigned char is needed because toupper is undefined for
    // negative values.
    for (char& c : shouting.caption)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(AddFoundPartition(list, shouting));
    // An ordinary drive is added after the found partition, so removal has to pick items by kind
    // and cannot simply cut off the end of the list.
    list.push_back(DriveItem{"sda2 (vfat)", kImageFixedDrive, {}, {}});
    // The same partition found again, on another disk even: its line is the same text.
    EXPECT_FALSE(AddFoundPartition(list, FoundPartitionItem(Found(FileSystemType::FAT16, 63, 40960), "/dev/sdc")));
    // The place and size are the same, but the file system's name changes the caption, so this
    // counts as a new line.
    EXPECT_TRUE(AddFoundPartition(list, FoundPartitionItem(Found(FileSystemType::FAT12, 63, 40960), "/dev/sdb")));
    ASSERT_EQ(list.size(), 4u);

    RemoveFoundPartitions(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].caption, "sda1 (ext4)");
    EXPECT_EQ(list[1].caption, "sda2 (vfat)");
}

TEST(LostPartitions, GigabytesBecomeSectors)
{
    // One gigabyte is 2^30 / 512 = 2097152 sectors. A negative bound becomes 0, 0.0000005 gives
    // 1.05 and so sector 1, and 1024.25 gives 2^31 + 524288, which no longer fits a signed 32-bit
    // number.
    const struct {
        double from, to;
        std::uint64_t first, last;
    } cases[] = {
        {1, 3, 2097152, 6291456},
        {0, 0, 0, 0},
        {-1, 0.5, 0, 1048576},
        {0.0000005, 1024.25, 1, 2147483648ULL + 524288},
    };
    for (const auto& c : cases) {
        const SectorRange range = SectorRangeFromGigabytes(c.from, c.to);
        EXPECT_EQ(range.first, c.first) << c.from;
        EXPECT_EQ(range.last, c.last) << c.to;
    }
}

// Boot sectors at the edges of blocks of every size the search might read, found the same
// whatever the size: one read per sector, blocks of three, and large blocks.
TEST(LostPartitions, FindsTheSameInBlocksOfAnySize)
{
    const std::uint64_t base = 5 * kGiB / 512 - 8; // reaches across 4 GiB and the 5 GiB mark
    SparseDisk disk(6 * kGiB);
    // Counted from base, sector 2 ends the first block of three and sector 3 starts the second. In
    // the same way 2047 and 2048 lie on either side of the edge between 1 MiB blocks.
    disk.Put(base, FatBoot(FileSystemType::FAT16, 40960, 0))
        .Put(base + 2, FatBoot(FileSystemType::FAT12, 2880, 0))
        .Put(base + 3, FatBoot(FileSystemType::FAT32, 0, 1000000, 6))
        .Put(base + 3 + 6, FatBoot(FileSystemType::FAT32, 0, 1000000, 6)) // its backup
        .Put(base + 2047, NtfsBoot(512, 4095))
        .Put(base + 2048, FatBoot(FileSystemType::FAT16, 0, 70000))
        .Put(base + 2047 + 4095, NtfsBoot(512, 4095)); // the NTFS backup, its last sector
    // Backups are reported at their own sector, with the main boot sector they belong to. The
    // FAT32 one is found 6 sectors on, as its field says; the NTFS one is the partition's last
    // sector, 4095 after its start.
    const std::vector<FoundPartition> expected = {
        Found(FileSystemType::FAT16, base, 40960),
        Found(FileSystemType::FAT12, base + 2, 2880),
        Found(FileSystemType::FAT32, base + 3, 1000000),
        Found(FileSystemType::FAT32, base + 9, 1000000, base + 3),
        Found(FileSystemType::NTFS, base + 2047, 4096),
        Found(FileSystemType::FAT16, base + 2048, 70000),
        Found(FileSystemType::NTFS, base + 2047 + 4095, 4096, base + 2047),
    };
    for (const std::size_t block : {std::size_t{512}, std::size_t{3 * 512}, std::size_t{1 << 20}, kSearchBlockBytes}) {
        // A new sink and control for each block size keep results and progress from carrying over.
        Collect sink;
        WorkerControl control;
        const PartitionSearchReport report = SearchLostPartitions(disk, base, base + 10000, sink, control, block);
        EXPECT_EQ(sink.found, expected) << block;
        EXPECT_EQ(report.outcome, PartitionSearchReport::Outcome::Complete);
        // Both ends of the range are included, so base to base + 10000 is 10001 sectors.
        EXPECT_EQ(report.examined, 10001u);
        EXPECT_EQ(report.found, expected.size());
        EXPECT_EQ(control.Progress(), 100);
        EXPECT_FALSE(report.HasUnreadable());
    }
}

// A copy whose own partition's boot sector is zeroed is still the copy: the FAT32 volume's first
// FAT, or the NTFS volume's MFT, stands where the copy says its volume begins; a boot sector
// whose layout begins at itself is a volume's first.
TEST(LostPartitions, ACopyIsKnownByTheLayoutItDescribes)
{
    const auto fat32 = [](std::uint32_t total) {
        Sector boot = FatBoot(FileSystemType::FAT32, 0, total, 6);
        PutLE(boot, 14, 32, 2);     // reserved sectors: the first FAT at sector 32
        PutLE(boot, 21, 0xF8, 1);   // media
        return boot;
    };
    const auto ntfs = [](std::uint64_t total) {
        Sector boot = NtfsBoot(512, total);
        PutLE(boot, 13, 8, 1);      // 4 KiB clusters
        PutLE(boot, 48, 4, 8);      // the MFT at cluster 4, sector 32 of the volume
        return boot;
    };
    Sector fatStart{};
    PutLE(fatStart, 0, 0x0FFFFFF8, 4);
    PutLE(fatStart, 4, 0x0FFFFFFF, 4);
    Sector record{};
    PutText(record, 0, "FILE0");
    test::ExfatImage exfatVolume;
    const Sector exfat = ExfatBoot(exfatVolume);
    const std::uint64_t exfatSectors = exfatVolume.Bytes().size() / 512;
    Sector exfatFat{};
    PutLE(exfatFat, 0, 0xFFFFFFF8, 4);
    PutLE(exfatFat, 4, 0xFFFFFFFF, 4);

    SparseDisk disk(64 << 20);
    disk.Put(1006, fat32(80000)).Put(1032, fatStart);                        // its volume's boot sector zeroed
    disk.Put(2000, fat32(80000)).Put(2006, fat32(80000)).Put(2032, fatStart); // whole
    disk.Put(3000, fat32(80000)).Put(3032, fatStart);                        // its copy lost
    disk.Put(9000, fat32(80000));                                            // no FAT anywhere
    disk.Put(10000 + 4095, ntfs(4095)).Put(10032, record);                   // its volume's boot sector zeroed
    disk.Put(20000, ntfs(4095)).Put(20032, record);                          // its copy lost
    disk.Put(30000 + 4095, ntfs(4095));                                      // no MFT anywhere
    disk.Put(40000 + 12, exfat).Put(40000 + 24, exfatFat);                   // its volume's boot sector zeroed
    disk.Put(50000, exfat).Put(50012, exfat).Put(50024, exfatFat);          // whole
    Collect sink;
    WorkerControl control;
    SearchLostPartitions(disk, 0, 131071, sink, control);
    EXPECT_EQ(sink.found, (std::vector<FoundPartition>{
                              Found(FileSystemType::FAT32, 1006, 80000, 1000),
                              Found(FileSystemType::FAT32, 2000, 80000),
                              Found(FileSystemType::FAT32, 2006, 80000, 2000),
                              Found(FileSystemType::FAT32, 3000, 80000),
                              Found(FileSystemType::FAT32, 9000, 80000),
                              Found(FileSystemType::NTFS, 10000 + 4095, 4096, 10000),
                              Found(FileSystemType::NTFS, 20000, 4096),
                              Found(FileSystemType::NTFS, 30000 + 4095, 4096),
                              Found(FileSystemType::exFAT, 40012, exfatSectors, 40000),
                              Found(FileSystemType::exFAT, 50000, exfatSectors),
                              Found(FileSystemType::exFAT, 50012, exfatSectors, 50000),
                          }));
}

// Sector numbers are 64-bit: ranges that begin at 4 GiB, past 1 TiB and past 2 TiB are
// searched where they lie; single-sector and empty ranges; a range past the disk's end.
TEST(LostPartitions, SearchesExactlyTheRangeAskedFor)
{
    const std::uint64_t at4GiB = 4 * kGiB / 512;        // 8,388,608
    const std::uint64_t past1TiB = kTiB / 512 + 63;     // beyond any signed 32-bit number
    const std::uint64_t past2TiB = (1ULL << 32) + 2048; // beyond any unsigned one
    const std::uint64_t diskSectors = 3 * kTiB / 512;
    SparseDisk disk(3 * kTiB);
    disk.Put(at4GiB, FatBoot(FileSystemType::FAT16, 40960, 0))
        .Put(past1TiB, FatBoot(FileSystemType::FAT32, 0, 4000000))
        .Put(past2TiB, NtfsBoot(4096, 1ULL << 28))
        .Put(diskSectors - 1, FatBoot(FileSystemType::FAT12, 2880, 0));
    // The count of examined sectors stops at the disk's end: from diskSectors - 10 there are 10
    // left, although the range asks for 21. Running past the end sets a flag but still counts as a
    // complete search. A last sector below the first is an empty range and not an error.
    const struct {
        const char* what;
        std::uint64_t first, last;
        std::vector<FoundPartition> found;
        std::uint64_t examined;
        bool pastEnd;
    } cases[] = {
        {"from 4 GiB", at4GiB, at4GiB + 100, {Found(FileSystemType::FAT16, at4GiB, 40960)}, 101, false},
        {"one sector before 4 GiB", at4GiB - 1, at4GiB - 1, {}, 1, false},
        {"first = last on a boot sector", at4GiB, at4GiB, {Found(FileSystemType::FAT16, at4GiB, 40960)}, 1, false},
        {"last below first", at4GiB, at4GiB - 1, {}, 0, false},
        {"past 1 TiB",
         past1TiB - 5000,
         past1TiB + 5000,
         {Found(FileSystemType::FAT32, past1TiB, 4000000)},
         10001,
         false},
        {"past 2 TiB",
         past2TiB - 1,
         past2TiB,
         {Found(FileSystemType::NTFS, past2TiB, ((1ULL << 28) + 1) * 8)},
         2,
         false},
        {"up to the disk's last sector and past it",
         diskSectors - 10,
         diskSectors + 10,
         {Found(FileSystemType::FAT12, diskSectors - 1, 2880)},
         10,
         true},
        {"wholly past the end", diskSectors, diskSectors + 10, {}, 0, true},
    };
    for (const auto& c : cases) {
        Collect sink;
        WorkerControl control;
        const PartitionSearchReport report = SearchLostPartitions(disk, c.first, c.last, sink, control);
        EXPECT_EQ(sink.found, c.found) << c.what;
        EXPECT_EQ(report.examined, c.examined) << c.what;
        EXPECT_EQ(report.pastSourceEnd, c.pastEnd) << c.what;
        EXPECT_EQ(report.outcome, PartitionSearchReport::Outcome::Complete) << c.what;
        if (c.first == c.last) {
            EXPECT_EQ(control.Progress(), 0) << c.what; // nothing to move the bar by
        }
    }
}

TEST(LostPartitions, SearchingTheSameRangeTwiceAddsNothing)
{
    SparseDisk disk(64 << 20);
    disk.Put(63, FatBoot(FileSystemType::FAT16, 40960, 0)).Put(41023, FatBoot(FileSystemType::FAT32, 0, 80000, 6));
    disk.Put(41029, FatBoot(FileSystemType::FAT32, 0, 80000, 6));

    class ToList final : public PartitionSink {
    public:
        explicit ToList(std::vector<DriveItem>& list) : list_(list) {}
        void Found(const FoundPartition& partition) override
        {
            added += AddFoundPartition(list_, FoundPartitionItem(partition, "disk.img")) ? 1 : 0;
        }
        int added = 0;

    private:
        std::vector<DriveItem>& list_;
    };

    std::vector<DriveItem> list;
    WorkerControl control;
    ToList first(list);
    EXPECT_EQ(SearchLostPartitions(disk, 0, 131071, first, control).found, 3u);
    EXPECT_EQ(first.added, 3);
    ToList second(list);
    EXPECT_EQ(SearchLostPartitions(disk, 0, 131071, second, control).found, 3u);
    EXPECT_EQ(second.added, 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].caption, "FAT16 (31.50 kb - 20.03 Mb) Size: 20.00 Mb");
    EXPECT_EQ(list[0].disk.StartSector, 63u);
    // The FAT32 backup has a line of its own, which stands for its volume.
    EXPECT_EQ(list[2].disk.StartSector, 41023u);
    EXPECT_EQ(list[2].disk.BootCopySector, 41029u);
}

TEST(LostPartitions, StopEndsAfterTheSectorBeingExamined)
{
    SparseDisk disk(64 << 20);
    disk.Put(100, FatBoot(FileSystemType::FAT16, 40960, 0))
        .Put(101, FatBoot(FileSystemType::FAT12, 2880, 0))
        .Put(50000, FatBoot(FileSystemType::FAT12, 2880, 0));
    WorkerControl control;
    Collect sink;
    sink.control = &control;
    sink.stopAfter = 1;
    // Sectors 10 to 100 are 91, with the one that caused the stop included. The boot sector at 101
    // must go unreported even if the block holding it has already been read.
    const PartitionSearchReport report = SearchLostPartitions(disk, 10, 131071, sink, control);
    EXPECT_EQ(report.outcome, PartitionSearchReport::Outcome::Stopped);
    EXPECT_EQ(sink.found, std::vector<FoundPartition>{Found(FileSystemType::FAT16, 100, 40960)});
    EXPECT_EQ(report.examined, 91u);

    // A stop asked before the search begins examines nothing.
    Collect none;
    // The control still carries the stop requested during the first search, so it ends this one
    // before its first sector. A control must not be reused for a new search after a stop.
    EXPECT_EQ(SearchLostPartitions(disk, 0, 131071, none, control).examined, 0u);
    EXPECT_TRUE(none.found.empty());
}

// A sector that cannot be read costs that sector: the search records it and goes on, in the
// same block and after it.
TEST(LostPartitions, RecordsAndSkipsUnreadableSectors)
{
    auto disk = std::make_shared<SparseDisk>(64 << 20);
    disk->Put(2000, FatBoot(FileSystemType::FAT16, 40960, 0))
        .Put(2001, FatBoot(FileSystemType::FAT16, 1000, 0)) // in the bad sector
        .Put(2002, FatBoot(FileSystemType::FAT12, 2880, 0))
        .Put(9000, FatBoot(FileSystemType::FAT12, 1440, 0));
    test::FailingSource failing(disk);
    // Fails sector 2001 alone and the three sectors from 4000. The good boot sectors at 2000 and
    // 2002 on either side must still be found, so a failed block read cannot be dropped as a
    // whole.
    failing.Fail(2001).Fail(4000, 3);
    WorkerControl control;
    Collect sink;
    const PartitionSearchReport report = SearchLostPartitions(failing, 0, 10000, sink, control);
    EXPECT_EQ(report.outcome, PartitionSearchReport::Outcome::Complete);
    EXPECT_EQ(sink.found, (std::vector<FoundPartition>{Found(FileSystemType::FAT16, 2000, 40960),
                                                       Found(FileSystemType::FAT12, 2002, 2880),
                                                       Found(FileSystemType::FAT12, 9000, 1440)}));
    // Unreadable sectors do not count as examined: 10001 in the range less 1 and 3 leaves 9997.
    EXPECT_EQ(report.examined, 10001u - 4u);
    // Ranges are in bytes, and neighbouring bad sectors are joined, so four failed sectors make
    // two ranges.
    EXPECT_EQ(report.unreadable, (std::vector<ByteRange>{{2001 * 512, 512}, {4000 * 512, 3 * 512}}));
    EXPECT_EQ(report.unreadableBytes, 4u * 512);
    EXPECT_EQ(report.firstReadError, "Input/output error");
    // The summary gives the position of the first failure in bytes, 2001 * 512 = 1024512, while
    // the range searched is given in sectors.
    EXPECT_EQ(SearchSummary(report), "Search complete: 3 partitions found in sectors 0-10000 (9997 sectors examined); "
                                     "2 unreadable ranges (2048 bytes, first at byte 1024512: Input/output error)");
}

// Stop pressed while a failing block is read: no retry follows, and the block counts as not
// examined rather than as unreadable.
TEST(LostPartitions, AStopDuringAFailingReadEndsTheSearchThere)
{
    auto disk = std::make_shared<SparseDisk>(64 << 20);
    disk->Put(100, FatBoot(FileSystemType::FAT16, 40960, 0)).Put(3000, FatBoot(FileSystemType::FAT12, 2880, 0));
    test::FailingSource failing(disk);
    failing.Fail(4000);
    WorkerControl control;
    int readsAtStop = -1;
    failing.onRead = [&](std::uint64_t offset, std::size_t length) {
        if (readsAtStop < 0 && offset <= 4000 * 512 && 4000 * 512 - offset < length) {
            control.RequestStop();
            readsAtStop = failing.reads;
        }
    };
    Collect sink;
    const PartitionSearchReport report = SearchLostPartitions(failing, 0, 131071, sink, control);
    EXPECT_EQ(failing.reads, readsAtStop);
    EXPECT_EQ(report.outcome, PartitionSearchReport::Outcome::Stopped);
    EXPECT_EQ(sink.found, std::vector<FoundPartition>{Found(FileSystemType::FAT16, 100, 40960)});
    EXPECT_EQ(report.covered, 2048u); // the first block of 1 MiB
    EXPECT_FALSE(report.HasUnreadable());
}
