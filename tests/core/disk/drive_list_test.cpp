#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/support/shell_tools.h"
#include "disk/drive_list.h"

namespace quendel {
namespace {

namespace fs = std::filesystem;

VolumeProbe Probe(bool ok, const std::string& type, const std::string& version, const std::string& label,
                  bool readable = true, int readErrno = 0)
{
    VolumeProbe probe;
    probe.ok = ok;
    probe.type = type;
    probe.version = version;
    probe.label = label;
    probe.readable = readable;
    probe.readErrno = readErrno;
    return probe;
}

// A fake /sys/class/block: device folders under devices/, links to them in class/block.
class FakeSysfs {
public:
    FakeSysfs()
    {
        root_ = fs::temp_directory_path() / ("quendel-sysfs-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "class" / "block");
    }
    ~FakeSysfs() { fs::remove_all(root_); }

    void Disk(const std::string& name, bool removable, std::uint64_t sectors = 1000)
    {
        const fs::path folder = root_ / "devices" / name;
        fs::create_directories(folder);
        Write(folder / "removable", removable ? "1\n" : "0\n");
        Write(folder / "size", std::to_string(sectors) + "\n");
        fs::create_directory_symlink(folder, root_ / "class" / "block" / name);
    }
    void Partition(const std::string& disk, const std::string& name, std::uint64_t sectors = 500)
    {
        const fs::path folder = root_ / "devices" / disk / name;
        fs::create_directories(folder);
        Write(folder / "partition", "1\n");
        Write(folder / "size", std::to_string(sectors) + "\n");
        fs::create_directory_symlink(folder, root_ / "class" / "block" / name);
    }
    // Any other attribute of a device folder: "sdb/device/model", "sdb/sdb1/dev".
    void Attribute(const std::string& path, const std::string& text)
    {
        fs::create_directories((root_ / "devices" / path).parent_path());
        Write(root_ / "devices" / path, text + "\n");
    }
    fs::path ClassBlock() const { return root_ / "class" / "block"; }
    fs::path Root() const { return root_; }
    static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

private:
    fs::path root_;
};

TEST(DriveList, CaptionsKindsOrderAndTheFirstFixedVolumeSelected)
{
    FakeSysfs sys;
    sys.Disk("sdb", true);
    sys.Partition("sdb", "sdb1");
    sys.Disk("sda", false);
    sys.Partition("sda", "sda1");
    sys.Partition("sda", "sda2");
    sys.Partition("sda", "sda10");
    sys.Partition("sda", "sda4", 2);   // an extended partition's container
    sys.Disk("loop0", false);          // an attached image without partitions
    sys.Disk("loop1", false, 0);       // not attached
    sys.Disk("sr0", true);             // CD-ROM
    sys.Disk("ram0", false);           // RAM disk
    sys.Disk("nbd0", false);           // network
    sys.Disk("fd0", false, 2880);      // diskette drive

    std::map<std::string, VolumeProbe> probes = {
        {"/dev/sda1", Probe(true, "vfat", "FAT32", "BOOT")},
        {"/dev/sda2", Probe(true, "ntfs", "", "")},
        {"/dev/sda10", Probe(true, "vfat", "FAT16", "DATA")},
        {"/dev/loop0", Probe(false, "", "", "")},
        {"/dev/sdb1", Probe(true, "vfat", "FAT16", "STICK")},
    };
    std::vector<std::string> probed;
    int selected = -2;
    const auto items = LoadDrives(sys.ClassBlock(), "/dev",
                                  [&](const std::string& path, const std::string&) {
                                      probed.push_back(path);
                                      return probes[path];
                                  },
                                  selected);

    std::vector<std::string> captions;
    for (const auto& item : items)
        captions.push_back(item.caption);
    EXPECT_EQ(captions, (std::vector<std::string>{
                            "Local Disk (fd0) : REMOVABLE",
                            "Local Disk (loop0) : ",
                            "BOOT (sda1) : FAT32",
                            "Local Disk (sda2) : NTFS",
                            "DATA (sda10) : FAT",
                            "STICK (sdb1) : FAT : REMOVABLE",
                        }));
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(selected, 1) << "the first fixed volume in name order";
    EXPECT_EQ(items[0].imageIndex, kImageRemovableDrive);
    EXPECT_EQ(items[0].disk.Tag, std::string(kTagDiskette));
    EXPECT_EQ(items[3].imageIndex, kImageFixedDrive);
    EXPECT_EQ(items[3].disk.DevicePath, "/dev/sda2");
    EXPECT_EQ(items[3].disk.FileSystem, "NTFS");
    EXPECT_EQ(items[3].disk.VolumeName, "Local Disk");
    EXPECT_EQ(items[3].disk.Tag, std::string(kTagDevice));
    EXPECT_EQ(items[5].imageIndex, kImageRemovableDrive);
    EXPECT_EQ(items[5].disk.FileSystem, "FAT");
    EXPECT_EQ(items[5].details.exactType, "FAT16");
    EXPECT_EQ(std::count(probed.begin(), probed.end(), "/dev/fd0"), 0) << "a diskette drive is not probed";
}

TEST(DriveList, TooltipsTellWhatEachDeviceIs)
{
    FakeSysfs sys;
    sys.Disk("sdb", true, 31266816);
    sys.Partition("sdb", "sdb1", 31264768);
    sys.Attribute("sdb/device/vendor", "SanDisk ");
    sys.Attribute("sdb/device/model", "Cruzer Blade    ");
    sys.Attribute("sdb/sdb1/dev", "8:17");
    sys.Disk("loop3", false, 2048);
    sys.Attribute("loop3/loop/backing_file", "/home/u/disk images/fat.img");
    sys.Attribute("loop3/dev", "7:3");
    sys.Disk("sdc", false, 2048);
    sys.Disk("sdd", false, 2048);
    sys.Attribute("sdd/device/vendor", "0x1af4"); // a bus's vendor number, no name
    const fs::path mountInfo = sys.Root() / "mountinfo";
    FakeSysfs::Write(mountInfo, "22 1 8:17 / /media/u/MY\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
                                "23 1 7:3 / /mnt/a rw - vfat /dev/loop3 rw\n"
                                "24 1 7:3 / /mnt/b rw - vfat /dev/loop3 rw\n");

    std::map<std::string, VolumeProbe> probes = {
        {"/dev/sdb1", Probe(true, "vfat", "FAT32", "MY STICK")},
        {"/dev/loop3", Probe(true, "vfat", "FAT12", "")},
        {"/dev/sdc", Probe(true, "ntfs", "", "DATA", false, EACCES)},
        {"/dev/sdd", Probe(false, "", "", "", false, EPERM)},
    };
    int selected = 0;
    const auto items = LoadDrives(
        sys.ClassBlock(), "/dev", [&](const std::string& path, const std::string&) { return probes[path]; }, selected,
        mountInfo);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(DriveTooltip(items[0]), "/dev/loop3\n"
                                      "1024.00 kb (1048576 bytes)\n"
                                      "Image file: /home/u/disk images/fat.img\n"
                                      "Mounted on /mnt/a\n"
                                      "Mounted on /mnt/b\n"
                                      "File system: FAT12");
    EXPECT_EQ(items[1].caption, "MY STICK (sdb1) : FAT32 : REMOVABLE");
    EXPECT_EQ(DriveTooltip(items[1]), "/dev/sdb1\n"
                                      "14.91 Gb (16007561216 bytes)\n"
                                      "SanDisk Cruzer Blade, removable\n"
                                      "Mounted on /media/u/MY STICK\n"
                                      "File system: FAT32, label \"MY STICK\"");
    EXPECT_FALSE(items[2].details.readable);
    // The advice follows the group that may read the device, as the scan's message does.
    DriveItem unreadable = items[2];
    const std::string start = "/dev/sdc\n"
                              "1024.00 kb (1048576 bytes)\n"
                              "File system: NTFS, label \"DATA\"\n"
                              "Cannot be read: Permission denied. ";
    const struct {
        DeviceRights rights;
        std::string advice;
    } advice[] = {
        {{}, "To read it, start Quendel with administrator rights (for instance with sudo)."},
        {{"disk", false},
         "To read it, add yourself to the group \"disk\", which may read the device (sudo usermod -aG disk $USER, "
         "then log out and in again), or start Quendel with administrator rights (for instance with sudo)."},
        {{"disk", true},
         "You are a member of the group \"disk\", which may read the device, but this session began before you "
         "became one: log out and in again, or start Quendel with administrator rights (for instance with sudo)."},
    };
    for (const auto& [rights, text] : advice) {
        unreadable.details.rights = rights;
        EXPECT_EQ(DriveTooltip(unreadable), start + text) << rights.readingGroup << rights.listedInGroup;
    }
    // Refused for another reason than rights: no advice about rights.
    EXPECT_EQ(DriveTooltip(items[3]), "/dev/sdd\n1024.00 kb (1048576 bytes)\nCannot be read: Operation not permitted.");
}

TEST(DriveList, AVolumeMountedThroughFuseTellsWhereItIsMounted)
{
    // fusefat's mount table line names neither the device nor the image it reads.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    FakeSysfs sys;
    const fs::path images = sys.Root() / "images";
    fs::create_directories(images);
    const fs::path mounted = images / "device.img";
    const fs::path loose = images / "loose.img";
    for (const fs::path& image : {mounted, loose})
        if (!test::RunCommand("truncate -s 8M " + test::Quoted(image)) || !test::RunCommand("mkfs.fat " + test::Quoted(image)))
            GTEST_SKIP() << "mkfs.fat failed";
    const test::LoopDevice device(mounted);
    const test::LoopDevice overLoose(loose);
    if (device.Device().empty() || overLoose.Device().empty())
        GTEST_SKIP() << "losetup failed";
    // One through its loop device, one straight from the image file a loop device also reads.
    const test::Mounted byDevice("fusefat -o rw+ " + device.Device(), sys.Root() / "by device");
    const test::Mounted byFile("fusefat -o rw+ " + test::Quoted(loose), sys.Root() / "by file");
    ASSERT_TRUE(byDevice.Ok() && byFile.Ok()) << "fusefat could not mount";
    const auto number = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))
                                              : std::string();
    };
    sys.Disk("loop90", false, 16384);
    sys.Attribute("loop90/dev", number(device.Device()));
    sys.Disk("loop91", false, 16384);
    sys.Attribute("loop91/dev", number(overLoose.Device()));

