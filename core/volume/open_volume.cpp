/*
 * Picks a volume's reader by the known file system or by its boot sector, and can look for exFAT's
 * backup boot sector instead. What RecognizeByBackup returns can be handed to OpenVolume as known.
 */
#include "volume/open_volume.h"

#include <array>
#include <string>

#include "exfat/exfat_boot.h"
#include "exfat/exfat_layout.h"
#include "exfat/exfat_volume_impl.h"
#include "fat/fat_volume.h"
#include "ntfs/ntfs_volume_impl.h"

namespace quendel {

Result<std::unique_ptr<Volume>> OpenVolume(std::shared_ptr<SectorSource> bytes, std::optional<FileSystemType> known)
{
    // A known type skips this read, so an unreadable boot sector does not end the open here.
    if (!known) {
        std::array<std::byte, kBootSectorSize> boot{};
        if (bytes->ReadExact(0, boot))
            known = RecognizeFileSystem(boot);
        if (!known)
            return Error{0, std::string(kNoValidFileSystem)};
    }
    switch (*known) {
    case FileSystemType::NTFS: return NtfsVolumeImpl::Open(std::move(bytes));
    case FileSystemType::FAT32:
    case FileSystemType::FAT16:
    case FileSystemType::FAT12: return FatVolume::Open(std::move(bytes), *known);
    case FileSystemType::exFAT: return ExfatVolumeImpl::Open(std::move(bytes));
    }
    return Error{0, std::string(kNoValidFileSystem)};
}

std::optional<FileSystemType> RecognizeByBackup(SectorSource& bytes)
{
    std::array<std::byte, kBootSectorSize> copy{};
    // The sector size is not known yet, and the backup's byte offset depends on it: 6144 for 512,
    // 49152 for 4096.
    for (const std::uint64_t sector : {512u, 1024u, 2048u, 4096u}) {
        if (!bytes.ReadExact(sector * exfat::boot::kBackupRegion, copy))
            continue;
        const Result<exfat::Geometry> geometry = exfat::ParseBootSector(ByteView(copy));
        // A copy at byte 24576 (2048 * 12) that states 512-byte sectors is refused.
        if (geometry && geometry->bytesPerSector == sector)
            return FileSystemType::exFAT;
    }
    return std::nullopt;
}

} // namespace quendel
