#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// A mounted file system whose free space can be wiped.
struct MountedVolume {
    std::string mountPoint;
    std::string device;
    std::string type;
};

// The writable file systems of a /proc/self/mountinfo text, in its order: those mounted
// read-only and the kernel's pseudo file systems (proc, sysfs, tmpfs, cgroup, ...) are left out.
std::vector<MountedVolume> WritableMounts(std::string_view mountinfo);

// The same for this process's mounts.
std::vector<MountedVolume> WritableMounts();

// "MOUNTPOINT (DEVICE, TYPE, FREE)": the free size the user may write, as the file list
// shows sizes.
std::string MountedVolumeText(const MountedVolume& volume);

} // namespace quendel
