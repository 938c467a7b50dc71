#include "recover/output_folder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/no_replace.h"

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

int OpenOutputFolder(const std::filesystem::path& path, const OutputOwner& owner, std::string& error)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const auto fail = [&error](int code) {
        error = std::strerror(code);
        return -1;
    };
    if (!owner.privileged) {
        const int fd = ::open(path.c_str(), kFlags);
        return fd >= 0 ? fd : fail(errno);
    }
    // The last component as written: "out/" and "out/." would follow a link named out.
    std::string last = path.string();
    for (;;) {
        if (last.size() > 1 && last.back() == '/')
            last.pop_back();
        else if (last.size() > 2 && last.ends_with("/."))
            last.resize(last.size() - 2);
        else
            break;
    }
    const int fd = ::open(last.c_str(), kFlags | O_NOFOLLOW);
    if (fd >= 0)
        return fd;
    const int openError = errno;
    struct stat link {};
    if ((openError != ENOTDIR && openError != ELOOP) || ::lstat(last.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return fail(openError);
    const int followed = ::open(last.c_str(), kFlags);
    if (followed < 0)
        return fail(errno);
    struct stat folder {};
    struct stat again {};
    if (::fstat(followed, &folder) != 0 || ::lstat(last.c_str(), &again) != 0 || again.st_dev != link.st_dev ||
        again.st_ino != link.st_ino) {
        ::close(followed);
        error = "it is a symbolic link that was replaced while it was opened";
        return -1;
    }
    if (link.st_uid == owner.uid && folder.st_uid == owner.uid)
        return followed;
    ::close(followed);
    const bool linkOfAnother = link.st_uid != owner.uid;
    error = std::string("it is a symbolic link ") + (linkOfAnother ? "that belongs" : "to a folder that belongs") +
            " to another user (uid " + std::to_string(linkOfAnother ? link.st_uid : folder.st_uid) +
            "), which is not followed when running as root; give the folder it leads to instead";
    return -1;
}

std::string SafeComponent(std::string_view name)
{
    return Candidate(ReplaceUnsafe(name), 1, true);
}

// One folder of an output tree. The folder given to Open is the top: it owns the tree's
// shared state and its descriptor is never closed; every other folder's descriptor may be.
struct OutputFolder::Node {
    // What the folders of one tree share: the owner, and the descriptors of its subfolders
    // that are open, the most recently used first.
    struct Tree {
        OutputOwner owner;
        std::size_t budget = 0;
        std::list<Node*> open;

        // Closes the least recently used descriptor other than keep; false when there is none.
        bool CloseOldest(int keep);
        // openat that, when the process is out of descriptors, closes the tree's least
        // recently used ones (never from) and tries again.
        int OpenAt(int from, const char* entry, int flags, mode_t mode = 0);
    };

    std::shared_ptr<Node> parent; // null for the top
    std::string name;             // the name in parent; the path given to Open for the top
    dev_t device = 0;             // what the folder was when it was made
    ino_t inode = 0;
    int fd = -1;
    Tree* tree = nullptr;                // owned by the top's node
    std::unique_ptr<Tree> ownTree;       // the top's only
    std::list<Node*>::iterator slot;     // in tree->open while fd is open (not for the top)

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    bool IsTop() const { return ownTree != nullptr; }
    // The folder's open descriptor, opening it again when it was closed; -1 with a message
    // when it cannot be opened or is no longer the folder that was made.
    int Descriptor(std::string& error);
    // Takes a descriptor just opened as the most recently used one, closing the least
    // recently used ones beyond the budget.
    void Track(int descriptor);
    void Close();
    bool Is(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
    std::filesystem::path Path() const;
};

bool OutputFolder::Node::Tree::CloseOldest(int keep)
{
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if ((*it)->fd != keep) {
            (*it)->Close();
            return true;
        }
    }
    return false;
}

int OutputFolder::Node::Tree::OpenAt(int from, const char* entry, int flags, mode_t mode)
{
    for (;;) {
        const int opened = ::openat(from, entry, flags, mode);
        if (opened >= 0 || (errno != EMFILE && errno != ENFILE))
            return opened;
        const int openError = errno;
        if (!CloseOldest(from)) {
            errno = openError;
            return -1;
        }
    }
}

OutputFolder::Node::~Node()
{
    if (fd >= 0) {
        // Going back up, the parent is used next (the recovery continues with its next entry):
        // a parent whose descriptor was closed gets one opened from here, one ".." up.
        if (parent && parent->fd < 0) {
            const int up = tree->OpenAt(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st {};
            if (up >= 0 && ::fstat(up, &st) == 0 && parent->Is(st))
                parent->Track(up);
            else if (up >= 0)
                ::close(up);
        }
        if (fd >= 0)
            Close();
    }
    // Ancestors no one else holds go one by one, not recursively: a tree may be far deeper
    // than the call stack.
    std::shared_ptr<Node> up = std::move(parent);
    while (up && up.use_count() == 1) {
        std::shared_ptr<Node> next = std::move(up->parent);
        up = std::move(next);
    }
}

void OutputFolder::Node::Track(int descriptor)
{
    fd = descriptor;
    if (IsTop())
        return;
    tree->open.push_front(this);
    slot = tree->open.begin();
    while (tree->open.size() > tree->budget)
        tree->open.back()->Close();
}

void OutputFolder::Node::Close()
{
    ::close(fd);
    fd = -1;
    if (!IsTop())
        tree->open.erase(slot);
}

int OutputFolder::Node::Descriptor(std::string& error)
{
    // The closed levels up to the nearest open ancestor (the top always is), then open again
    // by name from there down, each checked to be the folder that was made.
    std::vector<Node*> closed;
    Node* from = this;
    while (from->fd < 0) {
        closed.push_back(from);
        from = from->parent.get();
    }
    if (!from->IsTop())
        tree->open.splice(tree->open.begin(), tree->open, from->slot);
    for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
        Node& level = **it;
        const int opened = tree->OpenAt(from->fd, level.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0) {
            error = level.Path().string() + ": " + std::strerror(errno);
            return -1;
        }
        struct stat st {};
        if (::fstat(opened, &st) != 0 || !level.Is(st)) {
            ::close(opened);
            error = "the output folder " + level.Path().string() + " was moved or replaced during the recovery";
            return -1;
        }
        level.Track(opened);
        from = &level;
    }
    return fd;
}

std::filesystem::path OutputFolder::Node::Path() const
{
    std::vector<const Node*> chain;
    for (const Node* level = this; level != nullptr; level = level->parent.get())
        chain.push_back(level);
    // One string, then one path: appending to a path component by component costs more.
    std::string text;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!text.empty() && text.back() != '/')
            text += '/';
        text += (*it)->name;
    }
    return std::filesystem::path(std::move(text));
}

