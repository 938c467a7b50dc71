#pragma once

#include <string>

namespace quendel {

// Who besides root may read a block device, as far as advice to the user needs it.
struct DeviceRights {
    // The group whose members may read the device, when joining it is a way in: the group
    // may read, is not root's, and this process does not hold it already. Empty otherwise.
    std::string readingGroup;
    // The user is listed in that group already: the session began before the membership.
    bool listedInGroup = false;
};

// Looks the device up (stat and the group database); nothing is opened. Empty for a path
// that is no block device.
DeviceRights FindDeviceRights(const std::string& devicePath);

// What a user who may not read a device can do about it, as one or two sentences: join the
// group that may read it (or log in again when the membership is newer than the session),
// or start Quendel with administrator rights. The drive list's tooltip, the scan's message
// and both programs use this one text.
std::string DeviceRightsAdvice(const DeviceRights& rights);

} // namespace quendel
