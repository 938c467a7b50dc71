#pragma once

// Crafted exFAT volumes in memory, for tests and fuzz seeds.
//
// Like the FAT builder it keeps its own copy of the on-disk offsets (not core/exfat's layout),
// so a wrong offset in the reader fails a test instead of agreeing with itself. It lays out a
// sound volume: the main and backup boot regions with their checksums, one FAT, the allocation
// bitmap in cluster 2, the up-case table in cluster 3 and the root folder in cluster 4. Tests
// add folders and files, then spoil whatever they need. Writes outside the image throw.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/sector_source.h"

namespace quendel::test {

struct ExfatGeometry {
    unsigned sectorShift = 9;  // 512-byte sectors
    unsigned clusterShift = 3; // 4 KiB clusters
    std::uint32_t clusterCount = 64;
    std::u16string label = u"CARD";
};

using ExfatEntry = std::array<std::byte, 32>;

// A time stamp as exFAT packs it: a FAT date in the high half and a FAT time in the low one.
std::uint32_t ExfatStamp(int year, int month, int day, int hour, int minute, int second);

// What a file's entry set says.
struct ExfatFile {
    std::u16string name;
    std::uint16_t attributes = 0x20; // archive; 0x10 a folder
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t validDataLength = ~std::uint64_t{0}; // the data length when left so
    bool noFatChain = true;
    bool deleted = false;
    std::uint32_t created = 0, modified = 0, accessed = 0;
    std::uint8_t created10ms = 0, modified10ms = 0;
    std::uint8_t createdOffset = 0, modifiedOffset = 0, accessedOffset = 0; // bit 7: valid
};

// The set's entries (file, stream extension, names) with its checksum; deleted sets have the
// in-use bit of every entry cleared.
std::vector<ExfatEntry> EncodeExfatEntrySet(const ExfatFile& file);

class ExfatImage;

// Writes 32-byte entries one after another into a folder's clusters (given in order). Writers of
// the same folder go on where the last one stopped.
class ExfatFolderWriter {
public:
    ExfatFolderWriter& Add(const ExfatFile& file);
    ExfatFolderWriter& AddRaw(const ExfatEntry& entry);
    std::size_t NextEntry() const { return next_; }
    // The byte of the image where an entry of the folder lies.
    std::size_t EntryOffset(std::size_t index) const;

private:
    friend class ExfatImage;
    ExfatFolderWriter(ExfatImage& image, std::vector<std::uint32_t> clusters, std::size_t& next)
        : image_(image), clusters_(std::move(clusters)), next_(next)
    {
    }

    ExfatImage& image_;
    std::vector<std::uint32_t> clusters_;
    std::size_t& next_;
};

class ExfatImage {
public:
    static constexpr std::uint32_t kBitmapCluster = 2;
    static constexpr std::uint32_t kUpcaseCluster = 3;
    static constexpr std::uint32_t kRootCluster = 4;

    explicit ExfatImage(const ExfatGeometry& geometry = {});

    std::vector<std::byte>& Bytes() { return bytes_; }
    std::shared_ptr<MemorySource> Source() const;

    std::size_t SectorSize() const { return std::size_t{1} << geometry_.sectorShift; }
    std::size_t ClusterSize() const { return SectorSize() << geometry_.clusterShift; }
    std::size_t ClusterOffset(std::uint32_t cluster) const;
    std::size_t FatOffset() const;

    // Boot sector fields by offset; the main region's checksum is made anew after each, the
    // backup region is left as it was unless asked.
    void SetBootU8(std::size_t offset, std::uint8_t value);
    void SetBootU32(std::size_t offset, std::uint32_t value);
    void SetBootU64(std::size_t offset, std::uint64_t value);
    // Copies the main boot region over the backup one.
    void CopyBootRegionToBackup();

    void SetFatEntry(std::uint32_t cluster, std::uint32_t value);
    // Links the clusters in order; the last gets the end-of-chain mark.
    void Chain(std::initializer_list<std::uint32_t> clusters);
    void SetAllocated(std::uint32_t cluster, bool allocated);
    bool Allocated(std::uint32_t cluster) const;

    // Clusters after the last one handed out, marked in the bitmap when `allocate` is set.
    std::uint32_t Take(std::uint32_t count, bool allocate = true);

    ExfatFolderWriter Root();
    ExfatFolderWriter Folder(std::initializer_list<std::uint32_t> clusters);

    // A file's bytes into consecutive clusters from first (zeros up to the last one's end).
    void WriteData(std::uint32_t first, std::span<const std::byte> data);

    void PutU8(std::size_t offset, std::uint8_t value);
    void PutU16(std::size_t offset, std::uint16_t value);
    void PutU32(std::size_t offset, std::uint32_t value);
    void PutBytes(std::size_t offset, std::span<const std::byte> data);

private:
    void Check(std::size_t offset, std::size_t length) const;
    void SealMainRegion();

    ExfatGeometry geometry_;
    std::vector<std::byte> bytes_;
    std::uint32_t nextFree_ = kRootCluster + 1;
    std::map<std::uint32_t, std::size_t> nextEntry_; // by a folder's first cluster
};

} // namespace quendel::test
