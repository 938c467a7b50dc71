#pragma once

// Crafted FAT12/16/32 volumes in memory, for tests and fuzz seeds.
//
// The builder keeps its own copy of the on-disk offsets (it does not use core/fat/fat_layout.h),
// so a wrong offset in the reader shows up as a failing test instead of agreeing with itself.
// It writes a sane volume from a FatGeometry; tests then spoil whatever they need with
// SetBootField, SetFATEntry, Put* or Truncate. Every write is bounds-checked and throws
// std::out_of_range when it would fall outside the image: a test that miscounts fails loudly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/sector_source.h"

namespace quendel::test {

enum class FatKind : std::uint8_t { Fat12, Fat16, Fat32 };

// What the boot sector says. The defaults of Small() describe a tiny, sound volume.
struct FatGeometry {
    FatKind kind = FatKind::Fat16;
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reservedSectors = 1;
    std::uint8_t numberOfFATs = 2;
    std::uint16_t rootEntries = 16; // FAT12/16; must fill whole sectors
    std::uint32_t sectorsPerFAT = 1;
    std::uint32_t totalSectors = 64;
    std::uint32_t rootCluster = 2; // FAT32
    std::string label = "NO NAME    ";

    // 64 sectors of 512 bytes, one sector per cluster, one FAT sector per FAT.
    static FatGeometry Small(FatKind kind);
};

// Boot-sector fields a test may overwrite with any value, sound or absurd.
enum class BootField : std::uint8_t {
    BytesPerSector,    // offset 11, 2 bytes
    SectorsPerCluster, // 13, 1
    ReservedSectors,   // 14, 2
    NumberOfFATs,      // 16, 1
    RootEntries,       // 17, 2
    TotalSectors16,    // 19, 2
    SectorsPerFAT16,   // 22, 2
    TotalSectors32,    // 32, 4
    SectorsPerFAT32,   // 36, 4
    RootCluster,       // 44, 4
};

using EntryBytes = std::array<std::byte, 32>;

// An 8.3 directory entry.
struct ShortEntry {
    std::string name;                // the 11 name bytes as stored, e.g. "README  TXT"; padded with blanks
    std::uint8_t attributes = 0x20;  // archive
    std::uint32_t cluster = 0;
    std::uint32_t size = 0;
    std::uint16_t writeDate = 0;
    std::uint16_t writeTime = 0;
    std::uint16_t creationDate = 0;
    std::uint16_t creationTime = 0;
    std::uint16_t accessDate = 0;
    std::uint8_t caseFlags = 0;      // byte 12
    bool deleted = false;            // first byte becomes 0xE5
};

constexpr std::uint8_t kAttrArchive = 0x20;
constexpr std::uint8_t kAttrDirectory = 0x10;

std::uint16_t FatDate(int year, int month, int day);
std::uint16_t FatTime(int hour, int minute, int second);

EntryBytes EncodeShortEntry(const ShortEntry& entry);
std::uint8_t ShortNameChecksum(std::string_view name11);
// The long-name slots of a name, in the order they stand on disk (last part first). The name
// ends with a zero unit and 0xFFFF fillers unless it fills its last slot exactly. Deleted
// slots get 0xE5 as their first byte, as a deleting system leaves them.
std::vector<EntryBytes> EncodeLongNameSlots(std::u16string_view name, std::uint8_t checksum, bool deleted = false);

class FatImage;

// Writes 32-byte slots one after another into a directory: the fixed FAT12/16 root or a list
// of clusters (in chain order; the FAT is not touched).
class DirectoryWriter {
public:
    DirectoryWriter& Add(const ShortEntry& entry);
    // Long-name slots for the name, then the 8.3 entry. The slots are deleted with the entry.
    DirectoryWriter& AddLong(std::u16string_view longName, const ShortEntry& entry);
    DirectoryWriter& AddRaw(const EntryBytes& slot);
    // "." (self) and ".." (parent; 0 for the root) as the first two slots.
    DirectoryWriter& Dots(std::uint32_t self, std::uint32_t parent);
    // Moves the cursor to a slot index (counted over the whole directory).
    DirectoryWriter& Seek(std::size_t slot);
    std::size_t NextSlot() const { return next_; }
    std::size_t Capacity() const;

private:
    friend class FatImage;
    struct Region {
        std::size_t offset;
        std::size_t length;
    };
    DirectoryWriter(FatImage& image, std::vector<Region> regions) : image_(image), regions_(std::move(regions)) {}

    FatImage& image_;
    std::vector<Region> regions_;
    std::size_t next_ = 0;
};

class FatImage {
public:
    // Writes the boot sector, FAT[0] and FAT[1] of every FAT, and the FAT32 root cluster's
    // end mark. imageBytes 0 means totalSectors × bytesPerSector.
    explicit FatImage(const FatGeometry& geometry, std::size_t imageBytes = 0);

    const FatGeometry& Geometry() const { return geometry_; }
    std::vector<std::byte>& Bytes() { return bytes_; }
    const std::vector<std::byte>& Bytes() const { return bytes_; }
    // A source over a copy of the bytes as they are now.
    std::shared_ptr<MemorySource> Source() const;

    // Layout as the geometry places it (byte offsets into the image).
    std::size_t FATOffset(unsigned copy = 0) const;
    std::size_t RootOffset() const; // FAT12/16 root; for FAT32 the root cluster's offset
    std::size_t DataOffset() const;
    std::size_t ClusterSize() const;
    std::size_t ClusterOffset(std::uint32_t cluster) const;
    std::uint32_t ClusterCount() const;

    void SetBootField(BootField field, std::uint32_t value);
    // Writes the entry into every FAT copy (12-bit entries packed two to three bytes).
    void SetFATEntry(std::uint32_t cluster, std::uint32_t value);
    // Links the clusters in order; the last gets the end-of-chain mark.
    void Chain(std::span<const std::uint32_t> clusters);
    void Chain(std::initializer_list<std::uint32_t> clusters) { Chain(std::span(clusters.begin(), clusters.size())); }
    std::uint32_t EndOfChain() const;

    DirectoryWriter Root();
    DirectoryWriter Directory(std::initializer_list<std::uint32_t> clusters);
    DirectoryWriter Directory(std::span<const std::uint32_t> clusters);

    // A cluster's contents: the bytes, then zeros up to the cluster's end.
    void WriteCluster(std::uint32_t cluster, std::span<const std::byte> data);
    void FillCluster(std::uint32_t cluster, std::byte value);

    void PutU8(std::size_t offset, std::uint8_t value);
    void PutU16(std::size_t offset, std::uint16_t value);
    void PutU32(std::size_t offset, std::uint32_t value);
    void PutBytes(std::size_t offset, std::span<const std::byte> data);
    void PutText(std::size_t offset, std::string_view text);
    // Cuts the image to its first `size` bytes (a truncated copy of a volume).
    void Truncate(std::size_t size);

private:
    void Check(std::size_t offset, std::size_t length) const;
    void WriteBootSector();

    FatGeometry geometry_;
    std::vector<std::byte> bytes_;
};

} // namespace quendel::test