    int selected = 0;
    const auto items = LoadDrives(sys.ClassBlock(), "/dev", nullptr, selected, "/proc/self/mountinfo");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].details.mountPoints, std::vector<std::string>{byDevice.At().string()});
    EXPECT_NE(DriveTooltip(items[0]).find("\nMounted on " + byDevice.At().string()), std::string::npos)
        << DriveTooltip(items[0]);
    EXPECT_EQ(items[1].details.mountPoints, std::vector<std::string>{byFile.At().string()});
}

TEST(DriveList, TheLostPartitionSearchListsWholeFixedDisks)
{
    FakeSysfs sys;
    sys.Disk("sdb", true); // removable
    sys.Partition("sdb", "sdb1");
    sys.Disk("sda", false, 156301488); // 80,026,361,856 bytes
    sys.Partition("sda", "sda1");
    sys.Disk("nvme0n1", false, 976773168);
    sys.Partition("nvme0n1", "nvme0n1p1");
    sys.Disk("sdc", false, 2048); // no partitions
    sys.Disk("loop0", false, 4294967296ULL + 8); // an attached image past 2 TiB
    sys.Disk("loop1", false, 0);                 // not attached
    sys.Disk("sr0", false);
    sys.Disk("zram0", false);
    sys.Disk("fd0", false, 2880);

    std::vector<std::string> captions;
    for (const SearchDisk& disk : LoadSearchDisks(sys.ClassBlock(), "/dev"))
        captions.push_back(disk.caption + " " + disk.devicePath + " " + std::to_string(disk.bytes));
    EXPECT_EQ(captions, (std::vector<std::string>{
                            "Disk loop0 (2048.00 Gb) /dev/loop0 2199023259648",
                            "Disk nvme0n1 (465.76 Gb) /dev/nvme0n1 500107862016",
                            "Disk sda (74.53 Gb) /dev/sda 80026361856",
                            "Disk sdc (1024.00 kb) /dev/sdc 1048576",
                        }));
}

