#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "disk/drive_list.h"

namespace quendel {
namespace {

namespace fs = std::filesystem;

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
    fs::path ClassBlock() const { return root_ / "class" / "block"; }

private:
    static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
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
        {"/dev/sda1", {true, "vfat", "FAT32", "BOOT"}},
        {"/dev/sda2", {true, "ntfs", "", ""}},
        {"/dev/sda10", {true, "vfat", "FAT16", "DATA"}},
        {"/dev/loop0", {false, "", "", ""}},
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
                            "Local Disk (sdb1) : REMOVABLE",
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
    EXPECT_TRUE(items[5].disk.FileSystem.empty()) << "removable media are not probed";
    EXPECT_EQ(std::count(probed.begin(), probed.end(), "/dev/sdb1"), 0);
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
    EXPECT_EQ(FileSystemText({true, "vfat", "FAT12", ""}), "FAT");
    EXPECT_EQ(FileSystemText({true, "vfat", "FAT32", ""}), "FAT32");
    EXPECT_EQ(FileSystemText({true, "ntfs", "", ""}), "NTFS");
    EXPECT_EQ(FileSystemText({true, "ext4", "1.0", ""}), "ext4");
    EXPECT_EQ(FileSystemText({false, "ntfs", "", ""}), "");
    EXPECT_TRUE(NaturalLess("sda2", "sda10"));
    EXPECT_FALSE(NaturalLess("sda10", "sda2"));
    EXPECT_TRUE(NaturalLess("nvme0n1p2", "nvme0n1p10"));
    EXPECT_TRUE(NaturalLess("sda", "sda1"));
    EXPECT_FALSE(NaturalLess("sda1", "sda1"));
    EXPECT_EQ(ImageFileCaption("/tmp/a b.img"), "Image file: \"/tmp/a b.img\"");
}

} // namespace
} // namespace quendel
