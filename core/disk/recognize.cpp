#include "disk/recognize.h"

#include "util/bytes.h"
#include "util/text.h"

namespace quendel {

namespace {

std::string_view Text8(std::span<const std::byte, kBootSectorSize> boot, std::size_t offset)
{
    const auto bytes = boot.subspan(offset, 8);
    std::size_t length = 0;
    while (length < bytes.size() && bytes[length] != std::byte{0})
        ++length;
    return TrimControlAndBlanks(std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
}

} // namespace

std::optional<FileSystemType> RecognizeFileSystem(std::span<const std::byte, kBootSectorSize> boot)
{
    if (Text8(boot, 3) == "NTFS")
        return FileSystemType::NTFS;
    if (Text8(boot, 3) == "EXFAT")
        return FileSystemType::exFAT;
    if (Text8(boot, 82) == "FAT32")
        return FileSystemType::FAT32;
    if (Text8(boot, 54) == "FAT16")
        return FileSystemType::FAT16;
    if (Text8(boot, 54) == "FAT12")
        return FileSystemType::FAT12;
    return std::nullopt;
}

std::string_view FileSystemName(FileSystemType type)
{
    switch (type) {
    case FileSystemType::NTFS: return "NTFS";
    case FileSystemType::FAT32: return "FAT32";
    case FileSystemType::FAT16: return "FAT16";
    case FileSystemType::FAT12: return "FAT12";
    case FileSystemType::exFAT: return "exFAT";
    }
    return "";
}

} // namespace quendel
