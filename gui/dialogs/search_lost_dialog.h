#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "disk/drive_list.h"
#include "partitions/lost_partitions.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quendel {
class SectorSource;
} // namespace quendel

namespace quendel::gui {

class JobRunner;

// Offers a found partition's drive-list item to the main window: true when it was added,
// false when the list holds its caption already.
using FoundItemAdder = std::function<bool(DriveItem item)>;
// Opens the disk to search read-only; null with the errno when it cannot.
using DiskOpener = std::function<std::shared_ptr<SectorSource>(const std::string& path, int& error)>;

// "Searching Lost Partitions": the search of a disk's range runs on a job runner while this
// window shows how far it has come. Each find reaches the GUI thread in the order of the
// disk; the ones the drive list did not hold yet are added to it and listed here. The window
// closes itself when the search ends, unless it met unreadable sectors, found nothing or could
// not open the disk: then it says so and waits for "Close".
class TfrmSearchLost final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSearchLost(QWidget* parent = nullptr);
    ~TfrmSearchLost() override;

    // Sets what the next showing searches; showing the window starts the search.
    void SetSearch(const std::string& devicePath, std::uint64_t firstSector, std::uint64_t lastSector,
                   FoundItemAdder add);
    bool Running() const;
    // How the disk is opened: as a file or a block device unless a test puts its own source in.
    void SetDiskOpener(DiskOpener open) { open_ = std::move(open); }
    // How the last search ended.
    const PartitionSearchReport& Report() const { return report_; }
    // What the window says once a search has ended and it stays open.
    QString SummaryText() const;

    QProgressBar* ProgressBar = nullptr;
    QLabel* lblTimeEl = nullptr;
    QLabel* lblTimeLeft = nullptr;
    QListWidget* ListView = nullptr;
    QLabel* lblSummary = nullptr;
    QPushButton* btnStop = nullptr;

    // Elapsed and remaining time as hours, minutes and seconds: "0:01:05".
    static QString TimeText(std::int64_t milliseconds);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void StartSearch();
    void SearchEnded();
    void TimerTimer();
    void btnStopClick();
    void Found(const FoundPartition& partition);

    JobRunner* runner_ = nullptr;
    QTimer* Timer = nullptr;
    QElapsedTimer clock_;
    std::string devicePath_;
    std::uint64_t firstSector_ = 0;
    std::uint64_t lastSector_ = 0;
    FoundItemAdder add_;
    DiskOpener open_;
    PartitionSearchReport report_;
    std::string openError_;
    bool ended_ = true;
    bool closeWhenEnded_ = false;
};

} // namespace quendel::gui
