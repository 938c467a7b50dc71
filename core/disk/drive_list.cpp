#include "disk/drive_list.h"

#include <algorithm>
#include <blkid/blkid.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <sys/sysmacros.h>
#include <sys/stat.h>

#include "disk/mount_table.h"
#include "results/size_text.h"

namespace quendel {

namespace {

std::string ReadFirstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool StartsWithAny(const std::string& name, std::initializer_list<const char*> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char* prefix) { return name.starts_with(prefix); });
}

// The sysfs folder of the disk a partition belongs to (its parent in the device tree).
std::filesystem::path DiskFolder(const std::filesystem::path& entry, bool isPartition)
{
    std::error_code ec;
    const auto real = std::filesystem::canonical(entry, ec);
    if (ec)
        return entry;
    return isPartition ? real.parent_path() : real;
}

bool HasPartitions(const std::filesystem::path& diskFolder, const std::string& name)
{
    std::error_code ec;
    for (const auto& child : std::filesystem::directory_iterator(diskFolder, ec)) {
        const std::string childName = child.path().filename().string();
        if (childName.starts_with(name) && childName != name &&
            std::filesystem::exists(child.path() / "partition", ec))
            return true;
    }
    return false;
}

} // namespace

bool NaturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9';
        const bool db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9')
                ++ei;
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9')
                ++ej;
            std::string_view na(a.data() + i, ei - i);
            std::string_view nb(b.data() + j, ej - j);
            while (na.size() > 1 && na.front() == '0')
                na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0')
                nb.remove_prefix(1);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::string ExactFileSystemText(const VolumeProbe& probe)
{
    if (!probe.ok)
        return {};
    if (probe.type == "ntfs")
        return "NTFS";
    if (probe.type == "exfat")
        return "exFAT";
    if ((probe.type == "vfat" || probe.type == "msdos") && probe.version.starts_with("FAT"))
        return probe.version;
    return probe.type;
}

std::map<std::string, std::vector<std::string>> MountPointsByDevice(const std::filesystem::path& mountInfo)
{
    std::map<std::string, std::vector<std::string>> points;
    const auto add = [&points](dev_t device, const std::string& point) {
        std::vector<std::string>& list = points[std::to_string(major(device)) + ":" + std::to_string(minor(device))];
        if (std::find(list.begin(), list.end(), point) == list.end())
            list.push_back(point);
    };
    const std::vector<MountEntry> mounts = ReadMountInfo(mountInfo);
    const std::vector<MountBacking> backings = BackingsOf(mounts);
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        // By its own number, and by what it is read from, as the recovery judges an output
        // folder: a FUSE mount's number is one of its own.
        const MountEntry& mount = mounts[i];
        const MountBacking& backing = backings[i];
        add(mount.device, mount.mountPoint);
        for (const dev_t device : backing.devices)
            add(device, mount.mountPoint);
        for (const FileIdentity& file : backing.files)
            for (const dev_t loop : LoopDevicesBackedBy(file))
                add(loop, mount.mountPoint);
    }
    return points;
}

std::string FileSystemText(const VolumeProbe& probe)
{
    if (!probe.ok)
        return {};
    if (probe.type == "ntfs")
        return "NTFS";
    if (probe.type == "exfat")
        return "exFAT";
    if (probe.type == "vfat" || probe.type == "msdos")
        return probe.version == "FAT32" ? "FAT32" : "FAT";
    return probe.type;
}

std::vector<DriveItem> LoadDrives(const std::filesystem::path& sysClassBlock, const std::string& devRoot,
                                  const VolumeProber& probe, int& selected, const std::filesystem::path& mountInfo)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sysClassBlock, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), NaturalLess);
    const auto mounts = MountPointsByDevice(mountInfo);

    std::vector<DriveItem> items;
    selected = -1;
    for (const std::string& name : names) {
        if (StartsWithAny(name, {"sr", "ram", "zram", "nbd", "rbd", "drbd"}))
            continue;
        const std::filesystem::path entry = sysClassBlock / name;
        const bool isPartition = std::filesystem::exists(entry / "partition", ec);
        const std::string size = ReadFirstLine(entry / "size");
        if (size.empty() || size == "0")
            continue;
        if (isPartition && std::strtoull(size.c_str(), nullptr, 10) <= 2)
            continue; // an extended partition's container: it holds only the next table's link
        const std::filesystem::path disk = DiskFolder(entry, isPartition);
        if (!isPartition && HasPartitions(disk, name))
            continue; // the disk's volumes are its partitions
        const bool diskette = name.starts_with("fd");
        const bool removable = ReadFirstLine(disk / "removable") == "1" || diskette;

        DriveItem item;
        item.disk.DevicePath = devRoot + "/" + name;
        item.disk.Tag = diskette ? kTagDiskette : kTagDevice;

        // sysfs counts sizes in 512-byte units, whatever the sector size.
        const std::uint64_t sectors = std::strtoull(size.c_str(), nullptr, 10);
        item.details.bytes = sectors <= UINT64_MAX / 512 ? sectors * 512 : 0;
        // Some buses name the vendor by a number ("0x1af4"): that tells a user nothing.
        const auto named = [](std::string text) { return text.starts_with("0x") ? std::string() : text; };
        const std::string vendor = named(ReadFirstLine(disk / "device" / "vendor"));
        const std::string model = named(ReadFirstLine(disk / "device" / "model"));
        item.details.model = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
        item.details.backingFile = ReadFirstLine(disk / "loop" / "backing_file");
        if (const auto found = mounts.find(ReadFirstLine(entry / "dev")); found != mounts.end())
            item.details.mountPoints = found->second;
        item.details.removable = removable;

        // A diskette drive is not probed: the probe would wait for the drive to spin up.
        const VolumeProbe found = probe && !diskette ? probe(item.disk.DevicePath, name) : VolumeProbe{};
        item.details.exactType = ExactFileSystemText(found);
        item.details.label = found.ok ? found.label : std::string();
        item.details.readable = found.readable;
        item.details.readErrno = found.readErrno;
        if (!found.readable)
            item.details.rights = FindDeviceRights(item.disk.DevicePath);
        item.disk.VolumeName = found.ok && !found.label.empty() ? found.label : "Local Disk";
        item.disk.FileSystem = FileSystemText(found);
        if (removable) {
            item.caption = item.disk.VolumeName + " (" + name + ") : " +
                           (item.disk.FileSystem.empty() ? "" : item.disk.FileSystem + " : ") + "REMOVABLE";
            item.imageIndex = kImageRemovableDrive;
        } else {
            item.caption = item.disk.VolumeName + " (" + name + ") : " + item.disk.FileSystem;
            item.imageIndex = kImageFixedDrive;
            if (selected < 0)
                selected = static_cast<int>(items.size());
        }
        items.push_back(std::move(item));
    }
    if (selected < 0)
        selected = 0;
    return items;
}

