#include "recover/output_folder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// The longest component Linux file systems take, in bytes.
constexpr std::size_t kNameMax = NAME_MAX;
// The longest extension a shortened name keeps, in bytes after the dot.
constexpr std::size_t kMaxExtension = 16;

// "/" and NUL replaced, ".", ".." and "" prefixed; no limit on the length yet.
std::string ReplaceUnsafe(std::string_view name)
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

// FNV-1a over the whole name: what tells apart shortened names that share their start.
std::string NameMark(const std::string& name)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char text[16];
    std::snprintf(text, sizeof text, "~%08x", static_cast<unsigned>(hash));
    return text;
}

// The candidate for a safe name: the name itself (number 1) or the name with " (number)"
// before its extension (files) or at its end (folders). A candidate longer than kNameMax is
// the start of the name cut at a UTF-8 character boundary, its mark, the number and a short
// extension.
std::string Candidate(const std::string& safe, unsigned number, bool numberBeforeExtension)
{
    const std::string numberText = number <= 1 ? std::string() : " (" + std::to_string(number) + ")";
    if (safe.size() + numberText.size() <= kNameMax) {
        if (number <= 1)
            return safe;
        return numberBeforeExtension ? NumberedName(safe, number) : safe + numberText;
    }
    std::size_t stemEnd = safe.size();
    const std::size_t dot = safe.rfind('.');
    if (dot != std::string::npos && dot != 0 && safe.size() - dot - 1 <= kMaxExtension)
        stemEnd = dot;
    const std::string extension = safe.substr(stemEnd);
    const std::string mark = NameMark(safe);
    const std::string tail = numberBeforeExtension ? mark + numberText + extension : mark + extension + numberText;
    std::size_t cut = std::min(stemEnd, kNameMax - tail.size());
    // Back over the continuation bytes of a character the cut would split (at most three).
    for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80; ++k)
        --cut;
    return safe.substr(0, cut) + tail;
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
    return Candidate(ReplaceUnsafe(name), 1, true);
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
    std::string usedName;
    bool renamed = false;
    return Subfolder(name, usedName, renamed, error);
}

std::unique_ptr<OutputFolder> OutputFolder::Subfolder(const std::string& name, std::string& usedName, bool& renamed,
                                                      std::string& error)
{
    renamed = false;
    const std::string safe = ReplaceUnsafe(name);
    const mode_t mode = owner_.privileged ? 0700 : 0777;
    // A file already at the name (a deleted file and a folder of the same name, say) moves
    // the folder to "name (2)", "name (3)" ...; a link there is refused.
    for (unsigned attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = Candidate(safe, attempt, false);
        if (::mkdirat(fd_, candidate.c_str(), mode) == 0) {
            if (owner_.privileged && owner_.uid != 0)
                (void)::fchownat(fd_, candidate.c_str(), owner_.uid, owner_.gid, AT_SYMLINK_NOFOLLOW);
        } else if (errno != EEXIST) {
            error = std::strerror(errno);
            return nullptr;
        }
        const int fd = ::openat(fd_, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            usedName = candidate;
            renamed = candidate != name;
            return std::unique_ptr<OutputFolder>(new OutputFolder(fd, path_ / candidate, owner_));
        }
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
    const std::string safe = ReplaceUnsafe(name);
    renamed = false;
    const mode_t mode = owner_.privileged ? 0600 : 0666;
    for (unsigned attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = Candidate(safe, attempt, true);
        const int fd = ::openat(fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (owner_.privileged && owner_.uid != 0)
                (void)::fchown(fd, owner_.uid, owner_.gid);
            usedName = candidate;
            renamed = candidate != name;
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
