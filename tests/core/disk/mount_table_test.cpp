// Finding what a mounted file system is read from when the mount table does not say.

#include <gtest/gtest.h>

#include "disk/mount_table.h"

using namespace quendel;

TEST(MountTable, AFuseDaemonsArgumentsNameItsMountPoint)
{
    // Where the kernel does not tell a daemon's connection, its arguments do; a daemon that
    // went into the background runs in "/", and a relative mount point is read from the
    // folder it was started from.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* workingFolder;
        const char* startFolder;
        const char* mountPoint;
        bool expected;
    } cases[] = {
        {"an absolute mount point", {"fusefat", "-o", "rw+", "/dev/loop3", "/mnt/usb"}, "/", "", "/mnt/usb", true},
        {"written with dots and a slash at its end", {"ntfs-3g", "/dev/sdb1", "/mnt/./usb/"}, "/", "", "/mnt/usb", true},
        {"relative to the start folder", {"fusefat", "-o", "rw+", "fat.img", "m"}, "/", "/srv/x", "/srv/x/m", true},
        {"relative to the working folder", {"fusefat", "fat.img", "../m"}, "/srv/x/y", "", "/srv/x/m", true},
        {"another mount point", {"fusefat", "/dev/loop3", "/mnt/usb2"}, "/", "", "/mnt/usb", false},
        {"relative, read from / only", {"fusefat", "fat.img", "m"}, "/", "", "/srv/x/m", false},
        {"an option's value", {"sshfs", "-o", "/mnt/usb", "host:"}, "/", "", "/mnt/usb", false},
        {"the program's own path", {"/mnt/usb"}, "/", "", "/mnt/usb", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArgumentsNameMountPoint(c.arguments, c.workingFolder, c.startFolder, c.mountPoint), c.expected)
            << c.what;
}