TEST(DriveList, WithoutAFixedVolumeTheFirstItemIsSelected)
{
    FakeSysfs sys;
    sys.Disk("sdc", true);
    sys.Disk("sdd", true);
    int selected = -2;
    const auto items = LoadDrives(sys.ClassBlock(), "/dev", nullptr, selected);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(items[1].caption, "Local Disk (sdd) : REMOVABLE");

    FakeSysfs empty;
    EXPECT_TRUE(LoadDrives(empty.ClassBlock(), "/dev", nullptr, selected).empty());
    EXPECT_EQ(selected, 0);
}

TEST(DriveList, FileSystemTextAndNaturalOrder)
{
    EXPECT_EQ(FileSystemText(Probe(true, "vfat", "FAT12", "")), "FAT");
    EXPECT_EQ(FileSystemText(Probe(true, "vfat", "FAT32", "")), "FAT32");
    EXPECT_EQ(FileSystemText(Probe(true, "ntfs", "", "")), "NTFS");
    EXPECT_EQ(FileSystemText(Probe(true, "exfat", "1.0", "")), "exFAT");
    EXPECT_EQ(ExactFileSystemText(Probe(true, "exfat", "1.0", "")), "exFAT");
    EXPECT_EQ(FileSystemText(Probe(true, "ext4", "1.0", "")), "ext4");
    EXPECT_EQ(FileSystemText(Probe(false, "ntfs", "", "")), "");
    EXPECT_TRUE(NaturalLess("sda2", "sda10"));
    EXPECT_FALSE(NaturalLess("sda10", "sda2"));
    EXPECT_TRUE(NaturalLess("nvme0n1p2", "nvme0n1p10"));
    EXPECT_TRUE(NaturalLess("sda", "sda1"));
    EXPECT_FALSE(NaturalLess("sda1", "sda1"));
    EXPECT_EQ(ImageFileCaption("/tmp/a b.img"), "Image file: \"/tmp/a b.img\"");
}

} // namespace
} // namespace quendel
