/*
 * Works out which block devices and regular files lie behind mounts, and links loop devices with
 * their backing files. ParseMountInfo turns the kernel's text into entries; BackingsOf then
 * gathers for an entry its device number, its source path and, for FUSE, what the serving daemon
 * holds open. Daemons are sought in /proc once per BackingsOf call, at the first FUSE mount. The
 * loop functions read sysfs in both directions. Files are identified by device and inode, so
 * different paths to one file agree.
 */
#include "disk/mount_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quendel {

namespace {

// The kernel writes blanks, tabs, newlines and backslashes in paths as \ and three octal digits.
std::string Unescape(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal digits
        // after it is copied as it stands.
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// "major:minor" as mountinfo and sysfs write it.
bool ParseDeviceNumber(std::string_view text, dev_t& device)
{
    // "8:1" gives major 8, minor 1. Both sides of the colon must hold something, and device is
    // written only on success.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return false;
    unsigned long parts[2] = {};
    const std::string_view pieces[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int i = 0; i < 2; ++i) {
        // The digit check rules out the signs and blanks that strtoul would accept, and the length
        // limit keeps the number within a 64-bit long.
        if (pieces[i].size() > 10 || !std::all_of(pieces[i].begin(), pieces[i].end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        parts[i] = std::strtoul(std::string(pieces[i]).c_str(), nullptr, 10);
    }
    device = makedev(static_cast<unsigned>(parts[0]), static_cast<unsigned>(parts[1]));
    return true;
}

std::string ReadWhole(const std::filesystem::path& file)
{
    // Reads up to the end of the stream instead of asking for a size, since files in /proc report
    // a size of 0. A file that cannot be opened gives an empty string.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FirstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The target of a symbolic link such as /proc/PID/fd/N; empty when it cannot be read.
std::string LinkTarget(const std::string& link)
{
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // readlink adds no NUL and cuts a long target without saying so; a full buffer may hold a cut
    // one and counts as unreadable.
    return n <= 0 || static_cast<std::size_t>(n) == sizeof target ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// NUL-separated strings, as /proc/PID/cmdline and environ hold them.
std::vector<std::string> SplitAtNul(const std::string& text)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < text.size();) {
        // The last string may lack its NUL, hence the minimum. A NUL at the very end adds no empty
        // string, but empty ones in between stay: "a", NUL, NUL, "b" gives "a", "" and "b".
        const std::size_t end = std::min(text.find('\0', at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

bool IsFuse(const MountEntry& mount)
{
    // The dot in "fuse." matters: "fuse.sshfs" is a FUSE mount, "fusectl" is the kernel's control
    // file system.
    return mount.type == "fuse" || mount.type == "fuseblk" || mount.type.starts_with("fuse.");
}

// The device number a FUSE connection number stands for: the kernel counts it in its own
// encoding of device numbers (20 bits of minor).
dev_t ConnectionDevice(unsigned long connection)
{
    // Connection 58 becomes 0:58, and 1048577 (2^20 + 1) becomes 1:1. The result compares directly
    // with the device number in a mount entry.
    return makedev(static_cast<unsigned>(connection >> 20), static_cast<unsigned>(connection & 0xFFFFF));
}

// A process holding /dev/fuse open: a FUSE daemon.
struct FuseDaemon {
    std::string process;                  // "/proc/PID"
    std::vector<dev_t> connections;       // what its /dev/fuse descriptors serve, as device numbers
    bool connectionsTold = true;          // false where the kernel does not tell them (before 6.x)
    std::vector<std::string> descriptors; // its other descriptors that lead to a path
};

// The FUSE daemons this process may look at. The descriptors' targets are read as links:
// following one into another FUSE file system would wait for its daemon.
std::vector<FuseDaemon> FindFuseDaemons()
{
    std::vector<FuseDaemon> daemons;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr)
        return daemons;
    while (const dirent* entry = ::readdir(processes)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        FuseDaemon daemon;
        daemon.process = "/proc/" + std::string(name);
        bool fuse = false;
        DIR* fds = ::opendir((daemon.process + "/fd").c_str());
        // A process can end between the listing and this call, which is no reason to stop the
        // search.
        if (fds == nullptr)
            continue; // gone, or another user's
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            const std::string target = LinkTarget(daemon.process + "/fd/" + fd->d_name);
            if (target != "/dev/fuse") {
                // Sockets, pipes and the like read as "socket:[123]" and so on, without a leading
                // slash, and have no file behind them. Descriptors are noted before it is known
                // whether the process is a FUSE daemon at all; if it is not, they go with it.
                if (target.starts_with('/'))
                    daemon.descriptors.emplace_back(fd->d_name);
                continue;
            }
            fuse = true;
            std::istringstream info(ReadWhole(daemon.process + "/fdinfo/" + fd->d_name));
            std::string line;
            bool told = false;
            while (std::getline(info, line)) {
                constexpr std::string_view kField = "fuse_connection:";
                char* end = nullptr;
                // end stays null on other lines, and stays at the start of the value when no
                // digits follow; strtoul itself skips the tab after the colon.
                const unsigned long connection =
                    line.starts_with(kField) ? std::strtoul(line.c_str() + kField.size(), &end, 10) : 0;
                if (end != nullptr && end != line.c_str() + kField.size()) {
                    daemon.connections.push_back(ConnectionDevice(connection));
                    told = true;
                }
            }
            // One /dev/fuse descriptor without a number is enough to make the whole daemon untold,
            // so that Serves also tries its arguments.
            daemon.connectionsTold = daemon.connectionsTold && told;
        }
        ::closedir(fds);
        if (fuse)
            daemons.push_back(std::move(daemon));
    }
    ::closedir(processes);
    return daemons;
}

bool Serves(const FuseDaemon& daemon, const MountEntry& mount)
{
    if (std::find(daemon.connections.begin(), daemon.connections.end(), mount.device) != daemon.connections.end())
        return true;
    // With the connections of all its descriptors known, no match is a firm no, and the arguments
    // need no guesswork.
    if (daemon.connectionsTold)
        return false;
    // Not told the connection: the daemon's arguments name its mount point.
    const std::vector<std::string> arguments = SplitAtNul(ReadWhole(daemon.process + "/cmdline"));
    // A daemon commonly changes to "/" when it goes into the background, so its present folder may
    // not be the one its relative arguments were meant for. PWD in its environment usually still
    // names the folder it was started from.
    std::string startFolder;
    for (const std::string& variable : SplitAtNul(ReadWhole(daemon.process + "/environ")))
        if (variable.starts_with("PWD="))
            startFolder = variable.substr(4);
    return ArgumentsNameMountPoint(arguments, LinkTarget(daemon.process + "/cwd"), startFolder, mount.mountPoint);
}

// What a daemon holds open: block devices and regular files.
void AddOpenFiles(const FuseDaemon& daemon, MountBacking& backing)
{
    for (const std::string& fd : daemon.descriptors) {
        struct stat st {};
        // Here the link is followed, which reaches the open file itself even if its path has since
        // changed. This is done only for daemons matched to a mount, as it may have to wait for
        // another file system.
        if (::stat((daemon.process + "/fd/" + fd).c_str(), &st) != 0)
            continue;
        // A block device is known by the number it stands for (st_rdev), a file by the device it
        // lies on and its inode. Folders and character devices are left out.
        if (S_ISBLK(st.st_mode))
            backing.devices.push_back(st.st_rdev);
        else if (S_ISREG(st.st_mode))
            backing.files.push_back({st.st_dev, st.st_ino});
    }
}

} // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text)
{
    std::vector<MountEntry> mounts;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        std::istringstream words(line);
        const std::vector<std::string> fields{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        // The number of optional fields varies, so type and source are found from the lone dash,
        // not by a fixed index.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        MountEntry mount;
        // Six fields must precede the dash, and the count from the dash includes the dash itself,
        // so 3 means type and source are there. The order of the tests makes fields[2] exist
        // before it is parsed. A line that fails is skipped and the rest still count.
        if (dash == fields.end() || std::distance(fields.begin(), dash) < 6 || std::distance(dash, fields.end()) < 3 ||
            !ParseDeviceNumber(fields[2], mount.device))
            continue;
        // Unescaped after the splitting: an escaped blank in a path would otherwise break it into
        // two fields.
        mount.mountPoint = Unescape(fields[4]);
        mount.options = fields[5];
        mount.type = Unescape(*(dash + 1));
        mount.source = Unescape(*(dash + 2));
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::vector<MountEntry> ReadMountInfo(const std::filesystem::path& file) { return ParseMountInfo(ReadWhole(file)); }

bool ArgumentsNameMountPoint(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder,
                             const std::filesystem::path& startFolder, const std::string& mountPoint)
{
    const auto same = [&](const std::filesystem::path& path) {
        // The comparison works on text alone and never touches the mount, which could block on its
        // daemon. "/mnt/a/../b/" becomes "/mnt/b"; a lone "/" is kept.
        std::string text = path.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return text == mountPoint;
    };
    // Argument 0 is the program's own name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The value could look like a path. argument still refers to "-o" itself, so the test
        // below skips it too, even when no value follows.
        if (argument == "-o")
            ++i; // and its value
        if (argument.empty() || argument[0] == '-')
            continue;
        if (argument[0] == '/') {
            if (same(argument))
                return true;
            continue;
        }
        // "mnt" with a start folder "/home/u" is tried as "/home/u/mnt". A folder that could not
        // be read is empty, thus not absolute, and is passed over.
        for (const std::filesystem::path& folder : {workingFolder, startFolder})
            if (folder.is_absolute() && same(folder / argument))
                return true;
    }
    return false;
}

std::vector<MountBacking> BackingsOf(const std::vector<MountEntry>& mounts)
{
    // Backings stand at the same index as their mounts; one with nothing found stays empty.
    std::vector<MountBacking> backings(mounts.size());
    std::vector<FuseDaemon> daemons;
    bool looked = false;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const MountEntry& mount = mounts[i];
        MountBacking& backing = backings[i];
        // Major 0 marks the kernel's anonymous device numbers, as for FUSE, proc or btrfs, with no
        // block device behind them.
        if (major(mount.device) != 0)
            backing.devices.push_back(mount.device);
        struct stat st {};
        // This finds the disk of a btrfs mount, whose own number is anonymous, and a file mounted
        // by its path. For a plain disk mount it can add the device a second time. Sources such as
        // "tmpfs" are no paths and are not looked up.
        if (mount.source.starts_with('/') && ::stat(mount.source.c_str(), &st) == 0) {
            if (S_ISBLK(st.st_mode))
                backing.devices.push_back(st.st_rdev);
            else if (S_ISREG(st.st_mode))
                backing.files.push_back({st.st_dev, st.st_ino});
        }
        if (!IsFuse(mount))
            continue;
        // The walk through /proc is costly, so it waits for a FUSE mount and its result serves the
        // later ones.
        if (!looked) {
            daemons = FindFuseDaemons();
            looked = true;
        }
        // The search goes on after a match, because several processes can share one connection and
        // hold different files.
        for (const FuseDaemon& daemon : daemons)
            if (Serves(daemon, mount))
                AddOpenFiles(daemon, backing);
    }
    return backings;
}

std::vector<dev_t> LoopDevicesBackedBy(const FileIdentity& file)
{
    std::vector<dev_t> devices;
    std::error_code ec;
    // An error ends the loop and leaves the devices found so far.
    for (std::filesystem::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("loop"))
            continue;
        // A loop device with nothing attached has no such file, which gives an empty line.
        const std::string backingFile = FirstLine(it->path() / "loop" / "backing_file");
        struct stat st {};
        dev_t device = 0;
        if (!backingFile.empty() && ::stat(backingFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            FileIdentity{st.st_dev, st.st_ino} == file && ParseDeviceNumber(FirstLine(it->path() / "dev"), device))
            devices.push_back(device);
    }
    return devices;
}

bool LoopBackingFile(dev_t device, FileIdentity& file)
{
    const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string backingFile = FirstLine(base + "/loop/backing_file");
    // A partition's folder has no loop folder of its own but lies inside its disk's. The link in
    // /sys/dev/block is resolved before "..", so the path below leads to that disk, as from
    // loop0p1 to loop0.
    if (backingFile.empty() && ::access((base + "/partition").c_str(), F_OK) == 0)
        backingFile = FirstLine(base + "/../loop/backing_file");
    struct stat st {};
    // On failure file keeps its old value.
    if (backingFile.empty() || ::stat(backingFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    file = {st.st_dev, st.st_ino};
    return true;
}

} // namespace quendel
