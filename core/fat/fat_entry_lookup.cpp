/*
 * Finds a scanned entry's slot again by comparing its recorded values with the parent folder's raw
 * data, then joins its long name from the slots before it. Find loads the folder into data_, which
 * LongNameBefore and Directory() then use, so an offset holds only until Find is called for
 * another parent.
 */
#include "fat/fat_entry_lookup.h"

#include "fat/fat32.h"
#include "fat/fat_dirent.h"
#include "fat/fat_layout.h"

namespace quendel {

using namespace fat::dirent;

void FatEntryLookup::ReadDirectory(std::uint32_t parent)
{
    if (directory_ == parent)
        return;
    // Set before the read, so an invalid parent is remembered too, with empty data in which
    // nothing matches.
    directory_ = parent;
    data_.clear();
    if (fat_.FATType() != TFAT32::FAT32 && parent == fat_.RootDirectorySector()) {
        // The integer division rounds down to whole sectors: 520 entries take 16,640 bytes, which
        // 512-byte sectors cut to 16,384.
        data_.resize(static_cast<std::size_t>(fat_.RootEntries()) * kSize / fat_.BytesPerSector() *
                     fat_.BytesPerSector());
        fat_.ReadVolume(fat_.RootDirectorySector() * fat_.BytesPerSector(), data_);
    } else if (fat_.IsValidCluster(parent)) {
        constexpr std::size_t kMaxDirectoryBytes = 65536 * kSize;
        const TFAT32::Chain chain = fat_.FollowChain(parent, kMaxDirectoryBytes / fat_.ClusterSize());
        data_ = fat_.ReadClusters(chain.clusters);
    }
}

std::optional<std::size_t> FatEntryLookup::Find(std::uint32_t parent, std::uint32_t first, FileTime modified,
                                                std::optional<std::uint32_t> size, bool deleted)
{
    ReadDirectory(parent);
    const ByteView directory(data_);
    // The first pass wants the same deleted state; the second drops that test, since a file listed
    // as deleted only through its folder still has a live slot.
    for (const bool sameState : {true, false}) {
        for (std::size_t at = 0; directory.Fits(at, kSize); at += kSize) {
            const ByteView slot = directory.Sub(at, kSize);
            const std::uint8_t attributes = slot.U8(kAttributes);
            if (slot.U8(kName) == kFreeSlot || attributes == kAttrLongName ||
                (sameState && (slot.U8(kName) == kDeletedMark) != deleted))
                continue;
            if (FirstCluster(slot) != first || FileTime::FromFat(slot.U16(kWriteDate), slot.U16(kWriteTime)) != modified)
                continue;
            const bool folder = (attributes & kAttrDirectory) != 0;
            if (size ? folder || slot.U32(kFileSize) != *size : !folder)
                continue;
            return at;
        }
    }
    return std::nullopt;
}

std::string FatEntryLookup::LongNameBefore(std::size_t offset) const
{
    const ByteView directory(data_);
    std::size_t start = offset;
    // Back over the slots; a live name's slot that stands first carries the "last part" mark.
    while (start >= kSize && directory.U8(start - kSize + kAttributes) == kAttrLongName &&
           directory.U8(start - kSize + kName) != kFreeSlot) {
        start -= kSize;
        // 0xE5 has the 0x40 bit set as well, so without the second test a deleted name would end
        // after one slot.
        if ((directory.U8(start + kName) & kLastLongSlot) != 0 && directory.U8(start + kName) != kDeletedMark)
            break;
    }
    std::string name;
    std::size_t at = start;
    if (start == offset || !LongName(directory, at, name) || at != offset)
        return "";
    return name;
}

} // namespace quendel
