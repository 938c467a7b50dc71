#include "content_controller.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include "file_list_model.h"
#include "job_runner.h"
#include "results_pane.h"

namespace quendel::gui {

namespace {

const QString kCheckText = QStringLiteral("Check &Content");
const QString kStopText = QStringLiteral("Stop &Content Check");

// The entry a verdict is kept under, for a file the worker read.
FileEntry EntryOf(const TFileInfo& file)
{
    FileEntry entry;
    entry.Id = file.Id;
    entry.ParentId = file.ParentId;
    entry.Name = file.Name;
    entry.Size = file.Size;
    return entry;
}

} // namespace

ContentController::ContentController(ResultsPane& pane, SourceQuery source, QWidget* window)
    : QObject(window), pane_(pane), source_(std::move(source)), window_(window)
{
    runner_ = new JobRunner(this);
    action_ = new QAction(kCheckText, this);
    action_->setObjectName(QStringLiteral("actCheckContent"));
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    action_->setShortcutContext(Qt::WindowShortcut);
    action_->setStatusTip(QStringLiteral("Tells whether the deleted files hold what their extensions promise"));
    window_->addAction(action_);
    connect(action_, &QAction::triggered, this, &ContentController::Trigger);
    connect(pane_.LstVwList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ContentController::UpdateAction);
    progress_ = new QTimer(this);
    progress_->setInterval(200);
    connect(progress_, &QTimer::timeout, this, [this] {
        if (auto* main = qobject_cast<QMainWindow*>(window_))
            main->statusBar()->showMessage(QStringLiteral("Checking content... %1%").arg(runner_->Control().Progress()));
    });
    pane_.ListModel().SetContentResults(&results_);
    UpdateAction();
}

// The list may be gone already (the window's widgets go first): only the work is stopped.
ContentController::~ContentController() { runner_->Stop(); }

bool ContentController::Running() const { return runner_->Running(); }

std::vector<TFileInfo> ContentController::FilesToCheck() const
{
    std::vector<TFileInfo> files;
    if (pane_.ShownNode() == kNoFolder)
        return files;
    const FileListModel& list = pane_.ListModel();
    QList<int> rows;
    for (const QModelIndex& index : pane_.LstVwList->selectionModel()->selectedRows())
        rows.push_back(index.row());
    if (rows.isEmpty())
        for (int row = 0; row < list.rowCount(); ++row)
            rows.push_back(row);
    for (const int row : rows) {
        const FileListModel::Row& data = list.RowAt(row);
        if (FileListModel::IsFolderKind(data.kind))
            continue;
        const FileEntry entry = pane_.Active().FileData(FileHandle{data.ref});
        if (entry.Deleted)
            files.push_back(entry.ToFileInfo());
    }
    return files;
}

void ContentController::UpdateAction()
{
    action_->setText(Running() ? kStopText : kCheckText);
    // Whether the rows hold a deleted file is found out when the check starts: a selection
    // change must not walk a long list.
    action_->setEnabled(Running() || (source_().has_value() && pane_.ListModel().rowCount() > 0));
}

void ContentController::Trigger()
{
    if (Running())
        Stop();
    else
        Start();
}

void ContentController::Start()
{
    std::vector<TFileInfo> files = FilesToCheck();
    const std::optional<RecoverySource> source = source_();
    if (Running() || !source)
        return;
    if (files.empty()) {
        if (auto* main = qobject_cast<QMainWindow*>(window_))
            main->statusBar()->showMessage(QStringLiteral("No deleted file to check"), 5000);
        return;
    }
    checked_ = differing_ = 0;
    // The job reads copies: the entries and the scanned volume (which it reads
    // through a reader of its own), nothing of the window's.
    runner_->Start(
        [this, files = std::move(files), volume = *source](WorkerControl& control) {
            ContentChecker checker;
            std::vector<ContentResult> found(files.size());
            std::vector<bool> done(files.size(), false);
            CheckContent(
                volume, files.size(), [&](std::size_t i) { return files[i]; },
                [&](std::size_t i, ContentResult result) {
                    found[i] = std::move(result);
                    done[i] = true;
                },
                checker, control);
            runner_->CallOnGui([&] {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    if (!done[i])
                        continue;
                    ++checked_;
                    differing_ += found[i].verdict == ContentVerdict::Differs ? 1 : 0;
                    results_.Set(EntryOf(files[i]), std::move(found[i]));
                }
            });
        },
        [this] { Ended(); });
    progress_->start();
    UpdateAction();
}

void ContentController::Stop()
{
    if (!Running())
        return;
    runner_->Stop(); // the verdicts found so far arrive before it returns
    Ended();
}

void ContentController::Ended()
{
    progress_->stop();
    pane_.ListModel().ContentChanged();
    if (auto* main = qobject_cast<QMainWindow*>(window_))
        main->statusBar()->showMessage(
            QStringLiteral("Content checked: %1 files, %2 not what their names promise").arg(checked_).arg(differing_), 10000);
    UpdateAction();
    emit Finished(checked_, differing_);
}

void ContentController::Clear()
{
    runner_->Stop();
    progress_->stop();
    results_.Clear();
    pane_.ListModel().ContentChanged();
    UpdateAction();
}

} // namespace quendel::gui
