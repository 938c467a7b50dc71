/*
 * Turns a raw boot sector into a Geometry whose fields agree with each other, and computes the
 * checksum kept with a boot region. ParseBootSector stops at the first failed test, and the order
 * matters: the shifts are bounded before they are used, and the heap offset before it is
 * subtracted. It does not look at the checksum; a caller that wants it compared passes the whole
 * region to BootRegionChecksumMatches, with the sector size.
 */
#include "exfat/exfat_boot.h"

#include <algorithm>
#include <string_view>

#include "exfat/exfat_layout.h"

namespace quendel::exfat {

namespace {

Error Refused(std::string text)
{
    return Error{0, "Not an exFAT boot sector: " + std::move(text)};
}

} // namespace

std::uint32_t Geometry::ActiveFatOffset() const
{
    // The second FAT follows the first directly: offset 128 and length 64 put it at sector 192.
    // With one FAT the flag is ignored, as there is no second to point to.
    if (numberOfFats == 2 && (volumeFlags & boot::kVolumeFlagActiveFat) != 0)
        return fatOffset + fatLength;
    return fatOffset;
}

bool HasExfatName(ByteView sector)
{
    static constexpr std::string_view kName = "EXFAT   ";
    if (!sector.Fits(boot::kFileSystemName, kName.size()))
        return false;
    for (std::size_t i = 0; i < kName.size(); ++i)
        if (sector.U8(boot::kFileSystemName + i) != static_cast<std::uint8_t>(kName[i]))
            return false;
    return true;
}

Result<Geometry> ParseBootSector(ByteView sector)
{
    if (sector.size() < 512)
        return Refused("the sector is short");
    if (!HasExfatName(sector))
        return Refused("no \"EXFAT\" name");
    if (sector.U16(boot::kSignature) != 0xAA55)
        return Refused("no 55 AA signature");
    // A FAT boot sector keeps its parameter block where exFAT keeps zeros.
    for (std::size_t i = 0; i < boot::kMustBeZeroLength; ++i)
        if (sector.U8(boot::kMustBeZero + i) != 0)
            return Refused("bytes 11-63 are not zero");

    Geometry g;
    const unsigned sectorShift = sector.U8(boot::kBytesPerSectorShift);
    const unsigned clusterShift = sector.U8(boot::kSectorsPerClusterShift);
    if (sectorShift < 9 || sectorShift > 12)
        return Refused("bytes per sector out of range");
    // Sector and cluster shift together may reach 25, a cluster of 32 MiB; with 512-byte sectors
    // (shift 9) that allows 16. The test above keeps the subtraction from wrapping.
    if (clusterShift > 25 - sectorShift)
        return Refused("cluster size out of range");
    g.bytesPerSector = 1u << sectorShift;
    g.sectorsPerCluster = 1u << clusterShift;
    g.volumeSectors = sector.U64(boot::kVolumeLength);
    g.fatOffset = sector.U32(boot::kFatOffset);
    g.fatLength = sector.U32(boot::kFatLength);
    g.clusterHeapOffset = sector.U32(boot::kClusterHeapOffset);
    g.clusterCount = sector.U32(boot::kClusterCount);
    g.rootCluster = sector.U32(boot::kRootCluster);
    g.serialNumber = sector.U32(boot::kSerialNumber);
    g.volumeFlags = sector.U16(boot::kVolumeFlags);
    g.numberOfFats = sector.U8(boot::kNumberOfFats);

    if (g.numberOfFats != 1 && g.numberOfFats != 2)
        return Refused("the number of FATs is not 1 or 2");
    // The volume cannot end inside its own boot regions; the largest volume has 2^64 - 1
    // sectors, which the byte count must still hold.
    if (g.volumeSectors < 2 * boot::kRegionSectors || g.volumeSectors > (~std::uint64_t{0} >> sectorShift))
        return Refused("volume length out of range");
    if (g.fatOffset < 2 * boot::kRegionSectors)
        return Refused("the FAT overlaps the boot regions");
    if (g.fatLength == 0)
        return Refused("the FAT has no sectors");
    // Widened to 64 bits, as two FATs of a large length would overflow 32 bits and slip past the
    // next test.
    const std::uint64_t fatsEnd = std::uint64_t{g.fatOffset} + std::uint64_t{g.fatLength} * g.numberOfFats;
    if (g.clusterHeapOffset < fatsEnd)
        return Refused("the cluster heap overlaps the FAT");
    if (g.clusterHeapOffset >= g.volumeSectors)
        return Refused("the cluster heap lies past the volume's end");
    // The highest cluster number is the count plus 1, so this limit ends at 0xFFFFFFF6, just below
    // the FAT's bad-cluster mark 0xFFFFFFF7.
    if (g.clusterCount == 0 || g.clusterCount > 0xFFFFFFF5u)
        return Refused("cluster count out of range");
    // A partial cluster at the end does not count: 1005 sectors, a heap at 200 and 8 sectors per
    // cluster leave 805 sectors, so 100 clusters.
    if (g.clusterCount > (g.volumeSectors - g.clusterHeapOffset) >> clusterShift)
        return Refused("more clusters than the volume holds");
    // Every cluster has a 4-byte FAT entry, from entry 2 on.
    if ((std::uint64_t{g.clusterCount} + 2) * 4 > std::uint64_t{g.fatLength} * g.bytesPerSector)
        return Refused("the FAT is too short for its clusters");
    if (!g.IsCluster(g.rootCluster))
        return Refused("the root folder's cluster is not on the volume");
    return g;
}

std::uint32_t BootRegionChecksum(ByteView elevenSectors, std::uint32_t bytesPerSector)
{
    const std::size_t length = std::min<std::size_t>(elevenSectors.size(),
                                                     std::size_t{bytesPerSector} * boot::kChecksummedSectors);
    std::uint32_t checksum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (i == boot::kVolumeFlags || i == boot::kVolumeFlags + 1 || i == boot::kPercentInUse)
            continue;
        // Rotates right by one bit, then adds the byte modulo 2^32: from 3, the byte 0x10 gives
        // 0x80000011.
        checksum = ((checksum & 1) != 0 ? 0x80000000u : 0u) + (checksum >> 1) + elevenSectors.U8(i);
    }
    return checksum;
}

bool BootRegionChecksumMatches(ByteView region, std::uint32_t bytesPerSector)
{
    const std::size_t checksumStart = std::size_t{bytesPerSector} * boot::kChecksumSector;
    // The view must reach the end of the checksum sector, which also means that the sum below
    // covers all the sectors before it.
    if (!region.Fits(checksumStart, bytesPerSector))
        return false;
    const std::uint32_t checksum = BootRegionChecksum(region, bytesPerSector);
    for (std::size_t i = 0; i < bytesPerSector; i += 4)
        if (region.U32(checksumStart + i) != checksum)
            return false;
    return true;
}

} // namespace quendel::exfat
