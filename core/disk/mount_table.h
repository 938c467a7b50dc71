#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace quendel {

// One line of a /proc/PID/mountinfo, its paths with the kernel's octal escapes ("\040")
// undone.
struct MountEntry {
    dev_t device = 0;       // the file system's device number: st_dev of the files on it
    std::string mountPoint;
    std::string options;    // the mount's own options: "rw,nosuid,relatime"
    std::string type;       // "ext4", "vfat", "fuseblk", "fuse.fusefat"
    std::string source;     // "/dev/sdb1", an image file, or a word such as "tmpfs" or "fusefat"
};

// The lines of a mountinfo text, in its order; lines of another shape are passed over.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// The same read from a file (this process's mounts by default); empty when it cannot be read.
std::vector<MountEntry> ReadMountInfo(const std::filesystem::path& file = "/proc/self/mountinfo");

// A file by device and inode, however its path is written.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
    auto operator<=>(const FileIdentity&) const = default;
};

// What a mounted file system is read from: the block devices and the image files.
struct MountBacking {
    std::vector<dev_t> devices;
    std::vector<FileIdentity> files;
};

// What each mount lies on, in the order given: its own device number when it is a block
// device's, the device or file its source names, and for a FUSE file system (whose device
// number is one of its own and whose source is often just the program's name, "fusefat")
// the block devices and files that its daemon holds open. The daemon is the process holding
// /dev/fuse open for the mount's connection (the "fuse_connection" of its fdinfo), or, where
// the kernel does not tell the connection, the one whose arguments name the mount point.
// The processes are looked at once for all the FUSE mounts given; only those this process
// may read are found (all of them as root).
std::vector<MountBacking> BackingsOf(const std::vector<MountEntry>& mounts);

// Whether a FUSE daemon's arguments name the mount point: an argument that is the mount
// point itself, or is it read from the folder the daemon runs in or was started from (its
// PWD). Options ("-f", "-o" and its value) and the program's name are not arguments here.
bool ArgumentsNameMountPoint(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder,
                             const std::filesystem::path& startFolder, const std::string& mountPoint);

// The loop devices an image file backs, from /sys/block/loop*/loop/backing_file.
std::vector<dev_t> LoopDevicesBackedBy(const FileIdentity& file);

// The file behind a loop device, or behind the loop device whose partition it is; false when
// the device is no loop device or its file is gone.
bool LoopBackingFile(dev_t device, FileIdentity& file);

} // namespace quendel
