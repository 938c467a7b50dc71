#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "disk/partition_table.h"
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

// What was found where a boot sector was looked for and none was recognised.
struct StartFacts {
    std::uint64_t offset = 0;     // where in the source the volume was looked for
    std::uint64_t size = 0;       // the bytes the source holds from there on
    std::uint64_t sourceSize = 0; // the bytes of the whole source
    PartitionTable table = PartitionTable::None; // what the first sectors show (FindPartitionTable)
    std::string tableDamage; // a table whose partitions cannot be read: why (DiskPartitions::damage)
};

// No FAT or NTFS boot sector at the start of the source: a source too short for one, an
// offset past its end, a whole disk (choose one of its partitions), a whole disk whose
// table cannot be read (search it for lost partitions).
std::string NoFileSystemText(const std::string& path, const SourceFacts& facts, const StartFacts& start);

// The boot sector names a file system whose structures cannot be used; reason is the
// reader's text.
std::string UnusableVolumeText(const std::string& path, const SourceFacts& facts, std::uint64_t offset,
                               FileSystemType type, const std::string& reason);

} // namespace quendel
