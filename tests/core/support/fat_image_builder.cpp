#include "core/support/fat_image_builder.h"

#include <algorithm>
#include <stdexcept>

namespace quendel::test {

namespace {

struct FieldPlace {
    std::size_t offset;
    std::size_t width;
};

FieldPlace Place(BootField field)
{
    switch (field) {
    case BootField::BytesPerSector: return {11, 2};
    case BootField::SectorsPerCluster: return {13, 1};
    case BootField::ReservedSectors: return {14, 2};
    case BootField::NumberOfFATs: return {16, 1};
    case BootField::RootEntries: return {17, 2};
    case BootField::TotalSectors16: return {19, 2};
    case BootField::SectorsPerFAT16: return {22, 2};
    case BootField::TotalSectors32: return {32, 4};
    case BootField::SectorsPerFAT32: return {36, 4};
    case BootField::RootCluster: return {44, 4};
    }
    throw std::invalid_argument("unknown boot field");
}

std::string Padded11(std::string_view name)
{
    if (name.size() > 11)
        throw std::invalid_argument("8.3 names have 11 bytes");
    std::string padded(name);
    padded.resize(11, ' ');
    return padded;
}

void Put16(EntryBytes& slot, std::size_t offset, std::uint16_t value)
{
    slot[offset] = static_cast<std::byte>(value & 0xFF);
    slot[offset + 1] = static_cast<std::byte>(value >> 8);
}

} // namespace

FatGeometry FatGeometry::Small(FatKind kind)
{
    FatGeometry geometry;
    geometry.kind = kind;
    if (kind == FatKind::Fat32) {
        geometry.reservedSectors = 4;
        geometry.rootEntries = 0;
    }
    return geometry;
}

std::uint16_t FatDate(int year, int month, int day)
{
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t FatTime(int hour, int minute, int second)
{
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

EntryBytes EncodeShortEntry(const ShortEntry& entry)
{
    EntryBytes slot{};
    const std::string name = Padded11(entry.name);
    for (std::size_t i = 0; i < 11; ++i)
        slot[i] = static_cast<std::byte>(name[i]);
    if (entry.deleted)
        slot[0] = std::byte{0xE5};
    slot[11] = static_cast<std::byte>(entry.attributes);
    slot[12] = static_cast<std::byte>(entry.caseFlags);
    Put16(slot, 14, entry.creationTime);
    Put16(slot, 16, entry.creationDate);
    Put16(slot, 18, entry.accessDate);
    Put16(slot, 20, static_cast<std::uint16_t>(entry.cluster >> 16));
    Put16(slot, 22, entry.writeTime);
    Put16(slot, 24, entry.writeDate);
    Put16(slot, 26, static_cast<std::uint16_t>(entry.cluster & 0xFFFF));
    Put16(slot, 28, static_cast<std::uint16_t>(entry.size & 0xFFFF));
    Put16(slot, 30, static_cast<std::uint16_t>(entry.size >> 16));
    return slot;
}

std::uint8_t ShortNameChecksum(std::string_view name11)
{
    std::uint8_t sum = 0;
    for (const char c : Padded11(name11))
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
    return sum;
}

std::vector<EntryBytes> EncodeLongNameSlots(std::u16string_view name, std::uint8_t checksum, bool deleted)
{
    static constexpr std::array<std::size_t, 13> kUnitOffsets = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const std::size_t count = std::max<std::size_t>(1, (name.size() + 12) / 13);
    std::vector<EntryBytes> slots(count);
    for (std::size_t part = 0; part < count; ++part) {
        EntryBytes& slot = slots[count - 1 - part]; // the last part stands first
        std::uint8_t sequence = static_cast<std::uint8_t>(part + 1);
        if (part + 1 == count)
            sequence |= 0x40;
        slot[0] = static_cast<std::byte>(deleted ? 0xE5 : sequence);
        slot[11] = std::byte{0x0F};
        slot[13] = static_cast<std::byte>(checksum);
        for (std::size_t k = 0; k < 13; ++k) {
            const std::size_t index = part * 13 + k;
            std::uint16_t unit = 0xFFFF;
            if (index < name.size())
                unit = name[index];
            else if (index == name.size())
                unit = 0;
            Put16(slot, kUnitOffsets[k], unit);
        }
    }
    return slots;
}

// DirectoryWriter

std::size_t DirectoryWriter::Capacity() const
{
    std::size_t bytes = 0;
    for (const Region& region : regions_)
        bytes += region.length;
    return bytes / 32;
}

DirectoryWriter& DirectoryWriter::Seek(std::size_t slot)
{
    next_ = slot;
    return *this;
}

DirectoryWriter& DirectoryWriter::AddRaw(const EntryBytes& slot)
{
    std::size_t at = next_ * 32;
    for (const Region& region : regions_) {
        if (at < region.length) {
            image_.PutBytes(region.offset + at, slot);
            ++next_;
            return *this;
        }
        at -= region.length;
    }
    throw std::out_of_range("directory is full");
}

DirectoryWriter& DirectoryWriter::Add(const ShortEntry& entry) { return AddRaw(EncodeShortEntry(entry)); }

DirectoryWriter& DirectoryWriter::AddLong(std::u16string_view longName, const ShortEntry& entry)
{
    for (const EntryBytes& slot : EncodeLongNameSlots(longName, ShortNameChecksum(entry.name), entry.deleted))
        AddRaw(slot);
    return Add(entry);
}

DirectoryWriter& DirectoryWriter::Dots(std::uint32_t self, std::uint32_t parent)
{
    Add({.name = ".", .attributes = kAttrDirectory, .cluster = self});
    return Add({.name = "..", .attributes = kAttrDirectory, .cluster = parent});
}

// FatImage

FatImage::FatImage(const FatGeometry& geometry, std::size_t imageBytes) : geometry_(geometry)
{
    if (geometry.bytesPerSector < 32 || geometry.sectorsPerCluster == 0 ||
        (geometry.rootEntries * 32u) % geometry.bytesPerSector != 0)
        throw std::invalid_argument("build a sound volume first, then spoil its fields");
    bytes_.resize(imageBytes != 0 ? imageBytes
                                  : static_cast<std::size_t>(geometry.totalSectors) * geometry.bytesPerSector);
    WriteBootSector();
    const std::uint32_t media = geometry.kind == FatKind::Fat12   ? 0xFF8
                                : geometry.kind == FatKind::Fat16 ? 0xFFF8
                                                                  : 0x0FFFFFF8;
    SetFATEntry(0, media);
    SetFATEntry(1, EndOfChain());
    if (geometry.kind == FatKind::Fat32)
        SetFATEntry(geometry.rootCluster, EndOfChain());
}

void FatImage::WriteBootSector()
{
    const FatGeometry& g = geometry_;
    PutBytes(0, std::array{std::byte{0xEB}, std::byte{0x3C}, std::byte{0x90}});
    PutText(3, "MSWIN4.1");
    SetBootField(BootField::BytesPerSector, g.bytesPerSector);
    SetBootField(BootField::SectorsPerCluster, g.sectorsPerCluster);
    SetBootField(BootField::ReservedSectors, g.reservedSectors);
    SetBootField(BootField::NumberOfFATs, g.numberOfFATs);
    SetBootField(BootField::RootEntries, g.kind == FatKind::Fat32 ? 0 : g.rootEntries);
    if (g.totalSectors <= 0xFFFF && g.kind != FatKind::Fat32)
        SetBootField(BootField::TotalSectors16, g.totalSectors);
    else
        SetBootField(BootField::TotalSectors32, g.totalSectors);
    PutU8(21, 0xF8); // media descriptor
    const std::string label = g.label.substr(0, 11) + std::string(11 - std::min<std::size_t>(11, g.label.size()), ' ');
    if (g.kind == FatKind::Fat32) {
        SetBootField(BootField::SectorsPerFAT32, g.sectorsPerFAT);
        SetBootField(BootField::RootCluster, g.rootCluster);
        PutU16(48, 1); // FSInfo sector
        PutU8(64, 0x80);
        PutU8(66, 0x29);
        PutU32(67, 0x12345678);
        PutText(71, label);
        PutText(82, "FAT32   ");
    } else {
        SetBootField(BootField::SectorsPerFAT16, g.sectorsPerFAT);
        PutU8(36, 0x80);
        PutU8(38, 0x29);
        PutU32(39, 0x12345678);
        PutText(43, label);
        PutText(54, g.kind == FatKind::Fat16 ? "FAT16   " : "FAT12   ");
    }
    if (bytes_.size() >= 512) {
        PutU8(510, 0x55);
        PutU8(511, 0xAA);
    }
}

std::shared_ptr<MemorySource> FatImage::Source() const { return std::make_shared<MemorySource>(bytes_); }

std::size_t FatImage::FATOffset(unsigned copy) const
{
    const FatGeometry& g = geometry_;
    return (static_cast<std::size_t>(g.reservedSectors) + static_cast<std::size_t>(copy) * g.sectorsPerFAT) *
           g.bytesPerSector;
}

std::size_t FatImage::RootOffset() const
{
    if (geometry_.kind == FatKind::Fat32)
        return ClusterOffset(geometry_.rootCluster);
    return FATOffset(geometry_.numberOfFATs);
}

std::size_t FatImage::DataOffset() const
{
    if (geometry_.kind == FatKind::Fat32)
        return FATOffset(geometry_.numberOfFATs);
    return RootOffset() + geometry_.rootEntries * std::size_t{32};
}

std::size_t FatImage::ClusterSize() const
{
    return static_cast<std::size_t>(geometry_.bytesPerSector) * geometry_.sectorsPerCluster;
}

std::size_t FatImage::ClusterOffset(std::uint32_t cluster) const
{
    if (cluster < 2)
        throw std::out_of_range("clusters start at 2");
    return DataOffset() + (cluster - 2) * ClusterSize();
}

std::uint32_t FatImage::ClusterCount() const
{
    const std::size_t dataBytes = static_cast<std::size_t>(geometry_.totalSectors) * geometry_.bytesPerSector;
    return static_cast<std::uint32_t>((dataBytes - DataOffset()) / ClusterSize());
}

void FatImage::SetBootField(BootField field, std::uint32_t value)
{
    const FieldPlace place = Place(field);
    if (place.width == 1)
        PutU8(place.offset, static_cast<std::uint8_t>(value));
    else if (place.width == 2)
        PutU16(place.offset, static_cast<std::uint16_t>(value));
    else
        PutU32(place.offset, value);
}

std::uint32_t FatImage::EndOfChain() const
{
    switch (geometry_.kind) {
    case FatKind::Fat12: return 0xFFF;
    case FatKind::Fat16: return 0xFFFF;
    case FatKind::Fat32: return 0x0FFFFFFF;
    }
    return 0;
}

void FatImage::SetFATEntry(std::uint32_t cluster, std::uint32_t value)
{
    for (unsigned copy = 0; copy < geometry_.numberOfFATs; ++copy) {
        const std::size_t fat = FATOffset(copy);
        switch (geometry_.kind) {
        case FatKind::Fat12: {
            // Two entries share three bytes: the even one takes the low 12 bits of the pair.
            const std::size_t at = fat + cluster * std::size_t{3} / 2;
            Check(at, 2);
            std::uint16_t word = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes_[at]) |
                                                            static_cast<std::uint8_t>(bytes_[at + 1]) << 8);
            if (cluster % 2 == 0)
                word = static_cast<std::uint16_t>((word & 0xF000) | (value & 0xFFF));
            else
                word = static_cast<std::uint16_t>((word & 0x000F) | ((value & 0xFFF) << 4));
            PutU16(at, word);
            break;
        }
        case FatKind::Fat16: PutU16(fat + cluster * std::size_t{2}, static_cast<std::uint16_t>(value)); break;
        case FatKind::Fat32: PutU32(fat + cluster * std::size_t{4}, value); break;
        }
    }
}

void FatImage::Chain(std::span<const std::uint32_t> clusters)
{
    for (std::size_t i = 0; i < clusters.size(); ++i)
        SetFATEntry(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : EndOfChain());
}

DirectoryWriter FatImage::Root()
{
    if (geometry_.kind == FatKind::Fat32)
        return Directory({geometry_.rootCluster});
    return DirectoryWriter(*this, {{RootOffset(), geometry_.rootEntries * std::size_t{32}}});
}

DirectoryWriter FatImage::Directory(std::initializer_list<std::uint32_t> clusters)
{
    return Directory(std::span(clusters.begin(), clusters.size()));
}

DirectoryWriter FatImage::Directory(std::span<const std::uint32_t> clusters)
{
    std::vector<DirectoryWriter::Region> regions;
    for (const std::uint32_t cluster : clusters)
        regions.push_back({ClusterOffset(cluster), ClusterSize()});
    return DirectoryWriter(*this, std::move(regions));
}

void FatImage::WriteCluster(std::uint32_t cluster, std::span<const std::byte> data)
{
    if (data.size() > ClusterSize())
        throw std::out_of_range("more data than a cluster holds");
    const std::size_t at = ClusterOffset(cluster);
    Check(at, ClusterSize());
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), ClusterSize(), std::byte{0});
    PutBytes(at, data);
}

