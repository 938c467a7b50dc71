#include "volume/open_volume.h"

#include <array>
#include <string>

#include "fat/fat_volume.h"
#include "ntfs/ntfs_volume_impl.h"

namespace quendel {

Result<std::unique_ptr<Volume>> OpenVolume(std::shared_ptr<SectorSource> bytes, std::optional<FileSystemType> known)
{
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
    }
    return Error{0, std::string(kNoValidFileSystem)};
}

} // namespace quendel