namespace {

// The descriptors one tree keeps open: a quarter of the soft limit, from 8 to 256.
std::size_t DescriptorBudget()
{
    constexpr std::size_t kMost = 256;
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMost;
    return std::clamp<std::size_t>(limit.rlim_cur / 4, 8, kMost);
}

} // namespace

std::unique_ptr<OutputFolder> OutputFolder::Open(const std::filesystem::path& path, const OutputOwner& owner,
                                                 std::string& error)
{
    const int fd = OpenOutputFolder(path, owner, error);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto node = std::make_shared<Node>();
    node->name = path.string();
    node->device = st.st_dev;
    node->inode = st.st_ino;
    node->ownTree = std::make_unique<Node::Tree>();
    node->tree = node->ownTree.get();
    node->tree->owner = owner;
    node->tree->budget = DescriptorBudget();
    node->Track(fd);
    return std::unique_ptr<OutputFolder>(new OutputFolder(std::move(node)));
}

OutputFolder::~OutputFolder() = default;

std::filesystem::path OutputFolder::Path() const { return node_->Path(); }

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
    const int from = node_->Descriptor(error);
    if (from < 0)
        return nullptr;
    Node::Tree& tree = *node_->tree;
    const OutputOwner& owner = tree.owner;
    const std::string safe = ReplaceUnsafe(name);
    const mode_t mode = owner.privileged ? 0700 : 0777;
    // A file already at the name (a deleted file and a folder of the same name, say) moves
    // the folder to "name (2)", "name (3)" ...; a link there is refused.
    for (unsigned attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = Candidate(safe, attempt, false);
        if (::mkdirat(from, candidate.c_str(), mode) == 0) {
            if (owner.privileged && owner.uid != 0)
                (void)::fchownat(from, candidate.c_str(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW);
        } else if (errno != EEXIST) {
            error = std::strerror(errno);
            return nullptr;
        }
        const int fd = tree.OpenAt(from, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                error = std::strerror(errno);
                ::close(fd);
                return nullptr;
            }
            auto child = std::make_shared<Node>();
            child->parent = node_;
            child->name = candidate;
            child->device = st.st_dev;
            child->inode = st.st_ino;
            child->tree = &tree;
            child->Track(fd);
            usedName = candidate;
            renamed = candidate != name;
            return std::unique_ptr<OutputFolder>(new OutputFolder(std::move(child)));
        }
        const int openError = errno;
        struct stat existing {};
        if (openError != ENOTDIR || ::fstatat(from, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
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
    renamed = false;
    const int from = node_->Descriptor(error);
    if (from < 0)
        return -1;
    Node::Tree& tree = *node_->tree;
    const OutputOwner& owner = tree.owner;
    const std::string safe = ReplaceUnsafe(name);
    const mode_t mode = owner.privileged ? 0600 : 0666;
    for (unsigned attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = Candidate(safe, attempt, true);
        const int fd = tree.OpenAt(from, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (owner.privileged && owner.uid != 0)
                (void)::fchown(fd, owner.uid, owner.gid);
            usedName = candidate;
            renamed = candidate != name;
            return fd;
        }
        if (const int code = errno; code != EEXIST) {
            error = std::strerror(code);
            errno = code;
            return -1;
        }
    }
    error = std::strerror(EEXIST);
    errno = EEXIST;
    return -1;
}

std::string OutputFolder::KeepAsPartial(const std::string& name, std::string& error)
{
    const int fd = node_->Descriptor(error);
    if (fd < 0)
        return {};
    for (unsigned attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = Candidate(name + ".partial", attempt, false);
        const int renameError = RenameNoReplace(fd, name.c_str(), candidate.c_str());
        if (renameError == 0)
            return candidate;
        if (renameError != EEXIST) {
            error = std::strerror(renameError);
            return {};
        }
    }
    error = std::strerror(EEXIST);
    return {};
}

bool OutputFolder::SetTimes(const struct timespec (&times)[2], std::string& error)
{
    const int fd = node_->Descriptor(error);
    if (fd < 0)
        return false;
    if (::futimens(fd, times) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

void OutputFolder::RemoveFile(const std::string& name)
{
    std::string error;
    const int fd = node_->Descriptor(error);
    if (fd >= 0)
        (void)::unlinkat(fd, name.c_str(), 0);
}

} // namespace quendel

#include <fstream>
#include <sys/sysmacros.h>

#include "disk/mount_table.h"

namespace quendel {

namespace {

// A device number as sysfs writes it: "major:minor".
bool ReadDeviceNumber(const std::filesystem::path& file, dev_t& device)
{
    std::ifstream in(file);
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
    char colon = 0;
    if (!(in >> majorNumber >> colon >> minorNumber) || colon != ':')
        return false;
    device = makedev(majorNumber, minorNumber);
    return true;
}

// The whole disk a partition's device number belongs to, from sysfs; the number itself for
// a whole disk.
dev_t DiskOf(dev_t device)
{
    const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::ifstream partition(base + "/partition");
    int number = 0;
    if (!(partition >> number))
        return device;
    dev_t disk = device;
    return ReadDeviceNumber(base + "/../dev", disk) ? disk : device;
}

// The folder's, or when it is not made yet, its nearest existing ancestor's: where it would
// be made.
bool StatNearestExisting(const std::filesystem::path& folder, struct stat& st)
{
    std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : folder;
    for (;;) {
        if (::stat(at.c_str(), &st) == 0)
            return true;
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        std::filesystem::path up = at.parent_path();
        if (up.empty())
            up = ".";
        if (up == at)
            return false;
        at = std::move(up);
    }
}

} // namespace

bool IsOnDevice(const std::filesystem::path& folder, const std::string& sourcePath)
{
    struct stat source {};
    struct stat target {};
    if (::stat(sourcePath.c_str(), &source) != 0 || !(S_ISBLK(source.st_mode) || S_ISREG(source.st_mode)))
        return false;
    if (!StatNearestExisting(folder, target))
        return false;

    // What the source is read through: the devices (itself when it is one, the loop devices
    // an image backs) and the image files (itself when it is one, the file behind a loop
    // device).
    std::vector<dev_t> devices;
    std::vector<FileIdentity> files;
    if (S_ISBLK(source.st_mode)) {
        devices.push_back(source.st_rdev);
        if (FileIdentity file; LoopBackingFile(source.st_rdev, file))
            files.push_back(file);
    } else {
        files.push_back({source.st_dev, source.st_ino});
        devices = LoopDevicesBackedBy(files.back());
    }
    // What the folder's file system lies on: its device number, and what it was mounted
    // from. A FUSE mount (ntfs-3g on an image, fusefat) has a number of its own, and its
    // daemon tells what it reads.
    std::vector<MountEntry> mounts = ReadMountInfo();
    std::erase_if(mounts, [&](const MountEntry& mount) { return mount.device != target.st_dev; });
    std::vector<dev_t> holders{target.st_dev};
    for (const MountBacking& backing : BackingsOf(mounts)) {
        holders.insert(holders.end(), backing.devices.begin(), backing.devices.end());
        for (const FileIdentity& file : backing.files)
            if (std::find(files.begin(), files.end(), file) != files.end())
                return true; // mounted straight from the image
    }
    for (const dev_t holder : holders) {
        // A whole disk being read covers the file systems on its partitions; a partition
        // being read lies inside a file system made on its whole disk.
        const dev_t disk = DiskOf(holder);
        for (const dev_t device : devices) {
            if (holder == device || disk == device || holder == DiskOf(device))
                return true;
        }
    }
    return false;
}

} // namespace quendel
