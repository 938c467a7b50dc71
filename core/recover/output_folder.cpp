#include "recover/output_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quendel {

namespace {

bool ParseId(const char* text, unsigned long& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// "report.doc" -> "report (2).doc"; a name without an extension gets the number at its end.
std::string NumberedName(const std::string& name, unsigned number)
{
    const std::size_t dot = name.rfind('.');
    const std::string suffix = " (" + std::to_string(number) + ")";
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

constexpr unsigned kMaxNameAttempts = 10000;

} // namespace

OutputOwner OutputOwner::FromEnvironment()
{
    OutputOwner owner;
    if (::geteuid() != 0)
        return owner;
    owner.privileged = true;
    unsigned long uid = 0;
    unsigned long gid = 0;
    if (ParseId(std::getenv("SUDO_UID"), uid)) {
        owner.uid = static_cast<uid_t>(uid);
        owner.gid = ParseId(std::getenv("SUDO_GID"), gid) ? static_cast<gid_t>(gid) : static_cast<gid_t>(uid);
    } else if (ParseId(std::getenv("PKEXEC_UID"), uid)) {
        owner.uid = static_cast<uid_t>(uid);
        owner.gid = static_cast<gid_t>(uid);
    }
    return owner;
}

std::string SafeComponent(std::string_view name)
{
    std::string safe(name);
    for (char& c : safe) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    if (safe.empty() || safe == "." || safe == "..")
        safe.insert(safe.begin(), '_');
    return safe;
}

std::unique_ptr<OutputFolder> OutputFolder::Open(const std::filesystem::path& path, const OutputOwner& owner,
                                                 std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<OutputFolder>(new OutputFolder(fd, path, owner));
}

OutputFolder::~OutputFolder() { ::close(fd_); }

std::unique_ptr<OutputFolder> OutputFolder::Subfolder(const std::string& name, std::string& error)
{
    const std::string component = SafeComponent(name);
    const mode_t mode = owner_.privileged ? 0700 : 0777;
    // A file already at the name (a deleted file and a folder of the same name, say) moves
    // the folder to "name (2)", "name (3)" ...; a link there is refused.
    for (unsigned attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = attempt == 1 ? component : component + " (" + std::to_string(attempt) + ")";
        if (::mkdirat(fd_, candidate.c_str(), mode) == 0) {
            if (owner_.privileged && owner_.uid != 0)
                (void)::fchownat(fd_, candidate.c_str(), owner_.uid, owner_.gid, AT_SYMLINK_NOFOLLOW);
        } else if (errno != EEXIST) {
            error = std::strerror(errno);
            return nullptr;
        }
        const int fd = ::openat(fd_, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return std::unique_ptr<OutputFolder>(new OutputFolder(fd, path_ / candidate, owner_));
        const int openError = errno;
        struct stat existing {};
        if (openError != ENOTDIR || ::fstatat(fd_, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(existing.st_mode)) {
            error = std::strerror(openError);
            return nullptr;
        }
    }
    error = std::strerror(EEXIST);
    return nullptr;
}

int OutputFolder::CreateFile(const std::string& name, std::string& usedName, bool& renamed, std::string& error)
{
    const std::string component = SafeComponent(name);
    renamed = false;
    const mode_t mode = owner_.privileged ? 0600 : 0666;
    for (unsigned attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = attempt == 1 ? component : NumberedName(component, attempt);
        const int fd = ::openat(fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (owner_.privileged && owner_.uid != 0)
                (void)::fchown(fd, owner_.uid, owner_.gid);
            usedName = candidate;
            renamed = attempt != 1;
            return fd;
        }
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return -1;
        }
    }
    error = std::strerror(EEXIST);
    return -1;
}

std::string OutputFolder::KeepAsPartial(const std::string& name, std::string& error)
{
    for (unsigned attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = name + ".partial" + (attempt == 1 ? "" : " (" + std::to_string(attempt) + ")");
        if (::renameat2(fd_, name.c_str(), fd_, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return {};
        }
    }
    error = std::strerror(EEXIST);
    return {};
}

void OutputFolder::RemoveFile(const std::string& name) { (void)::unlinkat(fd_, name.c_str(), 0); }

} // namespace quendel

#include <fstream>
#include <sys/sysmacros.h>

namespace quendel {

namespace {

// The whole disk a partition's device number belongs to, from sysfs; the number itself for
// a whole disk.
dev_t DiskOf(dev_t device)
{
    const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::ifstream partition(base + "/partition");
    int number = 0;
    if (!(partition >> number))
        return device;
    std::ifstream parentDev(base + "/../dev");
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
    char colon = 0;
    if (parentDev >> majorNumber >> colon >> minorNumber && colon == ':')
        return makedev(majorNumber, minorNumber);
    return device;
}

} // namespace

bool IsOnDevice(const std::filesystem::path& folder, const std::string& devicePath)
{
    struct stat source {};
    struct stat target {};
    if (::stat(devicePath.c_str(), &source) != 0 || !S_ISBLK(source.st_mode))
        return false;
    if (::stat(folder.c_str(), &target) != 0)
        return false;
    if (target.st_dev == source.st_rdev)
        return true;
    // The source is a whole disk and the folder lies on one of its partitions.
    return DiskOf(target.st_dev) == source.st_rdev;
}

} // namespace quendel
