#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "volume/entry_reader.h"
#include "volume/explanation.h"
#include "scan/properties.h"

class QAction;
class QWidget;

namespace quendel::gui {

class JobRunner;
class ResultsPane;
class TfrmProperties;

// "Properties" of the file or folder selected in the list, or of the folder selected in the
// tree when no row of the list is: what the scan knows is taken from the model on the GUI
// thread, the rest is read from the volume on a job runner of its own (the window stays
// responsive): the entry's record or directory entry and, for a deleted file, the closer
// look Why Bad? takes (its reused clusters and their owner), as quendel-cli info shows them.
// It is shown in a dialog that does not block the window. The action sits in the
// context menu of the list and the tree and on the window with Alt+Return.
class PropertiesController final : public QObject {
    Q_OBJECT
public:
    using SourceQuery = std::function<std::optional<RecoverySource>()>;

    PropertiesController(ResultsPane& pane, SourceQuery source, QWidget* window);
    ~PropertiesController() override;

    QAction* Action() const { return action_; }
    bool Running() const;
    // Enabled for one selected entry of a scanned volume, when no reading runs.
    void UpdateAction();
    // Opens the dialog for the selected entry and reads its properties.
    void ShowProperties();
    // The dialog (null until it was first opened).
    TfrmProperties* Dialog() const;

signals:
    void Shown();

private:
    struct Selected {
        EntryProperties entry;
        std::optional<TFileInfo> deletedFile; // as the scan found it, for the closer look
    };
    // The selected entry as the model knows it; nothing when none or more than one is.
    std::optional<Selected> SelectedEntry() const;

    ResultsPane& pane_;
    SourceQuery source_;
    QWidget* window_;
    QAction* action_ = nullptr;
    JobRunner* runner_ = nullptr;
    QPointer<TfrmProperties> dialog_;
    std::optional<EntryProperties> result_;
    std::optional<Explanation> why_;
    std::optional<EntryReadCheck> data_;
};

} // namespace quendel::gui
