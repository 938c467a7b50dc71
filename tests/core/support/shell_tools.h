#pragma once

// Shell commands for tests that set up loop devices and mounts.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/mount.h>

namespace quendel::test {

// Runs a shell command with its errors silenced; its first line of output goes to firstLine.
// True when it exits with 0.
inline bool RunCommand(const std::string& command, std::string* firstLine = nullptr)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return false;
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    while (std::fgetc(pipe) != EOF) {
    }
    const int status = ::pclose(pipe);
    if (firstLine != nullptr) {
        *firstLine = read ? line : "";
        while (!firstLine->empty() && firstLine->back() == '\n')
            firstLine->pop_back();
    }
    return status == 0;
}

// A path in single quotes for the shell.
inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// An image attached to a free loop device while it lives; Device() is empty when none could
// be attached (not root, no loop support).
class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& image, bool partitions = false)
    {
        if (!RunCommand("losetup --find --show " + std::string(partitions ? "--partscan " : "") + Quoted(image),
                        &device_))
            device_.clear();
    }
    ~LoopDevice()
    {
        if (!device_.empty())
            RunCommand("losetup -d " + device_);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& Device() const { return device_; }

private:
    std::string device_;
};

// A file system mounted by a command while it lives: the mount point is added at the
// command's end ("mount -t ext4 /dev/loop3", "ntfs-3g volume.img", "fusefat -o rw+ volume.img").
class Mounted {
public:
    Mounted(const std::string& command, const std::filesystem::path& at) : at_(at)
    {
        std::filesystem::create_directory(at_);
        mounted_ = RunCommand(command + " " + Quoted(at_) + " >/dev/null");
    }
    ~Mounted()
    {
        if (mounted_ && ::umount2(at_.c_str(), 0) != 0)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    bool Ok() const { return mounted_; }
    const std::filesystem::path& At() const { return at_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// A program that writes a volume through FUSE, as an output folder may lie on one: how an
// empty volume image is made for it and how it is mounted. Neither knows renameat2's flags.
struct FuseWriter {
    const char* name;
    const char* format; // the image's path is added at the end
    const char* mount;  // the image's path and the mount point are added
};
inline constexpr FuseWriter kFuseWriters[] = {
    {"ntfs-3g", "mkntfs -q -F -Q", "ntfs-3g"},
    {"fusefat", "mkfs.fat", "fusefat -o rw+"},
};

// An empty volume of a FUSE writer, made as an image file in a folder and mounted beside it
// while it lives (root only). Ok() is false when it could not be made or mounted.
class FuseVolume {
public:
    FuseVolume(const FuseWriter& writer, const std::filesystem::path& folder, std::uint64_t bytes)
        : image_(folder / (std::string(writer.name) + ".img"))
    {
        if (!RunCommand("truncate -s " + std::to_string(bytes) + " " + Quoted(image_)) ||
            !RunCommand(std::string(writer.format) + " " + Quoted(image_) + " >/dev/null"))
            return;
        mounted_.emplace(std::string(writer.mount) + " " + Quoted(image_), folder / (std::string(writer.name) + "-mount"));
    }
    bool Ok() const { return mounted_ && mounted_->Ok(); }
    const std::filesystem::path& Image() const { return image_; }
    const std::filesystem::path& Mount() const { return mounted_->At(); }

private:
    std::filesystem::path image_;
    std::optional<Mounted> mounted_;
};

} // namespace quendel::test
