#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "results/file_info.h"
#include "volume/explanation.h"

class QAction;
class QWidget;

namespace quendel::gui {

class JobRunner;
class ResultsPane;

// The text the window shows for an explanation: the file, its condition with the reason and
// its details, and the live file that holds its first reused cluster.
QString ExplanationText(const QString& name, const Explanation& why);

// "Why Bad? / Find who uses its clusters" for the deleted file selected in the list: the
// core explanation runs on a job runner of its own (the owner look-up reads the whole MFT or
// directory tree, the window stays responsive meanwhile), and its result is shown in a
// message box that does not block the window. The action sits in the list's context menu and
// on the window with Ctrl+I.
class ExplainController final : public QObject {
    Q_OBJECT
public:
    // The scanned volume, when there is one.
    using SourceQuery = std::function<std::optional<RecoverySource>()>;

    ExplainController(ResultsPane& pane, SourceQuery source, QWidget* window);
    ~ExplainController() override;

    QAction* Action() const { return action_; }
    bool Running() const;
    // Enabled for exactly one deleted file selected in the list, when no explanation runs.
    void UpdateAction();
    // Starts the explanation of the selected deleted file.
    void Explain();
    // The box showing the last explanation (null until one was shown or after it closed).
    QMessageBox* Box() const { return box_; }

signals:
    void Shown(const QString& text);

private:
    std::optional<TFileInfo> SelectedDeletedFile() const;
    void Show(const QString& text);

    ResultsPane& pane_;
    SourceQuery source_;
    QWidget* window_;
    QAction* action_ = nullptr;
    JobRunner* runner_ = nullptr;
    QPointer<QMessageBox> box_;
    std::optional<Explanation> result_;
};

} // namespace quendel::gui
