/*
 * Runs a search for partitions on a worker while the dialog shows progress, finds and outcome.
 * SetSearch has to come first, because showing the dialog starts the search: StartSearch opens the
 * source, the worker fills report_ and passes each find through HandOver to Found, and SearchEnded
 * either closes the window or leaves a summary in it. ended_ ties the parts together, deciding
 * whether a show starts a search, whether the button stops or closes, and whether a close takes
 * effect at once.
 */
#include "dialogs/search_lost_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "disk/image_source.h"
#include "disk/sector_source.h"
#include "job_runner.h"
#include "scan/failure_text.h"

namespace quendel::gui {

namespace {

// Hands each find over to the GUI thread and waits until it has been placed there, so the
// drive list receives them in the order of the disk and a Stop pressed meanwhile is seen
// right after that sector.
class HandOver final : public PartitionSink {
public:
    // Keeps a reference to the runner, which therefore has to outlive the sink; the sink itself
    // lives on the worker's stack for one search.
    HandOver(JobRunner& runner, std::function<void(const FoundPartition&)> place)
        : runner_(runner), place_(std::move(place))
    {
    }
    void Found(const FoundPartition& partition) override
    {
        // Capturing by reference works because the call waits: partition and this object stay
        // alive until place_ has returned.
        runner_.CallOnGui([&] { place_(partition); });
    }

private:
    JobRunner& runner_;
    std::function<void(const FoundPartition&)> place_;
};

} // namespace

TfrmSearchLost::TfrmSearchLost(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSearchLost"));
    setWindowTitle(QStringLiteral("Searching Lost Partitions"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    runner_ = new JobRunner(this);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    auto* elapsedLabel = new QLabel(QStringLiteral("Time elapsed:"), this);
    lblTimeEl = new QLabel(this);
    lblTimeEl->setObjectName(QStringLiteral("lblTimeEl"));
    auto* leftLabel = new QLabel(QStringLiteral("Time left:"), this);
    lblTimeLeft = new QLabel(this);
    lblTimeLeft->setObjectName(QStringLiteral("lblTimeLeft"));
    auto* listLabel = new QLabel(QStringLiteral("Partitions"), this);
    ListView = new QListWidget(this);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setMinimumSize(420, 140);
    listLabel->setBuddy(ListView);
    ListView->setAccessibleName(listLabel->text()); // views take no name from a buddy
    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->setWordWrap(true);
    lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblSummary->hide();
    btnStop = new QPushButton(QStringLiteral("Stop"), this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ProgressBar);
    auto* times = new QGridLayout;
    times->addWidget(elapsedLabel, 0, 0);
    times->addWidget(lblTimeEl, 0, 1);
    times->addWidget(leftLabel, 1, 0);
    times->addWidget(lblTimeLeft, 1, 1);
    times->setColumnStretch(1, 1);
    layout->addLayout(times);
    layout->addWidget(listLabel);
    layout->addWidget(ListView, 1);
    layout->addWidget(lblSummary);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnStop);
    layout->addLayout(buttons);

    Timer = new QTimer(this);
    // Progress and times are refreshed every 100 ms, from the moment the source has been opened
    // until SearchEnded.
    Timer->setInterval(100);
    connect(Timer, &QTimer::timeout, this, &TfrmSearchLost::TimerTimer);
    connect(btnStop, &QPushButton::clicked, this, &TfrmSearchLost::btnStopClick);
}

// runner_ is a child and would be deleted in the base class destructor, after members such as add_
// are gone, hence the explicit stop.
TfrmSearchLost::~TfrmSearchLost()
{
    // While the list and the adder still exist: a find still on its way is placed.
    runner_->Stop();
}

// Only stores the values for the next StartSearch. Call it while no search runs: the worker has
// its own copy of the sector range, but Found reads devicePath_ and add_ anew for each find.
void TfrmSearchLost::SetSearch(const std::string& devicePath, std::uint64_t firstSector, std::uint64_t lastSector,
                               FoundItemAdder add)
{
    devicePath_ = devicePath;
    firstSector_ = firstSector;
    lastSector_ = lastSector;
    add_ = std::move(add);
}

bool TfrmSearchLost::Running() const { return !ended_; }

// Fractions of a second are dropped and hours are not padded: 3725900 ms are 3725 s, shown as
// "1:02:05".
QString TfrmSearchLost::TimeText(std::int64_t milliseconds)
{
    const std::int64_t seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// An open failure takes precedence, since report_ is then still the blank one from the start.
QString TfrmSearchLost::SummaryText() const
{
    return QString::fromStdString(openError_.empty() ? SearchSummary(report_) : openError_);
}

void TfrmSearchLost::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The zero timer lets the show finish before StartSearch opens the source on this thread. A
    // window shown again during a search does not start a second one.
    if (ended_)
        QTimer::singleShot(0, this, &TfrmSearchLost::StartSearch);
}

void TfrmSearchLost::StartSearch()
{
    // Things may have changed since the timer was set: the window may be hidden again, or an
    // earlier queued start may already have cleared ended_.
    if (!ended_ || !isVisible())
        return;
    // The dialog can be shown again after a search, so everything the last run left is reset,
    // including report_ and openError_, which SearchEnded reads even when opening fails.
    ListView->clear();
    lblSummary->clear();
    lblSummary->hide();
    btnStop->setText(QStringLiteral("Stop"));
    btnStop->setEnabled(true);
    ProgressBar->setValue(0);
    lblTimeEl->setText(TimeText(0));
    lblTimeLeft->clear();
    report_ = PartitionSearchReport{};
    openError_.clear();
    closeWhenEnded_ = false;
    ended_ = false;
    clock_.start();

    int error = 0;
    std::string imageError; // an image the library cannot read: the whole sentence
    // Shared so that the job can hold it too; the source has to live on after this function
    // returns.
    std::shared_ptr<SectorSource> disk;
    // A replacement opener reports failure by a null pointer and a code, OpenSource by a code and
    // a text.
    if (open_) {
        disk = open_(devicePath_, error);
    } else if (Result<std::unique_ptr<SectorSource>> opened = OpenSource(devicePath_)) {
        disk = std::move(*opened);
    } else {
        error = opened.error().code;
        imageError = opened.error().text;
    }
    if (!disk) {
        // A nonzero code is turned into a sentence about the device; with code 0 the text from
        // OpenSource is used as it stands.
        openError_ = error != 0 ? OpenFailureText(devicePath_, InspectSource(devicePath_), error) : imageError;
        SearchEnded();
        return;
    }
    Timer->start();
    // The worker writes report_, and SearchEnded reads it after the job; nothing should read it in
    // between.
    runner_->Start(
        [this, disk, first = firstSector_, last = lastSector_](WorkerControl& control) {
            HandOver sink(*runner_, [this](const FoundPartition& partition) { Found(partition); });
            report_ = SearchLostPartitions(*disk, first, last, sink, control);
        },
        [this] { SearchEnded(); });
}

void TfrmSearchLost::Found(const FoundPartition& partition)
{
    // Reached through HandOver, so it may touch widgets. The caption is copied first because the
    // item is moved into the adder.
    DriveItem item = FoundPartitionItem(partition, devicePath_, QLocale().decimalPoint().toStdString());
    const QString caption = QString::fromStdString(item.caption);
    // A find is listed only if there is an adder and it returns true, so the list can be shorter
    // than report_.found.
    if (add_ && add_(std::move(item)))
        ListView->addItem(caption);
}

void TfrmSearchLost::TimerTimer()
{
    if (ended_)
        return;
    const int percent = runner_->Control().Progress();
    const std::int64_t elapsed = clock_.elapsed();
    ProgressBar->setValue(percent);
    lblTimeEl->setText(TimeText(elapsed));
    // Assumes steady speed: 30000 ms at 25 percent give 30000 * 75 / 25 = 90000 ms, shown as
    // "0:01:30". At 0 percent the division is skipped and the label stays empty.
    if (percent > 0)
        lblTimeLeft->setText(TimeText(elapsed * (100 - percent) / percent));
}

void TfrmSearchLost::SearchEnded()
{
    Timer->stop();
    ended_ = true;
    // A stopped or failed search keeps the last progress shown instead of jumping to the end.
    if (report_.outcome == PartitionSearchReport::Outcome::Complete && openError_.empty())
        ProgressBar->setValue(100);
    lblTimeEl->setText(TimeText(clock_.elapsed()));
    lblTimeLeft->setText(TimeText(0));
    // The outcome is not asked for, so a stopped search that found something and met nothing
    // unreadable also closes by itself.
    const bool allWell = openError_.empty() && !report_.HasUnreadable() && report_.found > 0;
    // A close requested during the search ends in accept as well, so the dialog's result does not
    // tell it from a normal end.
    if (allWell || closeWhenEnded_) {
        accept();
        return;
    }
    // What went wrong, or that there was nothing, stays in view until the user has read it.
    lblSummary->setText(SummaryText());
    lblSummary->show();
    btnStop->setText(QStringLiteral("Close"));
    btnStop->setEnabled(true);
}

void TfrmSearchLost::btnStopClick()
{
    if (ended_) {
        accept();
        return;
    }
    // The search ends after the sector it examines; what it found until then stays.
    runner_->Control().RequestStop();
    // Stopping is only a request; the button stays disabled until SearchEnded turns it into Close.
    btnStop->setEnabled(false);
}

// QDialog sends both Escape and the window's close button here. Not calling the base version
// during a search keeps the window open.
void TfrmSearchLost::reject()
{
    if (ended_) {
        QDialog::reject();
        return;
    }
    // Escape or closing the window stops the search; the window goes once it has ended.
    closeWhenEnded_ = true;
    // ended_ is false here, so this takes the stopping branch.
    btnStopClick();
}

} // namespace quendel::gui
