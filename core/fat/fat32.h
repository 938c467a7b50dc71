#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/sector_source.h"
#include "util/bytes.h"

namespace quendel {

// Reader of one FAT12, FAT16 or FAT32 volume: boot-sector geometry, FAT entries, clusters
// and cluster chains. Sector numbers given to it are volume-relative, in units of the
// volume's own bytes per sector. Every value taken from the volume is checked before use;
// a boot sector with impossible geometry is refused when the reader is created.
class TFAT32 {
public:
    enum FATKind : std::uint8_t { FAT12 = 0, FAT16 = 1, FAT32 = 2 };

    // Opens the volume whose boot sector lies at byte `startOffset` of the source. Returns
    // null with a message in error when the boot sector cannot be read or its geometry is
    // not that of a FAT volume.
    static std::unique_ptr<TFAT32> Create(std::shared_ptr<SectorSource> source, std::uint64_t startOffset,
                                          std::string& error);
    static std::unique_ptr<TFAT32> Create(const std::string& path, std::uint64_t startOffset, std::string& error);

    // Reads count sectors at a volume-relative sector. True on failure (fewer bytes arrived;
    // the missing bytes are zero).
    bool ReadSectors(std::uint32_t count, std::span<std::byte> buffer, std::uint64_t sector);

    // The entry of a cluster in the first FAT. An entry that cannot be read (outside the FAT
    // or unreadable) reads as an end-of-chain mark, which also counts as in use.
    std::uint32_t GetFATEntry(std::uint32_t cluster);

    // One cluster's bytes; failed is set when the cluster does not exist on the volume or
    // could not be read whole.
    std::vector<std::byte> ReadCluster(std::uint32_t cluster, bool& failed);

    // Every cluster of a chain, in order, stopping at an end mark, a free or reserved value,
    // a cluster outside the volume, a loop, a failed read, or maxBytes.
    std::vector<std::byte> ReadClusterChain(std::uint32_t firstCluster, std::size_t maxBytes = SIZE_MAX);

    // 1 (good) when every cluster a deleted entry would occupy, consecutively from its first
    // cluster, is free; 2 (bad) otherwise. A zero-length entry is good.
    std::uint8_t GetCondition(ByteView entry);

    // Whether a value read from the FAT ends a chain for this volume's type.
    bool IsEndOfChain(std::uint32_t value) const;

    FATKind FATType() const { return fatType_; }
    std::span<const std::byte, kBootSectorSize> BootSector() const { return bootSector_; }
    std::uint32_t BytesPerSector() const { return bytesPerSector_; }
    std::uint32_t SectorsPerCluster() const { return sectorsPerCluster_; }
    std::uint32_t ClusterSize() const { return bytesPerSector_ * sectorsPerCluster_; }
    std::uint32_t ReservedSectors() const { return reservedSectors_; }
    std::uint32_t NumberOfFATs() const { return numberOfFATs_; }
    std::uint32_t RootEntries() const { return rootEntries_; }
    std::uint32_t SectorsPerFAT() const { return sectorsPerFAT_; }
    std::uint32_t RootCluster() const { return rootCluster_; }
    std::uint32_t FirstFATSector() const { return reservedSectors_; }
    std::uint64_t RootDirectorySector() const { return rootDirectorySector_; }
    std::uint64_t FirstDataSector() const { return firstDataSector_; }
    std::uint64_t TotalSectors() const { return totalSectors_; }
    // Number of data clusters; valid cluster numbers run from 2 to MaxCluster().
    std::uint32_t ClusterCount() const { return clusterCount_; }
    std::uint32_t MaxCluster() const { return clusterCount_ + 1; }
    bool IsValidCluster(std::uint32_t cluster) const { return cluster >= 2 && cluster <= MaxCluster(); }
    std::uint64_t StartOffset() const { return startOffset_; }

private:
    TFAT32() = default;
    bool Decode(std::string& error);
    // A byte of the first FAT; false when it cannot be read.
    bool FATByte(std::uint64_t offset, std::uint8_t& value);
    const std::vector<std::byte>* FATChunk(std::size_t index);

    std::shared_ptr<SectorSource> source_;
    std::uint64_t startOffset_ = 0;
    std::array<std::byte, kBootSectorSize> bootSector_{};
    FATKind fatType_ = FAT12;
    std::uint32_t bytesPerSector_ = 0;
    std::uint32_t sectorsPerCluster_ = 0;
    std::uint32_t reservedSectors_ = 0;
    std::uint32_t numberOfFATs_ = 0;
    std::uint32_t rootEntries_ = 0;
    std::uint32_t sectorsPerFAT_ = 0;
    std::uint32_t rootCluster_ = 0;
    std::uint64_t rootDirectorySector_ = 0;
    std::uint64_t firstDataSector_ = 0;
    std::uint64_t totalSectors_ = 0;
    std::uint32_t clusterCount_ = 0;
    std::uint64_t fatBytes_ = 0;

    // The first FAT, read in large pieces on demand and kept (up to a bound).
    struct Chunk {
        std::vector<std::byte> bytes; // only the bytes that could be read
    };
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::deque<std::size_t> loadedChunks_;
};

} // namespace quendel
