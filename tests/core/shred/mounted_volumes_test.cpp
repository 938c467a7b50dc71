// The drives offered for a wipe: writable, real file systems from the mount table.

#include <gtest/gtest.h>

#include "shred/mounted_volumes.h"

using namespace quendel;

TEST(WritableMounts, KeepsWritableRealFileSystemsOnly)
{
    const char* mountinfo =
        "22 1 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
        "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
        "26 25 0:24 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,size=1634940k,mode=755\n"
        "30 25 8:2 / /mnt/old\\040disk ro,relatime shared:9 - vfat /dev/sda2 ro,fmask=0022\n"
        "31 25 0:50 / /media/usb\\040stick rw,nosuid,nodev,relatime shared:10 - fuseblk /dev/sdb1 rw,user_id=0\n"
        "32 25 7:0 / /mnt/img rw,relatime - vfat /dev/loop0 rw\n"
        "33 25 0:60 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n"
        "broken line\n";
    const std::vector<MountedVolume> volumes = WritableMounts(mountinfo);
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].mountPoint, "/");
    EXPECT_EQ(volumes[0].device, "/dev/sda1");
    EXPECT_EQ(volumes[0].type, "ext4");
    EXPECT_EQ(volumes[1].mountPoint, "/media/usb stick");
    EXPECT_EQ(volumes[1].type, "fuseblk");
    EXPECT_EQ(volumes[2].mountPoint, "/mnt/img");
}

TEST(WritableMounts, TextNamesDeviceTypeAndFreeSize)
{
    const std::string text = MountedVolumeText({"/", "/dev/sda1", "ext4"});
    EXPECT_TRUE(text.starts_with("/ (/dev/sda1, ext4, ")) << text;
    EXPECT_TRUE(text.ends_with(" free)")) << text;
}
