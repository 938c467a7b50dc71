#include "drive_watcher.h"

#include <QSocketNotifier>

#include <cstring>
#include <libudev.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quendel::gui {

namespace {

// The daemon's control socket outlives a daemon that was stopped; only one that accepts a
// connection is listening.
bool UdevDaemonRuns()
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/udev/control");
    const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return listening;
}

// Events of the udev daemon come once the device nodes and their records are ready; without
// a daemon (a container, an early boot) the kernel's own events are the only ones there are.
udev_monitor* OpenMonitor(udev* context)
{
    const bool daemon = UdevDaemonRuns();
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, daemon ? "udev" : "kernel");
    if (monitor == nullptr)
        return nullptr;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        return nullptr;
    }
    return monitor;
}

} // namespace

DriveWatcher::DriveWatcher(QObject* parent) : QObject(parent)
{
    settle_.setSingleShot(true);
    settle_.setInterval(400);
    connect(&settle_, &QTimer::timeout, this, &DriveWatcher::Changed);

    udev_ = udev_new();
    if (udev_ == nullptr)
        return;
    monitor_ = OpenMonitor(udev_);
    if (monitor_ == nullptr)
        return;
    notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DriveWatcher::Receive);
}

DriveWatcher::~DriveWatcher()
{
    delete notifier_;
    if (monitor_ != nullptr)
        udev_monitor_unref(monitor_);
    if (udev_ != nullptr)
        udev_unref(udev_);
}

void DriveWatcher::Receive()
{
    // Take every waiting event; the list is read again once they stop coming.
    bool relevant = false;
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const std::string_view what = action != nullptr ? action : "";
        // A medium put in or taken out of a card reader arrives as "change".
        relevant = relevant || what == "add" || what == "remove" || what == "change";
        udev_device_unref(device);
    }
    if (relevant)
        settle_.start();
}

} // namespace quendel::gui