void FatImage::FillCluster(std::uint32_t cluster, std::byte value)
{
    const std::size_t at = ClusterOffset(cluster);
    Check(at, ClusterSize());
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), ClusterSize(), value);
}

void FatImage::Check(std::size_t offset, std::size_t length) const
{
    if (offset > bytes_.size() || length > bytes_.size() - offset)
        throw std::out_of_range("write outside the image");
}

void FatImage::PutU8(std::size_t offset, std::uint8_t value)
{
    Check(offset, 1);
    bytes_[offset] = static_cast<std::byte>(value);
}

void FatImage::PutU16(std::size_t offset, std::uint16_t value)
{
    Check(offset, 2);
    for (std::size_t i = 0; i < 2; ++i)
        bytes_[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

void FatImage::PutU32(std::size_t offset, std::uint32_t value)
{
    Check(offset, 4);
    for (std::size_t i = 0; i < 4; ++i)
        bytes_[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

void FatImage::PutBytes(std::size_t offset, std::span<const std::byte> data)
{
    Check(offset, data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void FatImage::PutText(std::size_t offset, std::string_view text)
{
    PutBytes(offset, std::as_bytes(std::span(text.data(), text.size())));
}

void FatImage::Truncate(std::size_t size)
{
    if (size < bytes_.size())
        bytes_.resize(size);
}

} // namespace quendel::test
