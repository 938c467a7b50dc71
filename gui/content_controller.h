#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "results/file_info.h"
#include "scan/content_check.h"

class QAction;
class QTimer;
class QWidget;

namespace quendel::gui {

class JobRunner;
class ResultsPane;

// "Check Content" for the deleted files selected in the list, or for every deleted file it
// lists when none is selected: the first block of each is read on a job runner of its own and
// held against its extension (core content check), the window stays responsive meanwhile.
// Triggered again while it runs, the action stops it; what was checked until then is kept.
// The verdicts are kept here, beside the scan's results, and the list shows them: the
// Reason column and the Condition tooltip say "content does not match .jpg" and the row is
// tinted. A new scan clears them. The action sits in the Edit menu and the list's context
// menu, with Ctrl+K.
class ContentController final : public QObject {
    Q_OBJECT
public:
    using SourceQuery = std::function<std::optional<RecoverySource>()>;

    ContentController(ResultsPane& pane, SourceQuery source, QWidget* window);
    ~ContentController() override;

    QAction* Action() const { return action_; }
    bool Running() const;
    const ContentResults& Results() const { return results_; }

    // Enabled when a volume was scanned and the list shows rows, or while running.
    void UpdateAction();
    // Starts the check, or stops the one running.
    void Trigger();
    void Stop();
    // Forgets every verdict (a new scan).
    void Clear();

signals:
    // A check ended (by itself or stopped): checked files, and those whose content differs.
    void Finished(int checked, int differing);

private:
    std::vector<TFileInfo> FilesToCheck() const;
    void Start();
    void Ended();

    ResultsPane& pane_;
    SourceQuery source_;
    QWidget* window_;
    QAction* action_ = nullptr;
    JobRunner* runner_ = nullptr;
    QTimer* progress_ = nullptr;
    ContentResults results_;
    int checked_ = 0;
    int differing_ = 0;
};

} // namespace quendel::gui
