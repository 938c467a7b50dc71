#include "shred/mounted_volumes.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/statvfs.h>

#include "results/size_text.h"

namespace quendel {

namespace {

// The kernel writes blanks, tabs, newlines and backslashes in paths as \ and three octal digits.
std::string Unescape(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                                   field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                                                                   [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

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
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 6 || dash == fields.end() || std::distance(dash, fields.end()) < 3 ||
            std::distance(fields.begin(), dash) < 6)
            continue;
        const std::string& options = fields[5];
        if (options != "rw" && !options.starts_with("rw,"))
            continue;
        MountedVolume volume;
        volume.mountPoint = Unescape(fields[4]);
        volume.type = Unescape(*(dash + 1));
        volume.device = Unescape(*(dash + 2));
        if (IsPseudo(volume.type))
            continue;
        volumes.push_back(std::move(volume));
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
