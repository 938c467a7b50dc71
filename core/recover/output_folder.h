#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quendel {

// Who owns what a recovery writes. Running as root (sudo, pkexec), files are created 0600
// and folders 0700 and handed to the invoking user; otherwise they follow the umask.
struct OutputOwner {
    bool privileged = false;
    uid_t uid = 0;
    gid_t gid = 0;

    static OutputOwner FromEnvironment();
};

// A name from the volume as one path component: "/" and NUL become "_", and ".", ".." and
// the empty name get a leading "_", so no name can reach outside its folder.
std::string SafeComponent(std::string_view name);

// An open folder of the output tree. Subfolders and files are created relative to it
// without following symbolic links, and files only ever exclusively: nothing that exists
// is replaced.
class OutputFolder {
public:
    // Opens the chosen output folder itself (it must exist).
    static std::unique_ptr<OutputFolder> Open(const std::filesystem::path& path, const OutputOwner& owner,
                                              std::string& error);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens the subfolder, creating it when missing. When a file holds that name, the folder
    // is "name (2)", "name (3)" ... instead; a symbolic link at that name is refused.
    std::unique_ptr<OutputFolder> Subfolder(const std::string& name, std::string& error);

    // Creates a new file. When the name is taken, "name (2).ext", "name (3).ext" ... is used
    // instead and renamed is set. Returns the descriptor, or -1 with the system's message.
    int CreateFile(const std::string& name, std::string& usedName, bool& renamed, std::string& error);

    // Gives a file cut short its "NAME.partial" name ("NAME.partial (2)" ... when taken),
    // never replacing anything. Returns the name used, or "" with the system's message.
    std::string KeepAsPartial(const std::string& name, std::string& error);
    // Removes a file this folder created.
    void RemoveFile(const std::string& name);

    const std::filesystem::path& Path() const { return path_; }

private:
    OutputFolder(int fd, std::filesystem::path path, const OutputOwner& owner) : fd_(fd), path_(std::move(path)), owner_(owner) {}

    int fd_;
    std::filesystem::path path_;
    OutputOwner owner_;
};

} // namespace quendel

namespace quendel {

// Whether a folder lies on the file system of a block device being read, or of one of its
// partitions: writing there would overwrite the clusters that deleted files still occupy.
bool IsOnDevice(const std::filesystem::path& folder, const std::string& devicePath);

} // namespace quendel
