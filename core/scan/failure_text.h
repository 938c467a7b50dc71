#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "disk/recognize.h"

namespace quendel {

// The texts a user reads when a source cannot be scanned. Each one names the source it is
// about (the device, the image, the folder) and, where there is a way forward, says what to
// do. Both programs show them as they are.

// What a path is, as far as a message needs to tell.
enum class SourceKind : std::uint8_t {
    Image,  // a regular file, or a path that is not there (outside /dev)
    Device, // a block device, or a path under /dev that is not there
    Folder,
    Other, // a character device, a pipe, a socket
};

struct SourceFacts {
    SourceKind kind = SourceKind::Image;
    // The group whose members may read the device, when that is a way in: its name, and
    // whether the user is listed in it already (then the session predates the membership).
    std::string readingGroup;
    bool listedInGroup = false;
};

// Looks the path up (stat, and the device's group). Nothing of it is opened.
SourceFacts InspectSource(const std::string& path);

// The source cannot be opened: error is the errno of open or of what the source turned out
// to be (EISDIR for a folder, ENODEV for neither a file nor a block device).
std::string OpenFailureText(const std::string& path, const SourceFacts& facts, int error);

// The source opened, but its first sector could not be read.
std::string FirstReadFailureText(const std::string& path, const SourceFacts& facts, std::uint64_t offset, int error);

enum class PartitionTable : std::uint8_t { None, Mbr, Gpt };

// A partition table at the start of a source whose first sector is no FAT or NTFS boot
// sector: a GPT header in the second 512-byte sector, or an MBR (the 55 AA signature,
// four entries with valid status bytes, at least one of them used; type EE is GPT's
// protective MBR). start holds what could be read of the first 1024 bytes.
PartitionTable FindPartitionTable(std::span<const std::byte> start);

// No FAT or NTFS boot sector at the start of the source (size: the bytes the source holds
// from the offset on, which tells a source too short for a boot sector).
std::string NoFileSystemText(const std::string& path, const SourceFacts& facts, std::uint64_t offset,
                             std::uint64_t size, PartitionTable table);

// The boot sector names a file system whose structures cannot be used; reason is the
// reader's text.
std::string UnusableVolumeText(const std::string& path, const SourceFacts& facts, std::uint64_t offset,
                               FileSystemType type, const std::string& reason);

} // namespace quendel
