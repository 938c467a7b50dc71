#include "shred/mounted_volumes.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/statvfs.h>

#include "disk/mount_table.h"
#include "results/size_text.h"

namespace quendel {

namespace {

bool IsPseudo(std::string_view type)
{
    static constexpr std::string_view pseudo[] = {
        "autofs",  "binfmt_misc", "bpf",      "cgroup",  "cgroup2",    "configfs", "debugfs", "devpts",
        "devtmpfs", "efivarfs",   "fusectl",  "hugetlbfs", "mqueue",   "nsfs",     "overlay", "proc",
        "pstore",  "ramfs",       "rpc_pipefs", "securityfs", "selinuxfs", "sysfs", "tmpfs",   "tracefs",
        "squashfs", "iso9660",
    };
    return std::find(std::begin(pseudo), std::end(pseudo), type) != std::end(pseudo);
}

} // namespace

std::vector<MountedVolume> WritableMounts(std::string_view mountinfo)
{
    std::vector<MountedVolume> volumes;
    for (MountEntry& mount : ParseMountInfo(mountinfo)) {
        if ((mount.options != "rw" && !mount.options.starts_with("rw,")) || IsPseudo(mount.type))
            continue;
        volumes.push_back({std::move(mount.mountPoint), std::move(mount.source), std::move(mount.type)});
    }
    return volumes;
}

std::vector<MountedVolume> WritableMounts()
{
    std::ifstream file("/proc/self/mountinfo");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return WritableMounts(text);
}

std::string MountedVolumeText(const MountedVolume& volume)
{
    std::string text = volume.mountPoint + " (" + volume.device + ", " + volume.type;
    struct statvfs info {};
    if (::statvfs(volume.mountPoint.c_str(), &info) == 0)
        text += ", " + FormatSize(static_cast<std::int64_t>(info.f_bavail * info.f_frsize)) + " free";
    return text + ")";
}

} // namespace quendel
