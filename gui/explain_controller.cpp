#include "explain_controller.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTreeView>

#include "file_list_model.h"
#include "job_runner.h"
#include "results_pane.h"

namespace quendel::gui {

QString ExplanationText(const QString& name, const Explanation& why)
{
    if (!why.error.empty())
        return name + QStringLiteral("\n\n") + QString::fromStdString(why.error);
    const char* condition = why.judgement.condition == kConditionGood ? "Good" : "Bad";
    QString text = name + QStringLiteral("\n\n") + QString::fromLatin1(condition) + QStringLiteral(": ") +
                   QString::fromStdString(why.ReasonDetails()) + QLatin1Char('.');
    switch (why.owner) {
    case Explanation::Owner::Found:
        text += QStringLiteral("\nCluster %1 belongs to %2").arg(why.firstReused).arg(QString::fromStdString(why.ownerPath));
        break;
    case Explanation::Owner::NotFound:
    case Explanation::Owner::Stopped: text += QLatin1Char('\n') + QString::fromStdString(why.OwnerText()) + QLatin1Char('.'); break;
    case Explanation::Owner::NotLooked: break;
    }
    return text;
}

ExplainController::ExplainController(ResultsPane& pane, SourceQuery source, QWidget* window)
    : QObject(window), pane_(pane), source_(std::move(source)), window_(window)
{
    runner_ = new JobRunner(this);
    action_ = new QAction(QStringLiteral("&Why Bad? / Find who uses its clusters"), this);
    action_->setObjectName(QStringLiteral("actWhyBad"));
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    action_->setShortcutContext(Qt::WindowShortcut);
    window_->addAction(action_);
    connect(action_, &QAction::triggered, this, &ExplainController::Explain);
    connect(pane_.LstVwList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ExplainController::UpdateAction);
    UpdateAction();
}

ExplainController::~ExplainController() { runner_->Stop(); }

bool ExplainController::Running() const { return runner_->Running(); }

std::optional<TFileInfo> ExplainController::SelectedDeletedFile() const
{
    if (pane_.ShownNode() == kNoFolder || pane_.SelectedNode() != pane_.ShownNode())
        return std::nullopt;
    const QModelIndexList rows = pane_.LstVwList->selectionModel()->selectedRows();
    if (rows.size() != 1)
        return std::nullopt;
    const FileListModel::Row& row = pane_.ListModel().RowAt(rows.front().row());
    if (FileListModel::IsFolderKind(row.kind))
        return std::nullopt;
    const FileEntry entry = pane_.Active().FileData(FileHandle{row.ref});
    if (!entry.Deleted)
        return std::nullopt;
    return entry.ToFileInfo();
}

void ExplainController::UpdateAction()
{
    action_->setEnabled(!Running() && SelectedDeletedFile().has_value() && source_().has_value());
}

void ExplainController::Explain()
{
    const std::optional<TFileInfo> file = SelectedDeletedFile();
    const std::optional<RecoverySource> source = source_();
    if (Running() || !file || !source)
        return;
    result_.reset();
    // The job reads copies: the entry and the scanned volume (which it reads
    // through a reader of its own), nothing of the window's.
    runner_->Start([this, entry = *file, volume = *source](WorkerControl& control) {
        Explanation why = ExplainEntry(volume, entry, control);
        runner_->CallOnGui([&] { result_ = std::move(why); });
    },
                   [this, name = QString::fromStdString(file->Name)] {
                       UpdateAction();
                       if (result_)
                           Show(ExplanationText(name, *result_));
                   });
    UpdateAction();
}

void ExplainController::Show(const QString& text)
{
    if (box_ == nullptr) {
        box_ = new QMessageBox(QMessageBox::Information, QStringLiteral("Quendel"), text, QMessageBox::Ok, window_);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setObjectName(QStringLiteral("WhyBadBox"));
        box_->setModal(false);
    } else {
        box_->setText(text);
    }
    box_->show();
    emit Shown(text);
}

} // namespace quendel::gui
