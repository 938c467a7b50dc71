#include "properties_controller.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QTreeView>

#include "dialogs/properties_dialog.h"
#include "file_list_model.h"
#include "job_runner.h"
#include "results_pane.h"

namespace quendel::gui {

PropertiesController::PropertiesController(ResultsPane& pane, SourceQuery source, QWidget* window)
    : QObject(window), pane_(pane), source_(std::move(source)), window_(window)
{
    runner_ = new JobRunner(this);
    action_ = new QAction(QStringLiteral("P&roperties"), this);
    action_->setObjectName(QStringLiteral("actProperties"));
    action_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
    action_->setShortcutContext(Qt::WindowShortcut);
    window_->addAction(action_);
    connect(action_, &QAction::triggered, this, &PropertiesController::ShowProperties);
    connect(pane_.LstVwList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PropertiesController::UpdateAction);
    UpdateAction();
}

PropertiesController::~PropertiesController() { runner_->Stop(); }

bool PropertiesController::Running() const { return runner_->Running(); }

TfrmProperties* PropertiesController::Dialog() const { return dialog_; }

std::optional<PropertiesController::Selected> PropertiesController::SelectedEntry() const
{
    const FolderHandle folder = pane_.SelectedNode();
    if (folder == kNoFolder)
        return std::nullopt;
    const ResultsModel& model = pane_.Active();
    if (pane_.ShownNode() != folder)
        return Selected{EntryFromModel(model, folder, kNoFile), std::nullopt};
    const QModelIndexList rows = pane_.LstVwList->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return Selected{EntryFromModel(model, folder, kNoFile), std::nullopt};
    if (rows.size() != 1)
        return std::nullopt;
    const FileListModel::Row& row = pane_.ListModel().RowAt(rows.front().row());
    if (FileListModel::IsFolderKind(row.kind))
        return Selected{EntryFromModel(model, FolderHandle{row.ref}, kNoFile), std::nullopt};
    const FileHandle file{row.ref};
    const FileEntry data = model.FileData(file);
    Selected selected{EntryFromModel(model, model.FolderOf(file), file), std::nullopt};
    if (data.Deleted)
        selected.deletedFile = data.ToFileInfo();
    return selected;
}

void PropertiesController::UpdateAction()
{
    action_->setEnabled(!Running() && pane_.SelectedNode() != kNoFolder && source_().has_value());
}

void PropertiesController::ShowProperties()
{
    const std::optional<RecoverySource> source = source_();
    std::optional<Selected> selected = source ? SelectedEntry() : std::nullopt;
    if (Running() || !selected)
        return;
    if (dialog_ == nullptr) {
        dialog_ = new TfrmProperties(window_);
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog_->ShowReading(QString::fromStdString(selected->entry.path));
    dialog_->show();
    dialog_->raise();
    result_.reset();
    why_.reset();
    data_.reset();
    // The job reads copies: the entry and the scanned volume (which it reads
    // through a reader of its own), nothing of the window's.
    runner_->Start([this, read = std::move(*selected), volume = *source](WorkerControl& control) mutable {
        ReadVolumeProperties(volume, read.entry, control);
        std::optional<Explanation> why;
        std::optional<EntryReadCheck> data;
        if (read.deletedFile && !control.StopRequested())
            why = ExplainEntry(volume, *read.deletedFile, control);
        // As info does: a Good file's bytes that cannot be read are said beside its condition.
        if (read.deletedFile && !control.StopRequested())
            data = EntryReader(volume).CheckData(*read.deletedFile, control);
        runner_->CallOnGui([&] {
            result_ = std::move(read.entry);
            why_ = std::move(why);
            data_ = std::move(data);
        });
    },
                   [this] {
                       UpdateAction();
                       if (result_ && dialog_ != nullptr) {
                           dialog_->ShowProperties(*result_, why_ ? &*why_ : nullptr, data_ ? &*data_ : nullptr);
                           emit Shown();
                       }
                   });
    UpdateAction();
}

} // namespace quendel::gui
