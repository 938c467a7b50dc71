/*
 * Encodes exFAT directory entry sets and lays out a small volume in one byte vector. The
 * ExfatImage constructor fixes the layout, seals the boot region and copies it to the backup, then
 * fills the FAT, bitmap, up-case table and the root's first entries. The heap offset must be in
 * the boot sector before any cluster is written, because ClusterOffset reads it back from there.
 * Folder writers put encoded entries at a cursor the image keeps per folder, so writers of one
 * folder share it.
 */
#include "core/support/exfat_image_builder.h"

#include <algorithm>
#include <stdexcept>

namespace quendel::test {

namespace {

void Put16(ExfatEntry& entry, std::size_t offset, std::uint16_t value)
{
    entry[offset] = static_cast<std::byte>(value & 0xFF);
    entry[offset + 1] = static_cast<std::byte>(value >> 8);
}

void Put32(ExfatEntry& entry, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        entry[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

void Put64(ExfatEntry& entry, std::size_t offset, std::uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i)
        entry[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

// Folds ASCII letters alone: 'a' (0x61) becomes 0x41. The name hash and the written table both use
// it, so hashing a name through the table gives the stored value.
std::uint16_t Upcase(char16_t unit)
{
    return unit >= u'a' && unit <= u'z' ? static_cast<std::uint16_t>(unit - 32) : static_cast<std::uint16_t>(unit);
}

// The up-case table the builder writes: identity but for a-z, in the compressed form (0xFFFF
// and a count stand for that many characters mapped to themselves).
std::vector<std::uint16_t> UpcaseTable()
{
    std::vector<std::uint16_t> table{0xFFFF, 'a'};
    for (char16_t c = u'a'; c <= u'z'; ++c)
        table.push_back(Upcase(c));
    table.push_back(0xFFFF);
    // 0x10000 - 0x7B - 1 = 65412 characters, 0x7B to 0xFFFE. The unit after it maps 0xFFFF to
    // itself, which makes 31 units or 62 bytes in all.
    table.push_back(static_cast<std::uint16_t>(0x10000 - ('z' + 1) - 1));
    table.push_back(0xFFFF);
    return table;
}

} // namespace

std::uint32_t ExfatStamp(int year, int month, int day, int hour, int minute, int second)
{
    // 2024-03-15 12:30:45 packs as 44, 3, 15, 12, 30 and 22, giving 0x586F63D6; halving drops the
    // odd second. Parts are not range-checked, and one too large spills into its neighbour's bits.
    return static_cast<std::uint32_t>(year - 1980) << 25 | static_cast<std::uint32_t>(month) << 21 |
           static_cast<std::uint32_t>(day) << 16 | static_cast<std::uint32_t>(hour) << 11 |
           static_cast<std::uint32_t>(minute) << 5 | static_cast<std::uint32_t>(second / 2);
}

// The checksum is computed once all other fields and the names are in, because it covers them.
// Clusters and lengths are stored as given, without comparing them.
std::vector<ExfatEntry> EncodeExfatEntrySet(const ExfatFile& file)
{
    if (file.name.empty() || file.name.size() > 255)
        throw std::invalid_argument("exFAT names have 1 to 255 units");
    // Rounds up at 15 units an entry: 15 units take 1 entry, 16 take 2, 255 take 17.
    const std::size_t nameEntries = (file.name.size() + 14) / 15;
    std::vector<ExfatEntry> set(2 + nameEntries);

    ExfatEntry& primary = set[0];
    primary[0] = std::byte{0x85};
    primary[1] = static_cast<std::byte>(set.size() - 1);
    Put16(primary, 4, file.attributes);
    Put32(primary, 8, file.created);
    Put32(primary, 12, file.modified);
    Put32(primary, 16, file.accessed);
    primary[20] = static_cast<std::byte>(file.created10ms);
    primary[21] = static_cast<std::byte>(file.modified10ms);
    primary[22] = static_cast<std::byte>(file.createdOffset);
    primary[23] = static_cast<std::byte>(file.modifiedOffset);
    primary[24] = static_cast<std::byte>(file.accessedOffset);

    ExfatEntry& stream = set[1];
    stream[0] = std::byte{0xC0};
    // 0x01 says clusters can be allocated; 0x02 says they are contiguous and the FAT is not to be
    // followed.
    stream[1] = static_cast<std::byte>(0x01 | (file.noFatChain ? 0x02 : 0x00));
    stream[3] = static_cast<std::byte>(file.name.size());
    std::uint16_t hash = 0;
    for (const char16_t unit : file.name) {
        const std::uint16_t upper = Upcase(unit);
        // Rotates the 16-bit hash right by one and adds the byte, low byte first. For "a" the
        // bytes 0x41 and 0x00 give 0x0041, then 0x8020.
        for (const std::uint8_t byte : {static_cast<std::uint8_t>(upper & 0xFF), static_cast<std::uint8_t>(upper >> 8)})
            hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + byte);
    }
    Put16(stream, 4, hash);
    // All ones stands for "same as the data length", which leaves 0 usable as a real valid length.
    Put64(stream, 8, file.validDataLength == ~std::uint64_t{0} ? file.dataLength : file.validDataLength);
    Put32(stream, 20, file.firstCluster);
    Put64(stream, 24, file.dataLength);

    for (std::size_t e = 0; e < nameEntries; ++e) {
        ExfatEntry& name = set[2 + e];
        name[0] = std::byte{0xC1};
        for (std::size_t u = 0; u < 15 && e * 15 + u < file.name.size(); ++u)
            Put16(name, 2 + 2 * u, static_cast<std::uint16_t>(file.name[e * 15 + u]));
    }

    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < set.size() * 32; ++i) {
        // These two bytes hold the checksum itself. The index runs over the whole set, so bytes 2
        // and 3 of the later entries are summed.
        if (i == 2 || i == 3)
            continue;
        const auto byte = static_cast<std::uint8_t>(set[i / 32][i % 32]);
        checksum = static_cast<std::uint16_t>(((checksum & 1) ? 0x8000 : 0) + (checksum >> 1) + byte);
    }
    Put16(primary, 2, checksum);
    // Comes after the checksum, so a deleted set keeps the sum of its live form: 0x85 turns into
    // 0x05, 0xC0 into 0x40, 0xC1 into 0x41.
    if (file.deleted)
        for (ExfatEntry& entry : set)
            entry[0] = static_cast<std::byte>(static_cast<std::uint8_t>(entry[0]) & 0x7F);
    return set;
}

// An invalid name throws before anything is written. If the folder fills up midway, the entries
// already written stay and the cursor stays after them.
ExfatFolderWriter& ExfatFolderWriter::Add(const ExfatFile& file)
{
    for (const ExfatEntry& entry : EncodeExfatEntrySet(file))
        AddRaw(entry);
    return *this;
}

ExfatFolderWriter& ExfatFolderWriter::AddRaw(const ExfatEntry& entry)
{
    image_.PutBytes(EntryOffset(next_), entry);
    ++next_;
    return *this;
}

// Goes by the cluster list given to the writer, not by the FAT. With 4 KiB clusters 128 entries
// fit each, so entry 130 lies at byte 64 of the second cluster.
std::size_t ExfatFolderWriter::EntryOffset(std::size_t index) const
{
    const std::size_t perCluster = image_.ClusterSize() / 32;
    if (index / perCluster >= clusters_.size())
        throw std::out_of_range("the folder's clusters are full");
    return image_.ClusterOffset(clusters_[index / perCluster]) + (index % perCluster) * 32;
}

ExfatImage::ExfatImage(const ExfatGeometry& geometry) : geometry_(geometry)
{
    if (geometry.clusterCount < 8)
        throw std::invalid_argument("the builder needs at least 8 clusters");
    const std::size_t sectorsPerCluster = std::size_t{1} << geometry.clusterShift;
    const std::size_t fatSectors = ((geometry.clusterCount + 2) * 4 + SectorSize() - 1) / SectorSize();
    // The two boot regions take 2 × 12 sectors. The heap start is rounded up to whole clusters: 24
    // + 1 sectors become 32 at 8 sectors per cluster.
    const std::size_t heap = (24 + fatSectors + sectorsPerCluster - 1) / sectorsPerCluster * sectorsPerCluster;
    bytes_.assign((heap + geometry.clusterCount * sectorsPerCluster) * SectorSize(), std::byte{0});

    // Boot sector fields, as offsets of the format.
    const std::size_t s = 0;
    bytes_[s + 0] = std::byte{0xEB};
    bytes_[s + 1] = std::byte{0x76};
    bytes_[s + 2] = std::byte{0x90};
    for (std::size_t i = 0; i < 8; ++i)
        bytes_[s + 3 + i] = static_cast<std::byte>("EXFAT   "[i]);
    SetBootU64(72, bytes_.size() / SectorSize());
    SetBootU32(80, 24);
    SetBootU32(84, static_cast<std::uint32_t>(fatSectors));
    SetBootU32(88, static_cast<std::uint32_t>(heap));
    SetBootU32(92, geometry.clusterCount);
    SetBootU32(96, kRootCluster);
    SetBootU32(100, 0x1234ABCD);
    SetBootU8(104, 0x00);
    SetBootU8(105, 0x01);
    SetBootU8(108, static_cast<std::uint8_t>(geometry.sectorShift));
    SetBootU8(109, static_cast<std::uint8_t>(geometry.clusterShift));
    SetBootU8(110, 1);
    SetBootU8(111, 0x80);
    PutU16(510, 0xAA55);
    // The extended boot sectors end in their own signature.
    for (std::size_t sector = 1; sector <= 8; ++sector)
        PutU32(sector * SectorSize() + SectorSize() - 4, 0xAA550000);
    // Needed although the SetBoot calls seal too: the signatures went in through PutU16 and
    // PutU32, which do not. The copy follows so that the backup gets the final checksum.
    SealMainRegion();
    CopyBootRegionToBackup();

    SetFatEntry(0, 0xFFFFFFF8);
    SetFatEntry(1, 0xFFFFFFFF);
    // Bitmap, table and root take one cluster each, so each chain ends at once. One 4 KiB bitmap
    // cluster covers 32768 clusters.
    for (const std::uint32_t cluster : {kBitmapCluster, kUpcaseCluster, kRootCluster}) {
        SetFatEntry(cluster, 0xFFFFFFFF);
        SetAllocated(cluster, true);
    }

    const std::vector<std::uint16_t> table = UpcaseTable();
    std::uint32_t tableChecksum = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        PutU16(ClusterOffset(kUpcaseCluster) + 2 * i, table[i]);
        for (const std::uint8_t byte : {static_cast<std::uint8_t>(table[i] & 0xFF), static_cast<std::uint8_t>(table[i] >> 8)})
            tableChecksum = ((tableChecksum & 1) ? 0x80000000u : 0u) + (tableChecksum >> 1) + byte;
    }

