// Writes the crafted seed inputs of every fuzz target with the image builders of the tests,
// one folder per target:
//
//   fuzz_seeds OUT_DIR    ->  OUT_DIR/fat_fuzz, OUT_DIR/ntfs_fuzz, OUT_DIR/exfat_fuzz, OUT_DIR/boot_fuzz,
//                             OUT_DIR/recover_fuzz, OUT_DIR/partition_fuzz
//
// Volumes are written without their trailing zero bytes: the readers take what a source
// lacks as unreadable zeros, and small inputs fuzz faster.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/support/exfat_image_builder.h"
#include "core/support/fat_image_builder.h"
#include "core/support/ntfs_image_builder.h"

using namespace quendel::test;

namespace {

namespace fs = std::filesystem;

bool Write(const fs::path& path, std::span<const std::byte> bytes, std::optional<std::uint8_t> mode = std::nullopt)
{
    std::ofstream out(path, std::ios::binary);
    if (mode)
        out.put(static_cast<char>(*mode));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The bytes up to the last 512-byte block that holds anything but zeros.
std::span<const std::byte> Trimmed(std::span<const std::byte> bytes)
{
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == std::byte{0})
        --end;
    return bytes.first(std::min(bytes.size(), (end + 511) / 512 * 512));
}

// ---- FAT

ShortEntry File(const char* name, std::uint32_t cluster, std::uint32_t size, bool deleted = false)
{
    return {.name = name,
            .attributes = kAttrArchive,
            .cluster = cluster,
            .size = size,
            .writeDate = FatDate(2024, 2, 29),
            .writeTime = FatTime(23, 59, 58),
            .creationDate = FatDate(1980, 1, 1),
            .creationTime = 0,
            .caseFlags = 0,
            .deleted = deleted};
}

ShortEntry Folder(const char* name, std::uint32_t cluster, bool deleted = false)
{
    return {.name = name, .attributes = kAttrDirectory, .cluster = cluster, .deleted = deleted};
}

// A volume with a bit of everything the walk meets: live and deleted files, long names, live
// and deleted folders, a folder that names its parent, a chained directory.
FatImage Populated(const FatGeometry& geometry)
{
    FatImage image(geometry);
    image.Chain({3, 4});
    image.SetFATEntry(9, image.EndOfChain());
    auto root = image.Root();
    root.Add(File("README  TXT", 3, 600))
        .Add(File("REPORT  DOC", 5, 100, true))
        .AddLong(u"Quarterly report \u00FC\U0001F600.docx", File("QUARTE~1DOC", 8, 1500, true))
        .Add(Folder("LIVE       ", 6))
        .AddLong(u"Deleted folder", Folder("DELETE~1   ", 7, true))
        .Add({.name = "\x05" "SCAPED TXT", .caseFlags = 0x18});
    image.Chain({6});
    image.Directory({6})
        .Dots(6, 0)
        .Add(File("INNER   TXT", 10, 10))
        .AddLong(u"gone.txt", File("GONE    TXT", 11, 1, true))
        .Add(Folder("BACK       ", 6));
    image.Directory({7}).Dots(7, 0).Add(File("ORPHAN  TXT", 12, 700)).Add(Folder("SUB        ", 13));
    image.Chain({13, 15});
    auto sub = image.Directory({13, 15});
    sub.Dots(13, 7);
    for (int i = 0; i < 20; ++i)
        sub.Add(File("MANY    TXT", 0, 0, i % 3 == 0));
    return image;
}

// Fewer clusters than Populated, for large clusters and sectors: a live file, a deleted file
// with a long name, a live folder holding a deleted file, a deleted folder.
FatImage Compact(const FatGeometry& geometry)
{
    FatImage image(geometry);
    image.Chain({3});
    image.Chain({4});
    image.Root()
        .Add(File("README  TXT", 3, 600))
        .AddLong(u"gone report.docx", File("GONE    DOC", 5, 3000, true))
        .Add(Folder("LIVE       ", 4))
        .AddLong(u"Deleted folder", Folder("DELETE~1   ", 6, true));
    image.Directory({4}).Dots(4, 0).AddLong(u"old.txt", File("OLD     TXT", 7, 10, true));
    image.Directory({6}).Dots(6, 0).Add(File("INNER   TXT", 7, 10));
    return image;
}

// Folders nested as deep as the volume's clusters allow, each holding a deleted file and the
// next folder; the deepest names the first again, a loop the walk must not follow.
FatImage Deep(const FatGeometry& geometry)
{
    FatImage image(geometry);
    constexpr std::uint32_t kFirst = 2;
    const std::uint32_t last = image.ClusterCount() + 1;
    image.Root().Add(Folder("LEVEL      ", kFirst));
    for (std::uint32_t cluster = kFirst; cluster <= last; ++cluster) {
        image.Chain({cluster});
        image.Directory({cluster})
            .Dots(cluster, cluster == kFirst ? 0 : cluster - 1)
            .Add(File("GONE    TXT", 0, 0, true))
            .Add(Folder("LEVEL      ", cluster == last ? kFirst : cluster + 1));
    }
    return image;
}

// A deleted file written around two older live files, one of them in a folder, and one whose
// clusters a newer file took: what the placement around older files reads.
FatImage Around(const FatGeometry& geometry)
{
    FatImage image(geometry);
    const std::uint16_t day = FatDate(2020, 1, 2);
    const auto stamped = [day](ShortEntry entry, int hour) {
        entry.creationDate = entry.writeDate = day;
        entry.creationTime = entry.writeTime = FatTime(hour, 0, 0);
        return entry;
    };
    image.Chain({20, 21});
    image.Chain({23});
    image.Chain({4});
    image.Chain({30});
    image.Root()
        .Add(stamped(File("OLDER   BIN", 20, 1024), 8))
        .Add(Folder("LIVE       ", 4))
        .AddLong(u"around.bin", stamped(File("AROUND  BIN", 18, 3000, true), 9))
        .Add(stamped(File("VICTIM  BIN", 28, 2000, true), 9))
        .Add(stamped(File("NEWER   BIN", 30, 100), 10));
    image.Directory({4}).Dots(4, 0).Add(stamped(File("INNER   BIN", 23, 500), 7));
    return image;
}

std::string KindName(FatKind kind)
{
    return kind == FatKind::Fat12 ? "fat12" : kind == FatKind::Fat16 ? "fat16" : "fat32";
}

bool FatSeeds(const fs::path& out)
{
    bool ok = true;
    for (const FatKind kind : {FatKind::Fat12, FatKind::Fat16, FatKind::Fat32}) {
        const std::string name = KindName(kind);
        ok &= Write(out / (name + "-empty"), Trimmed(FatImage(FatGeometry::Small(kind)).Bytes()));
        ok &= Write(out / (name + "-populated"), Trimmed(Populated(FatGeometry::Small(kind)).Bytes()));
        ok &= Write(out / (name + "-around"), Trimmed(Around(FatGeometry::Small(kind)).Bytes()));

        FatGeometry big = FatGeometry::Small(kind);
        big.sectorsPerCluster = 4;
        big.totalSectors = 256;
        ok &= Write(out / (name + "-2k-clusters"), Trimmed(Compact(big).Bytes()));
    }
    ok &= Write(out / "fat12-deep", Trimmed(Deep(FatGeometry::Small(FatKind::Fat12)).Bytes()));
    FatGeometry large = FatGeometry::Small(FatKind::Fat16);
    large.bytesPerSector = 4096;
    large.rootEntries = 128;
    ok &= Write(out / "fat16-4k-sectors", Trimmed(Compact(large).Bytes()));
    return ok;
}

// ---- NTFS (first byte even: records back to back; odd: a volume)

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A deleted base record whose data and second name live in records 1 and 2, and with records of
// 1024 bytes a named stream in record 1 (the base record of 512 has no room for its list entry).
Bytes Records(std::uint32_t size)
{
    const ListEntry all[] = {{ntfs_type::kData, 1}, {ntfs_type::kFileName, 2}, {ntfs_type::kData, 1, 0, 0, u"s"}};
    const std::span<const ListEntry> entries = std::span(all).first(size >= 1024 ? 3 : 2);
    const Extent runs[] = {{16, 256}, Hole(4), {32, 224}};
    Bytes out = RecordBuilder(size)
                    .Flags(0)
                    .StandardInformation(1, 2)
                    .FileName(u"LONGNA~1.TXT", NameSpace::Dos)
                    .FileName(u"long name.txt", NameSpace::Win32)
                    .AttributeList(entries)
                    .Image();
    Append(out, RecordBuilder(size).BaseRecord(0).NonResidentData(runs, 52 * 4096, 4096).ResidentData(Bytes(9), u"s").Image());
    Append(out, RecordBuilder(size).BaseRecord(0).AttributeList(entries.first(1)).FileName(u"x", NameSpace::Posix).Image());
    return out;
}

// 512-byte clusters and 512-byte records: a 12-record MFT in clusters 4..15, with live,
// deleted, resident, sparse and listed files, and named streams.
NtfsImage Volume(bool residentMFTBitmap)
{
    NtfsGeometry geometry;
    geometry.sectorsPerCluster = 1;
    geometry.totalSectors = 26;
    geometry.recordSizeCode = 0xF7;
    geometry.recordCount = 12;
    geometry.residentMFTBitmap = residentMFTBitmap;
    NtfsImage image(geometry);
    const std::uint64_t data = image.FirstDataCluster();
    const Extent two{2, data};
    const Extent holeAndOne[] = {Hole(1), {1, data + 3}};
    const ListEntry toEleven{ntfs_type::kData, 11};
    image.PutRecord(7,
                    image.NewRecord().Flags(0).StandardInformation(5, 6).FileName(u"deleted.bin").NonResidentData(
                        std::span(&two, 1), 1000, 512),
                    false);
    image.PutRecord(8,
                    image.NewRecord().Flags(0).FileName(u"resident.txt").ResidentData(Bytes(40, std::byte{'a'})).ResidentData(
                        Bytes(12, std::byte{'s'}), u"ADS"),
                    false);
    image.PutRecord(9,
                    image.NewRecord().Flags(0).FileName(u"sparse").ResidentData(Bytes(1)).NonResidentData(holeAndOne, 1024, 512,
                                                                                                           u"holes"),
                    false);
    image.PutRecord(10, image.NewRecord().Flags(kRecordDirectory).FileName(u"old folder"), false);
    image.PutRecord(11,
                    image.NewRecord().FileName(u"listed", NameSpace::Win32, 10).AttributeList(std::span(&toEleven, 1)).ResidentData(
                        Bytes(3)),
                    true);
    image.SetClusterUsed(data + 1, true);
    return image;
}

bool NtfsSeeds(const fs::path& out)
{
    bool ok = true;
    ok &= Write(out / "records-1024", Records(1024), 0);
    ok &= Write(out / "records-512", Records(512), 2);
    ok &= Write(out / "volume-resident-mft-bitmap", Volume(true).Data(), 1);
    ok &= Write(out / "volume-mft-bitmap-in-a-cluster", Volume(false).Data(), 1);
    return ok;
}

// ---- Boot sectors: the start of a volume, sound or with geometry at its limits

bool BootSeeds(const fs::path& out)
{
    bool ok = true;
    for (const FatKind kind : {FatKind::Fat12, FatKind::Fat16, FatKind::Fat32})
        ok &= Write(out / (KindName(kind) + "-populated"), Trimmed(Populated(FatGeometry::Small(kind)).Bytes()));

    // The starts of large volumes: boot sector, reserved sectors and the first FAT sector.
    // The builder writes the first FAT only; the boot sector then names the second.
    FatGeometry fat32 = FatGeometry::Small(FatKind::Fat32);
    fat32.sectorsPerCluster = 128; // 64 KiB clusters
    fat32.reservedSectors = 8;
    fat32.numberOfFATs = 1;
    fat32.sectorsPerFAT = 0x4000;
    fat32.totalSectors = 0xFFFFFFF0;
    FatImage fat32Start(fat32, 9 * 512);
    fat32Start.SetBootField(BootField::NumberOfFATs, 2);
    ok &= Write(out / "fat32-2tb-start", fat32Start.Bytes());

    FatGeometry fat16 = FatGeometry::Small(FatKind::Fat16);
    fat16.bytesPerSector = 4096;
    fat16.sectorsPerCluster = 16;
    fat16.numberOfFATs = 1;
    fat16.rootEntries = 512;
    fat16.sectorsPerFAT = 32;
    fat16.totalSectors = 0x100000;
    FatImage fat16Start(fat16, 2 * 4096);
    fat16Start.SetBootField(BootField::NumberOfFATs, 2);
    ok &= Write(out / "fat16-4k-sectors-start", fat16Start.Bytes());

    // A diskette whose boot sector names no file system.
    FatImage diskette(FatGeometry::Small(FatKind::Fat12));
    diskette.PutText(54, "        ");
    ok &= Write(out / "fat12-no-type-text", Trimmed(diskette.Bytes()));

    ok &= Write(out / "ntfs-volume", Volume(false).Data());
    NtfsImage bigClusters = Volume(true);
    bigClusters.SetBootField(NtfsBootField::SectorsPerCluster, 0xF4); // 2^12 sectors
    bigClusters.SetBootField(NtfsBootField::TotalSectors, 0x10000000);
    ok &= Write(out / "ntfs-coded-cluster-size", bigClusters.Data());

    NtfsGeometry clusterRecords;
    clusterRecords.sectorsPerCluster = 2;
    clusterRecords.recordSizeCode = 1; // one 1 KiB cluster per record
    clusterRecords.recordCount = 8;
    clusterRecords.totalSectors = 32;
    ok &= Write(out / "ntfs-cluster-records", NtfsImage(clusterRecords).Data());
    return ok;
}

// ---- Recovery (first byte even: a FAT volume; odd: an NTFS volume)

Bytes Text(std::string_view text) { return Bytes(reinterpret_cast<const std::byte*>(text.data()), reinterpret_cast<const std::byte*>(text.data() + text.size())); }

// Files whose data the recovery follows in every way it can: a live file over a chain that
// jumps back, a live file whose chain is shorter than its size, a live file whose chain loops,
// deleted files read as consecutive clusters (one of them running to the volume's end and
// past it), a deleted file claiming 1 MiB on a 32 KiB volume, and, when hugeClaim is set,
// one claiming 4 GiB; in a live folder and a deleted one, with broken (deleted) names.
FatImage Recoverable(FatKind kind, bool hugeClaim)
{
    FatImage image(FatGeometry::Small(kind));
    const std::uint32_t last = image.ClusterCount() + 1;
    for (std::uint32_t cluster = 3; cluster <= 23; ++cluster)
        image.WriteCluster(cluster, Text("cluster " + std::to_string(cluster)));
    image.Chain({8, 9, 5});
    image.Chain({10, 11});
    image.Chain({12, 13});
    image.SetFATEntry(13, 12);
    image.Chain({14});
    auto root = image.Root();
    root.AddLong(u"chained.txt", File("CHAINED TXT", 8, 1400))
        .Add(File("SHORT   BIN", 10, 5000))
        .Add(File("LOOP    BIN", 12, 3000))
        .Add(File("GONE    TXT", 6, 700, true))
        .AddLong(u"to the end.bin", File("TOTHEE~1BIN", last - 1, 4096, true))
        .Add(File("CLAIMS  BIN", 20, 1u << 20, true))
        .Add(Folder("LIVE       ", 14))
        .AddLong(u"Deleted folder", Folder("DELETE~1   ", 15, true));
    if (hugeClaim)
        root.Add(File("HUGE    BIN", 21, 0xFFFFFFFF, true));
    image.Directory({14}).Dots(14, 0).Add(File("INNER   TXT", 16, 100)).Add(File("OLD     TXT", 17, 900, true));
    image.Chain({16});
    image.Directory({15}).Dots(15, 0).Add(File("LOST    TXT", 18, 1000, true)).Add(Folder("SUB        ", 19, true));
    image.Directory({19}).Dots(19, 15).Add(File("DEEP    TXT", 22, 20, true));
    return image;
}

// The NTFS volume of the scan seeds with data in its clusters and, when claim is not zero, a
// deleted file of two clusters that claims 256 KiB and a sparse one (a hole of eight clusters,
// then one cluster) that claims `claim` bytes.
NtfsImage RecoverableNtfs(std::uint64_t claim)
{
    NtfsImage image = Volume(false);
    const std::uint64_t data = image.FirstDataCluster();
    for (std::uint64_t cluster = data; cluster < image.TotalClusters(); ++cluster)
        image.WriteCluster(cluster, Text("cluster " + std::to_string(cluster)));
    if (claim != 0) {
        const Extent two{2, data + 4};
        const Extent holeAndOne[] = {Hole(8), {1, data + 6}};
        image.PutRecord(10, image.NewRecord().Flags(0).FileName(u"claims.bin").NonResidentData(std::span(&two, 1), 256 << 10, 512),
                        false);
        image.PutRecord(11, image.NewRecord().Flags(0).FileName(u"sparse claims.bin").NonResidentData(holeAndOne, claim, 512),
                        false);
    }
    return image;
}

bool RecoverSeeds(const fs::path& out)
{
    bool ok = true;
    for (const FatKind kind : {FatKind::Fat12, FatKind::Fat16, FatKind::Fat32}) {
        ok &= Write(out / (KindName(kind) + "-populated"), Trimmed(Populated(FatGeometry::Small(kind)).Bytes()), 0);
        ok &= Write(out / (KindName(kind) + "-chains-and-claims"), Trimmed(Recoverable(kind, false).Bytes()), 0);
    }
    ok &= Write(out / "fat16-claims-4gib", Trimmed(Recoverable(FatKind::Fat16, true).Bytes()), 0);
    ok &= Write(out / "ntfs-volume", Volume(true).Data(), 1);
    ok &= Write(out / "ntfs-volume-with-data", RecoverableNtfs(0).Data(), 1);
    ok &= Write(out / "ntfs-claims", RecoverableNtfs(512 << 10).Data(), 1);
    ok &= Write(out / "ntfs-claims-1gib", RecoverableNtfs(1u << 30).Data(), 1);
    return ok;
}

// ---- Partition tables

// A disk of 128 sectors (64 KiB), so that every table lies inside what the target reads.
constexpr std::size_t kSeedDiskSectors = 128;

void Put32(std::vector<std::byte>& disk, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        disk[at + static_cast<std::size_t>(i)] = static_cast<std::byte>(value >> (8 * i));
}
void Put64(std::vector<std::byte>& disk, std::size_t at, std::uint64_t value)
{
    Put32(disk, at, static_cast<std::uint32_t>(value));
    Put32(disk, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// One entry of an MBR or of a logical partition's boot record at sector, and its signature.
void MbrEntry(std::vector<std::byte>& disk, std::size_t sector, int slot, std::uint8_t type, std::uint32_t start,
              std::uint32_t count)
{
    const std::size_t at = sector * 512 + 446 + static_cast<std::size_t>(slot) * 16;
    disk[at + 4] = static_cast<std::byte>(type);
    Put32(disk, at + 8, start);
    Put32(disk, at + 12, count);
    disk[sector * 512 + 510] = std::byte{0x55};
    disk[sector * 512 + 511] = std::byte{0xAA};
}

// A primary partition and an extended one holding three logical partitions; each boot record
// names the next by its place in the extended partition.
std::vector<std::byte> MbrDisk()
{
    std::vector<std::byte> disk(kSeedDiskSectors * 512);
    MbrEntry(disk, 0, 0, 0x06, 8, 16);
    MbrEntry(disk, 0, 1, 0x05, 32, 96);
    MbrEntry(disk, 32, 0, 0x07, 2, 10);
    MbrEntry(disk, 32, 1, 0x05, 32, 32);
    MbrEntry(disk, 64, 0, 0x0b, 2, 20);
    MbrEntry(disk, 64, 1, 0x05, 64, 32);
    MbrEntry(disk, 96, 0, 0x0c, 2, 10);
    return disk;
}

std::uint32_t Crc32(std::span<const std::byte> bytes)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::byte b : bytes) {
        crc ^= std::to_integer<std::uint32_t>(b);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A GPT with two partitions, its header checksums right, and its backup at the disk's end.
std::vector<std::byte> GptDisk()
{
    std::vector<std::byte> disk(kSeedDiskSectors * 512);
    MbrEntry(disk, 0, 0, 0xEE, 1, kSeedDiskSectors - 1);
    constexpr std::uint64_t kLast = kSeedDiskSectors - 1;
    constexpr std::uint32_t kEntries = 128;
    constexpr std::uint32_t kEntrySize = 128;
    const auto entries = [&](std::uint64_t lba) {
        const std::size_t at = lba * 512;
        for (int n = 0; n < 2; ++n) {
            const std::size_t entry = at + static_cast<std::size_t>(n) * kEntrySize;
            Put32(disk, entry, 0xEBD0A0A2); // Microsoft basic data
            Put32(disk, entry + 4, 0x4433B9E5);
            Put32(disk, entry + 8, 0xB668C087);
            Put32(disk, entry + 12, 0xC79926B7);
            Put32(disk, entry + 16, 0x1000 + static_cast<std::uint32_t>(n)); // its own identity
            Put64(disk, entry + 32, 40 + 30 * static_cast<std::uint64_t>(n));
            Put64(disk, entry + 40, 59 + 30 * static_cast<std::uint64_t>(n));
        }
        return Crc32(std::span(disk).subspan(at, kEntries * kEntrySize));
    };
    const auto header = [&](std::uint64_t lba, std::uint64_t alternate, std::uint64_t entriesLba) {
        const std::uint32_t entriesCrc = entries(entriesLba);
        const std::size_t at = lba * 512;
        std::memcpy(disk.data() + at, "EFI PART", 8);
        Put32(disk, at + 8, 0x00010000);
        Put32(disk, at + 12, 92);
        Put64(disk, at + 24, lba);
        Put64(disk, at + 32, alternate);
        Put64(disk, at + 40, 34);
        Put64(disk, at + 48, kLast - 33);
        Put32(disk, at + 56, 0x5eed);
        Put64(disk, at + 72, entriesLba);
        Put32(disk, at + 80, kEntries);
        Put32(disk, at + 84, kEntrySize);
        Put32(disk, at + 88, entriesCrc);
        Put32(disk, at + 16, Crc32(std::span(disk).subspan(at, 92)));
    };
    header(1, kLast, 2);
    header(kLast, 1, kLast - 32);
    return disk;
}

bool PartitionSeeds(const fs::path& out)
{
    bool ok = Write(out / "mbr-logical-partitions", MbrDisk());
    ok &= Write(out / "gpt", GptDisk());
    // The formats' signatures, for the recognition.
    for (const auto& [name, signature] : {std::pair<const char*, std::string_view>{"e01", {"EVF\x09\x0d\x0a\xff\x00", 8}},
                                          {"vhdx", "vhdxfile"},
                                          {"vmdk-descriptor", "# Disk DescriptorFile\n"},
                                          {"qcow2", "QFI\xfb"}})
        ok &= Write(out / name, std::as_bytes(std::span(signature.data(), signature.size())));
    return ok;
}

} // namespace

// ---- exFAT

// A volume of 512-byte clusters with a bit of everything the walk meets: live and deleted
// files and folders, long and non-Latin names, a chained file, a file whose valid length is
// shorter than its size, a live folder inside a deleted one.
ExfatImage ExfatPopulated(unsigned sectorShift = 9)
{
    ExfatImage image({.sectorShift = sectorShift, .clusterShift = 0, .clusterCount = 64});
    const std::uint32_t docs = image.Take(1);
    const std::uint32_t gone = image.Take(1, false);
    const std::uint32_t inner = image.Take(1, false);
    const std::uint32_t a = image.Take(3);
    const std::uint32_t b = image.Take(2, false);
    image.Chain({a, a + 2, a + 1});
    image.Root()
        .Add({.name = u"docs", .attributes = 0x10, .firstCluster = docs, .dataLength = 512})
        .Add({.name = u"gone", .attributes = 0x10, .firstCluster = gone, .dataLength = 512, .deleted = true})
        .Add({.name = u"chained.bin", .firstCluster = a, .dataLength = 1400, .noFatChain = false,
              .modified = ExfatStamp(2024, 2, 29, 23, 59, 58), .modified10ms = 199, .modifiedOffset = 0x80 | 4});
    image.Folder({docs})
        .Add({.name = u"Записка с очень длинным именем файла.txt", .firstCluster = b, .dataLength = 900,
              .validDataLength = 600, .deleted = true})
        .Add({.name = u"empty.txt"});
    image.Folder({gone}).Add({.name = u"inner", .attributes = 0x10, .firstCluster = inner, .dataLength = 512});
    image.Folder({inner}).Add({.name = u"note.txt", .firstCluster = b + 1, .dataLength = 10});
    return image;
}

bool ExfatSeeds(const fs::path& out)
{
    bool ok = Write(out / "exfat-populated", Trimmed(ExfatPopulated().Bytes()));
    ok &= Write(out / "exfat-4k-sectors", Trimmed(ExfatPopulated(12).Bytes()));
    ExfatImage backup = ExfatPopulated();
    backup.PutU8(300, 0x42); // the main boot region's checksum fails: the backup is read
    ok &= Write(out / "exfat-backup-region", Trimmed(backup.Bytes()));
    ok &= Write(out / "exfat-empty", Trimmed(ExfatImage({.clusterShift = 0, .clusterCount = 64}).Bytes()));
    return ok;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    bool ok = true;
    // carve_fuzz has no crafted seeds: its corpus is files made by tools (fuzz/README.md).
    for (const char* target :
         {"fat_fuzz", "ntfs_fuzz", "exfat_fuzz", "boot_fuzz", "recover_fuzz", "carve_fuzz", "partition_fuzz"})
        fs::create_directories(out / target);
    ok &= FatSeeds(out / "fat_fuzz");
    ok &= ExfatSeeds(out / "exfat_fuzz");
    ok &= Write(out / "boot_fuzz" / "exfat-start", ExfatPopulated().Bytes());
    ok &= Write(out / "recover_fuzz" / "exfat-populated", Trimmed(ExfatPopulated().Bytes()), 0);
    ok &= NtfsSeeds(out / "ntfs_fuzz");
    ok &= BootSeeds(out / "boot_fuzz");
    ok &= RecoverSeeds(out / "recover_fuzz");
    ok &= PartitionSeeds(out / "partition_fuzz");
    return ok ? 0 : 1;
}
