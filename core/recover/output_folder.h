#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <time.h>

namespace quendel {

// Who owns what a recovery writes. Running as root (sudo, pkexec), files are created 0600
// and folders 0700 and handed to the invoking user; otherwise they follow the umask.
struct OutputOwner {
    bool privileged = false;
    uid_t uid = 0;
    gid_t gid = 0;

    static OutputOwner FromEnvironment();
};

// Opens a folder that output is written into (the recovery's output folder, an image's
// folder): its descriptor, or -1 with the reason. Running as root, a symbolic link as the
// folder's last component is only followed when the link and the folder it leads to both
// belong to the invoking user: one that another user planted (in /tmp, where
// fs.protected_symlinks may be off) would send root's writes wherever that user chose. The
// components before it are followed as the system does; a trailing "/" or "/." does not
// make the link count as followed on purpose.
int OpenOutputFolder(const std::filesystem::path& path, const OutputOwner& owner, std::string& error);

// A name from the volume as one path component: "/" and NUL become "_", and ".", ".." and
// the empty name get a leading "_", so no name can reach outside its folder. A name longer
// than 255 bytes (a name of 255 UTF-16 units takes up to 765 bytes of UTF-8) is cut at a
// character boundary and marked with "~" and 8 hex digits made from the whole name, keeping
// an extension of up to 16 bytes: "long...name~1a2b3c4d.txt".
std::string SafeComponent(std::string_view name);

// A folder of the output tree. Subfolders and files are created relative to it without
// following symbolic links, and files only ever exclusively: nothing that exists is replaced.
//
// A folder keeps only its own name, the device and inode it had when it was made, and its
// parent, so a stack of n nested folders costs memory in proportion to n, and paths longer
// than PATH_MAX work. A subfolder holds its ancestors' records, so a parent may be released
// before its children. Only a bounded number of one tree's descriptors stay open: the most
// recently used, at most 256 and at most a quarter of the process's descriptor limit. A
// folder whose descriptor was closed opens itself again when it is used: from its last
// subfolder with ".." when that goes, otherwise by name from its nearest open ancestor. It
// refuses to work when what it finds is no longer the folder it made: something moved the
// tree. The folders of one tree are used from one thread at a time.
class OutputFolder {
public:
    // Opens the chosen output folder itself (it must exist); its descriptor stays open.
    static std::unique_ptr<OutputFolder> Open(const std::filesystem::path& path, const OutputOwner& owner,
                                              std::string& error);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens the subfolder, creating it when missing. When a file holds that name, the folder
    // is "name (2)", "name (3)" ... instead; a symbolic link at that name is refused.
    // Numbered names stay within 255 bytes too (a long name is shortened further).
    std::unique_ptr<OutputFolder> Subfolder(const std::string& name, std::string& error);
    // The same, telling the name used and whether it differs from name (made safe,
    // shortened or numbered).
    std::unique_ptr<OutputFolder> Subfolder(const std::string& name, std::string& usedName, bool& renamed,
                                            std::string& error);

    // Creates a new file. When the name is taken, "name (2).ext", "name (3).ext" ... is used
    // instead. renamed is set when the name used differs from name (made safe, shortened or
    // numbered). Returns the descriptor, or -1 with the system's message (errno is left as
    // the failure set it).
    int CreateFile(const std::string& name, std::string& usedName, bool& renamed, std::string& error);

    // Gives a file cut short its "NAME.partial" name ("NAME.partial (2)" ... when taken),
    // never replacing anything. Returns the name used, or "" with the system's message.
    std::string KeepAsPartial(const std::string& name, std::string& error);
    // Removes a file this folder created.
    void RemoveFile(const std::string& name);
    // Sets the folder's own accessed and modified times (as futimens takes them).
    bool SetTimes(const struct timespec (&times)[2], std::string& error);

    // The folder's path, put together from the names of its ancestors: for messages, since
    // it costs time in proportion to the depth (the Subfolder above tells the name used).
    std::filesystem::path Path() const;

private:
    struct Node;
    explicit OutputFolder(std::shared_ptr<Node> node) : node_(std::move(node)) {}

    std::shared_ptr<Node> node_;
};

} // namespace quendel

namespace quendel {

// Whether a folder lies on the file system of the source being read: a block device, one
// of its partitions or, for a partition, its whole disk; an image file through a loop device
// it backs (or a partition of that loop device); or a file system mounted straight from the
// image or the device, also through FUSE, whose daemon is asked what it reads (ntfs-3g opens
// images itself, fusefat names neither in the mount table). A loop device counts as the
// image behind it. Writing there would overwrite the clusters that deleted files still
// occupy. Files are compared by device and inode, not by path. The folder need not exist
// yet: its nearest existing ancestor is where it would be made.
bool IsOnDevice(const std::filesystem::path& folder, const std::string& sourcePath);

} // namespace quendel
