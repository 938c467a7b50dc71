#pragma once

#include <QObject>
#include <QTimer>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace quendel::gui {

// Tells when block devices come and go (a stick plugged in or pulled out, an image attached
// to a loop device), from udev's events. A burst of events - a disk and its partitions -
// is told once, after it has settled.
class DriveWatcher : public QObject {
    Q_OBJECT

public:
    explicit DriveWatcher(QObject* parent = nullptr);
    ~DriveWatcher() override;

    // False where no event source could be opened (no netlink socket in a sandbox): the list
    // is then refreshed only by hand.
    bool Watching() const { return monitor_ != nullptr; }

signals:
    void Changed();

private:
    void Receive();

    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
};

} // namespace quendel::gui