    // The root's first entries: label, bitmap, up-case table.
    ExfatFolderWriter root = Root();
    ExfatEntry label{};
    label[0] = std::byte{0x83};
    label[1] = static_cast<std::byte>(geometry.label.size());
    for (std::size_t i = 0; i < geometry.label.size() && i < 11; ++i)
        Put16(label, 2 + 2 * i, static_cast<std::uint16_t>(geometry.label[i]));
    root.AddRaw(label);
    ExfatEntry bitmap{};
    bitmap[0] = std::byte{0x81};
    Put32(bitmap, 20, kBitmapCluster);
    Put64(bitmap, 24, (geometry.clusterCount + 7) / 8);
    root.AddRaw(bitmap);
    ExfatEntry upcase{};
    upcase[0] = std::byte{0x82};
    Put32(upcase, 4, tableChecksum);
    Put32(upcase, 20, kUpcaseCluster);
    Put64(upcase, 24, table.size() * 2);
    root.AddRaw(upcase);
}

std::shared_ptr<MemorySource> ExfatImage::Source() const { return std::make_shared<MemorySource>(bytes_); }

std::size_t ExfatImage::FatOffset() const { return 24 * SectorSize(); }

std::size_t ExfatImage::ClusterOffset(std::uint32_t cluster) const
{
    if (cluster < 2 || cluster - 2 >= geometry_.clusterCount)
        throw std::out_of_range("no such cluster");
    // Read from the boot sector rather than geometry_, so changing field 88 moves later cluster
    // writes with it. FatOffset, in contrast, is fixed at sector 24.
    const std::size_t heap = static_cast<std::uint32_t>(bytes_[88]) | static_cast<std::uint32_t>(bytes_[89]) << 8 |
                             static_cast<std::uint32_t>(bytes_[90]) << 16 | static_cast<std::uint32_t>(bytes_[91]) << 24;
    return heap * SectorSize() + std::size_t{cluster - 2} * ClusterSize();
}

void ExfatImage::SetBootU8(std::size_t offset, std::uint8_t value)
{
    PutU8(offset, value);
    SealMainRegion();
}

void ExfatImage::SetBootU32(std::size_t offset, std::uint32_t value)
{
    PutU32(offset, value);
    SealMainRegion();
}

void ExfatImage::SetBootU64(std::size_t offset, std::uint64_t value)
{
    PutU32(offset, static_cast<std::uint32_t>(value));
    PutU32(offset + 4, static_cast<std::uint32_t>(value >> 32));
    SealMainRegion();
}

// Sums the first 11 sectors and fills the twelfth with copies of the result. That sector is
// outside the sum, so sealing again gives the same value.
void ExfatImage::SealMainRegion()
{
    std::uint32_t checksum = 0;
    for (std::size_t i = 0; i < 11 * SectorSize(); ++i) {
        // Volume flags and percent in use, which the format leaves out so that they can change
        // without a new checksum.
        if (i == 106 || i == 107 || i == 112)
            continue;
        checksum = ((checksum & 1) ? 0x80000000u : 0u) + (checksum >> 1) + static_cast<std::uint8_t>(bytes_[i]);
    }
    for (std::size_t i = 0; i < SectorSize(); i += 4)
        PutU32(11 * SectorSize() + i, checksum);
}

void ExfatImage::CopyBootRegionToBackup()
{
    std::copy_n(bytes_.begin(), 12 * SectorSize(), bytes_.begin() + static_cast<std::ptrdiff_t>(12 * SectorSize()));
}

void ExfatImage::SetFatEntry(std::uint32_t cluster, std::uint32_t value) { PutU32(FatOffset() + 4 * std::size_t{cluster}, value); }

// {5, 6, 9} sets entry 5 to 6, 6 to 9 and 9 to the end mark. An empty list writes nothing, and the
// bitmap is not touched.
void ExfatImage::Chain(std::initializer_list<std::uint32_t> clusters)
{
    const auto* it = clusters.begin();
    for (; it != clusters.end(); ++it)
        SetFatEntry(*it, it + 1 == clusters.end() ? 0xFFFFFFFF : *(it + 1));
}

// Bit 0 stands for cluster 2: cluster 13 has index 11, so byte 1, bit 3.
void ExfatImage::SetAllocated(std::uint32_t cluster, bool allocated)
{
    const std::size_t at = ClusterOffset(kBitmapCluster) + (cluster - 2) / 8;
    Check(at, 1);
    const auto bit = static_cast<std::uint8_t>(1u << ((cluster - 2) % 8));
    auto byte = static_cast<std::uint8_t>(bytes_[at]);
    byte = allocated ? (byte | bit) : (byte & ~bit);
    bytes_[at] = static_cast<std::byte>(byte);
}

bool ExfatImage::Allocated(std::uint32_t cluster) const
{
    const std::size_t at = ClusterOffset(kBitmapCluster) + (cluster - 2) / 8;
    return (static_cast<std::uint8_t>(bytes_.at(at)) >> ((cluster - 2) % 8) & 1) != 0;
}

// Hands out rising numbers from 5 without looking at the bitmap, so clusters marked by hand are
// not skipped. No FAT entries are written.
std::uint32_t ExfatImage::Take(std::uint32_t count, bool allocate)
{
    const std::uint32_t first = nextFree_;
    // Compares with what is left, so a huge count cannot overflow a sum. With 64 clusters, 66 - 5
    // = 61 are left at first.
    if (count > geometry_.clusterCount + 2 - first)
        throw std::out_of_range("the volume is full");
    nextFree_ += count;
    if (allocate)
        for (std::uint32_t c = first; c < nextFree_; ++c)
            SetAllocated(c, true);
    return first;
}

ExfatFolderWriter ExfatImage::Root() { return Folder({kRootCluster}); }

ExfatFolderWriter ExfatImage::Folder(std::initializer_list<std::uint32_t> clusters)
{
    if (clusters.size() == 0)
        throw std::invalid_argument("a folder has at least one cluster");
    // A new key starts at 0. std::map does not move its values on insertion, so references held by
    // older writers stay valid; the image must outlive them. Root() and Folder({4, 5}) share a
    // cursor, as both have key 4.
    return ExfatFolderWriter(*this, std::vector<std::uint32_t>(clusters), nextEntry_[*clusters.begin()]);
}

// One contiguous write. Bytes after the data are left as they were, so zeros there come from the
// fresh image.
void ExfatImage::WriteData(std::uint32_t first, std::span<const std::byte> data)
{
    PutBytes(ClusterOffset(first), data);
}

void ExfatImage::PutU8(std::size_t offset, std::uint8_t value)
{
    Check(offset, 1);
    bytes_[offset] = static_cast<std::byte>(value);
}

void ExfatImage::PutU16(std::size_t offset, std::uint16_t value)
{
    Check(offset, 2);
    bytes_[offset] = static_cast<std::byte>(value & 0xFF);
    bytes_[offset + 1] = static_cast<std::byte>(value >> 8);
}

void ExfatImage::PutU32(std::size_t offset, std::uint32_t value)
{
    Check(offset, 4);
    for (std::size_t i = 0; i < 4; ++i)
        bytes_[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

void ExfatImage::PutBytes(std::size_t offset, std::span<const std::byte> data)
{
    Check(offset, data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void ExfatImage::Check(std::size_t offset, std::size_t length) const
{
    // Subtracting avoids the overflow that offset + length could have. A zero length at the very
    // end passes.
    if (offset > bytes_.size() || length > bytes_.size() - offset)
        throw std::out_of_range("write outside the exFAT image");
}

} // namespace quendel::test
