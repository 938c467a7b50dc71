#pragma once

// Shell commands for tests that set up loop devices and mounts.

#include <cstdio>
#include <filesystem>
#include <string>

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

} // namespace quendel::test
