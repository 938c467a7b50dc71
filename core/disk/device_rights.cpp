#include "disk/device_rights.h"

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quendel {

namespace {

// Whether this process already holds the group (then membership is not what it lacks).
bool ProcessHasGroup(gid_t group)
{
    if (::getegid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// The name of this process's user, or "" when it has none.
std::string UserName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    return found->pw_name;
}

} // namespace

DeviceRights FindDeviceRights(const std::string& devicePath)
{
    DeviceRights rights;
    struct stat info {};
    if (::stat(devicePath.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return rights;
    if ((info.st_mode & S_IRGRP) == 0 || info.st_gid == 0 || ProcessHasGroup(info.st_gid))
        return rights;
    std::vector<char> buffer(65536);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return rights;
    rights.readingGroup = found->gr_name;
    const std::string user = UserName();
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr && !user.empty(); ++member)
        if (user == *member)
            rights.listedInGroup = true;
    return rights;
}

std::string DeviceRightsAdvice(const DeviceRights& rights)
{
    const std::string administrator = "start Quendel with administrator rights (for instance with sudo).";
    if (rights.readingGroup.empty())
        return "To read it, " + administrator;
    const std::string group = "\"" + rights.readingGroup + "\"";
    if (rights.listedInGroup)
        return "You are a member of the group " + group +
               ", which may read the device, but this session began before you became one: log out and in "
               "again, or " + administrator;
    return "To read it, add yourself to the group " + group + ", which may read the device (sudo usermod -aG " +
           rights.readingGroup + " $USER, then log out and in again), or " + administrator;
}

} // namespace quendel
