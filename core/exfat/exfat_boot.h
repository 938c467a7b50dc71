#pragma once

#include <cstdint>

#include "util/bytes.h"
#include "util/result.h"

namespace quendel::exfat {

// The geometry an exFAT boot sector gives, every field checked against the others. Sectors are
// volume-relative, in the volume's own sector size.
struct Geometry {
    std::uint32_t bytesPerSector = 512;
    std::uint32_t sectorsPerCluster = 1;
    std::uint64_t volumeSectors = 0;
    std::uint32_t fatOffset = 0;        // the first FAT's first sector
    std::uint32_t fatLength = 0;        // sectors of one FAT
    std::uint32_t clusterHeapOffset = 0;
    std::uint32_t clusterCount = 0;     // clusters 2 .. clusterCount + 1
    std::uint32_t rootCluster = 0;
    std::uint32_t serialNumber = 0;
    std::uint16_t volumeFlags = 0;
    std::uint8_t numberOfFats = 1;

    std::uint64_t ClusterBytes() const { return std::uint64_t{bytesPerSector} * sectorsPerCluster; }
    std::uint64_t VolumeBytes() const { return volumeSectors * bytesPerSector; }
    // Whether the number names a cluster of the heap.
    bool IsCluster(std::uint64_t cluster) const
    {
        return cluster >= 2 && cluster - 2 < clusterCount;
    }
    // The byte of the volume where a cluster of the heap starts; the cluster must be one.
    std::uint64_t ClusterOffset(std::uint32_t cluster) const
    {
        return (std::uint64_t{clusterHeapOffset} + std::uint64_t{cluster - 2} * sectorsPerCluster) * bytesPerSector;
    }
    // The FAT in use: the second one of a TexFAT volume whose flags say so.
    std::uint32_t ActiveFatOffset() const;
};

// Whether the sector names exFAT ("EXFAT   " at byte 3), before any field is checked.
bool HasExfatName(ByteView sector);

// Reads and checks the boot sector (its first 512 bytes suffice). The error text says which
// field is wrong.
Result<Geometry> ParseBootSector(ByteView sector);

// The checksum of a boot region's first eleven sectors (the volume flags and the percentage
// in use left out, as they change while the volume is mounted).
std::uint32_t BootRegionChecksum(ByteView elevenSectors, std::uint32_t bytesPerSector);

// Whether a whole boot region (twelve sectors) carries the checksum of its first eleven in
// every word of its twelfth.
bool BootRegionChecksumMatches(ByteView region, std::uint32_t bytesPerSector);

} // namespace quendel::exfat
