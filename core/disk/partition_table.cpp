#include "disk/partition_table.h"

#include <algorithm>
#include <array>
#include <blkid/blkid.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

#include "disk/image_source.h"
#include "disk/sector_source.h"
#include "results/size_text.h"
#include "util/bytes.h"

namespace quendel {

namespace {

// The GPT partition types a FAT or NTFS volume, or what sits beside one, is usually found in.
struct GptTypeName {
    const char* uuid; // lower case, as libblkid gives it
    const char* name;
};
constexpr GptTypeName kGptTypeNames[] = {
    {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI System"},
    {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "Microsoft basic data"},
    {"e3c9e316-0b5c-4db8-817d-f92df00215ae", "Microsoft reserved"},
    {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", "Windows recovery environment"},
    {"0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux filesystem"},
    {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Linux swap"},
    {"e6d6d379-f507-44c2-a23c-238f2a3df928", "Linux LVM"},
    {"a19d880f-05fc-4d3b-a006-743f0f84911e", "Linux RAID"},
    {"21686148-6449-6e6f-744e-656564454649", "BIOS boot"},
};

std::string TypeText(blkid_partition partition, bool gpt)
{
    if (!gpt) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(blkid_partition_get_type(partition)) & 0xFF);
        return text;
    }
    const char* uuid = blkid_partition_get_type_string(partition);
    if (uuid == nullptr)
        return {};
    std::string lower(uuid);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const GptTypeName& known : kGptTypeNames)
        if (lower == known.uuid)
            return known.name;
    return lower;
}

constexpr std::size_t kSector = 512;
constexpr char kGptSignature[] = "EFI PART";
constexpr std::size_t kGptAlternateLba = 32; // in the header: the sector of its backup copy
constexpr std::size_t kGptEntriesLba = 72;   // the first sector of its partition entries
constexpr std::size_t kGptEntryCount = 80;
constexpr std::size_t kGptEntrySize = 84;
constexpr std::size_t kMbrEntries = 446;     // four entries of 16 bytes
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::uint64_t kFirstTableSectors = 34;
constexpr std::uint64_t kMaxGptEntrySectors = 2048; // 1 MiB of entries; a real GPT holds 16 KiB
constexpr std::size_t kMaxLogicalPartitions = 1024;

bool IsExtendedType(unsigned type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A sparse file in memory as long as the source, holding the source's bytes in the sectors
// that can hold a partition table and zeros elsewhere: what libblkid reads of an image it
// cannot open itself. -1 with the system's message when it cannot be made.
int CopyOfTables(SectorSource& source, std::string& error)
{
    Descriptor copy;
    copy.fd = ::memfd_create("quendel-partition-tables", MFD_CLOEXEC);
    if (copy.fd < 0 || ::ftruncate(copy.fd, static_cast<off_t>(source.Size())) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    std::vector<std::byte> buffer;
    for (const auto& [first, count] : TableSectors(source)) {
        buffer.assign(static_cast<std::size_t>(count * kSector), std::byte{0});
        // What cannot be read stays zero, as a table that is not there.
        const std::size_t arrived = source.ReadAt(first * kSector, buffer).bytes;
        std::size_t written = 0;
        while (written < arrived) {
            const ssize_t n = ::pwrite(copy.fd, buffer.data() + written, arrived - written,
                                       static_cast<off_t>(first * kSector + written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = std::strerror(n < 0 ? errno : EIO);
                return -1;
            }
            written += static_cast<std::size_t>(n);
        }
    }
    const int fd = copy.fd;
    copy.fd = -1;
    return fd;
}

bool HasGptHeader(std::span<const std::byte> start)
{
    return start.size() >= 2 * kSector && std::memcmp(start.data() + kSector, kGptSignature, sizeof kGptSignature - 1) == 0;
}

// Why libblkid read no table from a source whose start shows a GPT (start: its first 8 KiB,
// or what of them it holds).
std::string GptDamage(std::span<const std::byte> start, std::uint64_t size)
{
    if (!HasGptHeader(start)) {
        constexpr std::size_t kLargeSector = 4096;
        if (start.size() >= 2 * kLargeSector &&
            std::memcmp(start.data() + kLargeSector, kGptSignature, sizeof kGptSignature - 1) == 0)
            return "its GPT header lies at byte 4096, where a disk of 4096-byte sectors keeps it, and an image file is "
                   "read in sectors of 512 bytes";
        return "its protective MBR is followed by no GPT header";
    }
    const std::uint64_t alternate = ByteView(start).U64(kSector + kGptAlternateLba);
    if (alternate >= size / kSector)
        return "its header puts its backup copy at sector " + std::to_string(alternate) + ", past the end of the " +
               std::to_string(size) + " bytes the source holds (an image cut short?)";
    return "neither its header nor the backup copy at the disk's end checks";
}

} // namespace

PartitionTable FindPartitionTable(std::span<const std::byte> start)
{
    if (HasGptHeader(start))
        return PartitionTable::Gpt;
    if (start.size() < kSector || start[510] != std::byte{0x55} || start[511] != std::byte{0xAA})
        return PartitionTable::None;
    bool used = false;
    bool protective = false;
    for (std::size_t entry = 446; entry < 510; entry += 16) {
        const auto status = std::to_integer<unsigned>(start[entry]);
        const auto type = std::to_integer<unsigned>(start[entry + 4]);
        if (status != 0x00 && status != 0x80)
            return PartitionTable::None; // boot code, not a table
        used = used || type != 0;
        protective = protective || type == 0xEE;
    }
    if (!used)
        return PartitionTable::None;
    return protective ? PartitionTable::Gpt : PartitionTable::Mbr;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> TableSectors(SectorSource& source)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    const std::uint64_t sectors = source.Size() / kSector;
    const auto add = [&](std::uint64_t first, std::uint64_t count) {
        if (first >= sectors || count == 0)
            return;
        ranges.emplace_back(first, std::min(count, sectors - first));
    };
    add(0, kFirstTableSectors);
    std::array<std::byte, kSector> sector{};
    // A GPT header's entries, and where its backup copy lies.
    const auto gptHeader = [&](std::uint64_t at, std::uint64_t* alternate) {
        if (at >= sectors || !source.ReadExact(at * kSector, sector) ||
            std::memcmp(sector.data(), kGptSignature, sizeof kGptSignature - 1) != 0)
            return;
        const ByteView header(sector);
        const std::uint64_t entries = header.U64(kGptEntriesLba);
        const std::uint64_t bytes = std::uint64_t{header.U32(kGptEntryCount)} * header.U32(kGptEntrySize);
        add(entries, std::min<std::uint64_t>((bytes + kSector - 1) / kSector, kMaxGptEntrySectors));
        if (alternate != nullptr)
            *alternate = header.U64(kGptAlternateLba);
    };
    std::uint64_t alternate = 0;
    gptHeader(1, &alternate);
    if (alternate > 1) {
        add(alternate, 1);
        gptHeader(alternate, nullptr);
    }
    if (sectors > 1) {
        add(sectors - 1, 1);
        gptHeader(sectors - 1, nullptr);
    }
    // The chains of logical partitions: each boot record names the next by its place in the
    // extended partition that the MBR lists.
    if (!source.ReadExact(0, sector) || sector[510] != std::byte{0x55} || sector[511] != std::byte{0xAA})
        return ranges;
    const std::array<std::byte, kSector> mbr = sector;
    std::set<std::uint64_t> visited;
    for (std::size_t entry = kMbrEntries; entry < kMbrEntries + 4 * kMbrEntrySize; entry += kMbrEntrySize) {
        if (!IsExtendedType(std::to_integer<unsigned>(mbr[entry + 4])))
            continue;
        const std::uint64_t start = ByteView(mbr).U32(entry + 8);
        std::uint64_t next = start;
        while (next != 0 && visited.size() < kMaxLogicalPartitions && visited.insert(next).second) {
            add(next, 1);
            if (!source.ReadExact(next * kSector, sector) || sector[510] != std::byte{0x55} ||
                sector[511] != std::byte{0xAA})
                break;
            std::uint64_t link = 0;
            for (std::size_t e = kMbrEntries; e < kMbrEntries + 4 * kMbrEntrySize; e += kMbrEntrySize) {
                const std::uint32_t relative = ByteView(sector).U32(e + 8);
                if (IsExtendedType(std::to_integer<unsigned>(sector[e + 4])) && relative != 0) {
                    link = start + relative;
                    break;
                }
            }
            next = link;
        }
    }
    return ranges;
}

bool ListPartitions(const std::string& path, DiskPartitions& result, std::string& error)
{
    result = DiskPartitions{};
    Result<std::unique_ptr<SectorSource>> source = OpenSource(path);
    if (!source) {
        error = source.error().text;
        return false;
    }
    return ListPartitions(**source, result, error);
}

bool ListPartitions(SectorSource& source, DiskPartitions& result, std::string& error)
{
    result = DiskPartitions{};
    result.sourceSize = source.Size();
    // libblkid reads through a descriptor from its start: a file's or a device's own
    // (read-only), else a copy of the sectors that can hold a table.
    int descriptor = -1;
    Descriptor copy;
    if (auto* file = dynamic_cast<FileSource*>(&source)) {
        descriptor = file->Descriptor();
    } else {
        copy.fd = CopyOfTables(source, error);
        if (copy.fd < 0)
            return false;
        descriptor = copy.fd;
    }
    std::unique_ptr<blkid_struct_probe, void (*)(blkid_probe)> probe(blkid_new_probe(), blkid_free_probe);
    if (!probe || blkid_probe_set_device(probe.get(), descriptor, 0, 0) != 0) {
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    // Only the two tables the program's users meet: the other probers (Atari, BSD labels...)
    // take random bytes for a table too readily.
    char dos[] = "dos";
    char gpt[] = "gpt";
    char* only[] = {dos, gpt, nullptr};
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_filter_partitions_type(probe.get(), BLKID_FLTR_ONLYIN, only);
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    const blkid_parttable table = list != nullptr ? blkid_partlist_get_table(list) : nullptr;
    if (table == nullptr) {
        // No table libblkid can read; where the first sectors show a GPT, it is a damaged one.
        std::array<std::byte, 8192> start{};
        const std::size_t held = source.ReadAt(0, start).bytes;
        if (FindPartitionTable(std::span(start).first(held)) == PartitionTable::Gpt)
            result.damage = GptDamage(std::span(start).first(held), result.sourceSize);
        return true;
    }
    const char* tableType = blkid_parttable_get_type(table);
    result.table = tableType != nullptr ? tableType : "";
    const bool isGpt = result.table == "gpt";

    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        const blkid_partition partition = blkid_partlist_get_partition(list, i);
        if (partition == nullptr || blkid_partition_is_extended(partition) != 0)
            continue;
        const blkid_loff_t start = blkid_partition_get_start(partition);
        const blkid_loff_t size = blkid_partition_get_size(partition);
        if (start < 0 || size <= 0)
            continue;
        DiskPartition entry;
        entry.number = blkid_partition_get_partno(partition);
        entry.start = static_cast<std::uint64_t>(start) * 512; // libblkid counts 512-byte sectors
        entry.length = static_cast<std::uint64_t>(size) * 512;
        entry.type = TypeText(partition, isGpt);
        entry.logical = blkid_partition_is_logical(partition) != 0;
        std::array<std::byte, kBootSectorSize> boot{};
        if (source.ReadExact(entry.start, boot))
            entry.fileSystem = RecognizeFileSystem(boot);
        result.partitions.push_back(std::move(entry));
    }
    std::sort(result.partitions.begin(), result.partitions.end(),
              [](const DiskPartition& a, const DiskPartition& b) { return a.number < b.number; });
    return true;
}

const DiskPartition* FindPartition(const DiskPartitions& list, int number)
{
    for (const DiskPartition& partition : list.partitions)
        if (partition.number == number)
            return &partition;
    return nullptr;
}

std::string PartitionLine(const DiskPartition& partition)
{
    char head[64];
    std::snprintf(head, sizeof head, "%3d  start %llu  ", partition.number,
                  static_cast<unsigned long long>(partition.start));
    std::string line = head + FormatSize(static_cast<std::int64_t>(partition.length)) + "  type " + partition.type;
    line += "  ";
    line += partition.fileSystem ? std::string(FileSystemName(*partition.fileSystem)) : std::string("no FAT or NTFS");
    return line;
}

} // namespace quendel
