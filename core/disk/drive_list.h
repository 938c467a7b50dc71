#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "disk/device_rights.h"

namespace quendel {

// One source of the drive list.
struct TLogicalDisk {
    std::uint64_t StartSector = 0; // found partition: its boot sector on the disk (512-byte sectors); else 0
    std::uint64_t SectorCount = 0; // found partition: its length in 512-byte sectors; else 0 (the whole source)
    std::string VolumeName;        // the label; "Local Disk" when the volume has none
    std::string FileSystem;        // "NTFS", "FAT32", "FAT" (FAT12/16) or the prober's name
    std::string DevicePath;        // /dev/... or the image file's path
    std::string Tag;               // "LSP" found partition, "IMG" image, "FDD" diskette, "DEV" other device
    // A found backup boot sector: where the copy lies (512-byte sectors); StartSector and
    // SectorCount are then those of the volume it describes. 0 for any other entry.
    std::uint64_t BootCopySector = 0;
};

inline constexpr char kTagFoundPartition[] = "LSP";
inline constexpr char kTagImage[] = "IMG";
inline constexpr char kTagDiskette[] = "FDD";
inline constexpr char kTagDevice[] = "DEV";

inline constexpr int kImageFixedDrive = 1;
inline constexpr int kImageRemovableDrive = 2;
inline constexpr int kImageImageFile = 13;
inline constexpr int kImageFoundPartition = 14;

// What the drive list knows about a device besides its caption, for the item's tooltip.
struct DriveDetails {
    std::uint64_t bytes = 0;
    std::string model;                    // vendor and model as the kernel reports them
    std::string backingFile;              // a loop device's image file
    std::vector<std::string> mountPoints; // where the volume is mounted, if anywhere
    std::string exactType;                // "FAT12", "FAT16", "FAT32", "NTFS" or the prober's type
    std::string label;
    bool removable = false;
    bool readable = true; // false when the device could not be opened for reading
    int readErrno = 0;    // the system's reason then
    DeviceRights rights;  // then: who may read it, for the advice
};

// One item of the drive list as the combo box shows it.
struct DriveItem {
    std::string caption;
    int imageIndex = kImageFixedDrive;
    TLogicalDisk disk;
    DriveDetails details;
};

// What probing a volume tells: its file-system type and version (libblkid's words, e.g.
// "vfat" "FAT16", "ntfs") and its label. ok is false when nothing could be learnt.
struct VolumeProbe {
    bool ok = false;
    std::string type;
    std::string version;
    std::string label;
    bool readable = true; // false: the device could not be opened; the rest comes from udev's records
    int readErrno = 0;    // the system's reason then
};
using VolumeProber = std::function<VolumeProbe(const std::string& devicePath, const std::string& kernelName)>;

// The drive list's file-system text for a probe: "NTFS", "FAT32", "FAT" for FAT12/16,
// otherwise the prober's type as it is (empty when unknown).
std::string FileSystemText(const VolumeProbe& probe);

// The exact file-system name of a probe: "FAT12", "FAT16", "FAT32", "NTFS", otherwise the
// prober's type (empty when unknown).
std::string ExactFileSystemText(const VolumeProbe& probe);

// Builds the list of volumes found under a sysfs class/block folder: partitions, and whole
// disks that carry no partitions, with a nonzero size. Extended partitions' containers,
// CD-ROMs (sr*), RAM disks (ram*, zram*) and network block devices (nbd*, rbd*, drbd*) are
// left out. Every volume but a diskette drive's (whose probing would wait for the drive) is
// probed: a removable one with a recognised file system reads "STICK (sdb1) : FAT32 :
// REMOVABLE", one without "Local Disk (sdb1) : REMOVABLE". Each item's details gather its
// size, model, a loop device's backing file and its mount points (from mountInfo, a
// /proc/self/mountinfo). Items come in natural order of the device names; selected receives
// the index of the first fixed volume, or 0.
std::vector<DriveItem> LoadDrives(const std::filesystem::path& sysClassBlock, const std::string& devRoot,
                                  const VolumeProber& probe, int& selected,
                                  const std::filesystem::path& mountInfo = "/proc/self/mountinfo");

// The item's tooltip: the device, its size, what it is, where it is mounted, its file system
// and label, and whether it can be read - one fact per line.
std::string DriveTooltip(const DriveItem& item);

// Mount points by device number ("8:17"), from a mountinfo file: each mount under its own
// number and under the devices it is read from (see BackingsOf), a FUSE mount under the
// device its daemon reads, or the loop devices of the image file it reads.
std::map<std::string, std::vector<std::string>> MountPointsByDevice(const std::filesystem::path& mountInfo);

// The system's list: /sys/class/block, /dev, probed by ProbeVolume.
std::vector<DriveItem> LoadSystemDrives(int& selected);

// Probes a device with libblkid; when the device cannot be opened (no read permission),
// falls back to what udev recorded about it (/run/udev/data).
VolumeProbe ProbeVolume(const std::string& devicePath, const std::string& kernelName);

// A whole disk that the lost-partition search can be pointed at.
struct SearchDisk {
    std::string name;       // "sda"
    std::string devicePath; // "/dev/sda"
    std::uint64_t bytes = 0;
    std::string caption;    // "Disk sda (74.53 Gb)": the size in the file list's size text
};

// The whole disks found under a sysfs class/block folder, partitioned or not, in natural
// order of their names: no partitions, no removable disks (the "removable" flag, diskette
// drives), no CD-ROMs, RAM disks or network block devices, nothing of size 0. An attached
// loop device (a disk image) is a disk.
std::vector<SearchDisk> LoadSearchDisks(const std::filesystem::path& sysClassBlock, const std::string& devRoot);

// The caption of an image file's item: Image file: "<path>".
std::string ImageFileCaption(const std::string& fullPath);

// Orders device names with digit runs compared by value: sda2 before sda10.
bool NaturalLess(const std::string& a, const std::string& b);

} // namespace quendel