std::string DriveTooltip(const DriveItem& item)
{
    const DriveDetails& details = item.details;
    std::string text = item.disk.DevicePath;
    if (details.bytes != 0)
        text += "\n" + FormatSize(static_cast<std::int64_t>(std::min<std::uint64_t>(details.bytes, INT64_MAX))) +
                " (" + std::to_string(details.bytes) + " bytes)";
    std::string kind = details.model;
    if (details.removable)
        kind += kind.empty() ? "Removable" : ", removable";
    if (!kind.empty())
        text += "\n" + kind;
    if (!details.backingFile.empty())
        text += "\nImage file: " + details.backingFile;
    for (const std::string& point : details.mountPoints)
        text += "\nMounted on " + point;
    if (!details.exactType.empty())
        text += "\nFile system: " + details.exactType +
                (details.label.empty() ? std::string() : ", label \"" + details.label + "\"");
    if (!details.readable) {
        text += "\nCannot be read: " + std::string(std::strerror(details.readErrno != 0 ? details.readErrno : EACCES));
        // Rights help only where they are what is missing.
        text += details.readErrno == EACCES || details.readErrno == 0
                    ? ". " + DeviceRightsAdvice(details.rights)
                    : ".";
    }
    return text;
}

std::vector<SearchDisk> LoadSearchDisks(const std::filesystem::path& sysClassBlock, const std::string& devRoot)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sysClassBlock, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), NaturalLess);

    std::vector<SearchDisk> disks;
    for (const std::string& name : names) {
        if (StartsWithAny(name, {"sr", "ram", "zram", "nbd", "rbd", "drbd", "fd"}))
            continue;
        const std::filesystem::path entry = sysClassBlock / name;
        if (std::filesystem::exists(entry / "partition", ec) || ReadFirstLine(entry / "removable") == "1")
            continue;
        // sysfs counts a block device's size in 512-byte units, whatever its sector size.
        const std::uint64_t sectors = std::strtoull(ReadFirstLine(entry / "size").c_str(), nullptr, 10);
        if (sectors == 0 || sectors > UINT64_MAX / 512)
            continue;
        SearchDisk disk;
        disk.name = name;
        disk.devicePath = devRoot + "/" + name;
        disk.bytes = sectors * 512;
        disk.caption = "Disk " + name + " (" +
                       FormatSize(static_cast<std::int64_t>(std::min<std::uint64_t>(disk.bytes, INT64_MAX))) + ")";
        disks.push_back(std::move(disk));
    }
    return disks;
}

namespace {

VolumeProbe ProbeFromUdev(const std::string& devicePath)
{
    VolumeProbe result;
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return result;
    const std::string file = "/run/udev/data/b" + std::to_string(major(st.st_rdev)) + ":" +
                             std::to_string(minor(st.st_rdev));
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("E:ID_FS_TYPE="))
            result.type = line.substr(13);
        else if (line.starts_with("E:ID_FS_VERSION="))
            result.version = line.substr(16);
        else if (line.starts_with("E:ID_FS_LABEL="))
            result.label = line.substr(14);
    }
    result.ok = !result.type.empty();
    return result;
}

} // namespace

VolumeProbe ProbeVolume(const std::string& devicePath, const std::string& kernelName)
{
    (void)kernelName;
    VolumeProbe result;
    std::unique_ptr<blkid_struct_probe, void (*)(blkid_probe)> probe(
        blkid_new_probe_from_filename(devicePath.c_str()), blkid_free_probe);
    if (!probe) {
        const int error = errno;
        VolumeProbe recorded = ProbeFromUdev(devicePath);
        recorded.readable = false;
        recorded.readErrno = error;
        return recorded;
    }
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    if (blkid_do_safeprobe(probe.get()) != 0)
        return result; // read, but nothing recognised (or ambiguous)
    const char* value = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "TYPE", &value, nullptr) == 0 && value != nullptr)
        result.type = value;
    if (blkid_probe_lookup_value(probe.get(), "VERSION", &value, nullptr) == 0 && value != nullptr)
        result.version = value;
    if (blkid_probe_lookup_value(probe.get(), "LABEL", &value, nullptr) == 0 && value != nullptr)
        result.label = value;
    result.ok = !result.type.empty();
    return result;
}

std::vector<DriveItem> LoadSystemDrives(int& selected)
{
    return LoadDrives("/sys/class/block", "/dev", ProbeVolume, selected);
}

std::string ImageFileCaption(const std::string& fullPath) { return "Image file: \"" + fullPath + "\""; }

} // namespace quendel
