#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "disk/sector_source.h"

namespace quendel {

// The file system of the volume being scanned.
enum class FileSystemType : std::uint8_t {
    NTFS = 0,
    FAT32 = 1,
    FAT16 = 2,
    FAT12 = 3,
    exFAT = 4,
};

inline constexpr std::string_view kNoValidFileSystem = "No valid supported file system present on the volume.";

// Recognises a volume by the type texts of its boot sector: "NTFS" or "EXFAT" at offset 3,
// "FAT32" at 82, "FAT16" or "FAT12" at 54, tested in that order. Nothing when none matches.
std::optional<FileSystemType> RecognizeFileSystem(std::span<const std::byte, kBootSectorSize> bootSector);

std::string_view FileSystemName(FileSystemType type);

} // namespace quendel
