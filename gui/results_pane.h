#pragma once

#include <QObject>
#include <optional>
#include <unordered_set>
#include <vector>

#include "recover/recovery_job.h"
#include "results/filter_tree.h"
#include "results/find.h"
#include "results/results_model.h"

class QMenu;
class QPoint;
class QStackedWidget;
class QTreeView;
class QWidget;

namespace quendel {
class ModelFeeder;
struct ScanItem;
} // namespace quendel

namespace quendel::gui {

class FileListModel;
class FolderTreeModel;

// The results side of the window: the full folder tree (TrVwNoFilter), the filtered tree
// (TrVwFilter) built when a scan ends, and the file list (LstVwList) of the folder on show.
// The trees lie in one stack and the list in another, each with a disabled stand-in shown
// while a source other than the scanned one is selected.
//
// Exactly one tree is active. The list, the selection, Find and recovery all work on the
// active tree's model: the full results, or the filtered copy with the names the user gave
// its folders.
class ResultsPane final : public QObject, private ResultsObserver {
    Q_OBJECT
public:
    ResultsPane(QWidget* treeParent, QWidget* listParent, QObject* parent = nullptr);
    ~ResultsPane() override;

    QStackedWidget* TreeStack() const { return treeStack_; }
    QStackedWidget* ListStack() const { return listStack_; }

    ResultsModel& Full() { return full_; }
    const FilterTree& Filter() const { return filter_; }
    // The model of the tree on show.
    ResultsModel& Active() { return filtered_ ? filter_.model : full_; }
    const ResultsModel& Active() const { return filtered_ ? filter_.model : full_; }
    QTreeView* ActiveTree() const;
    FolderTreeModel& ActiveTreeModel() const;
    FolderTreeModel& FullTreeModel() const { return *treeModel_; }
    FolderTreeModel& FilterTreeModel() const { return *filterModel_; }
    FileListModel& ListModel() const { return *listModel_; }
    bool Filtered() const { return filtered_; }

    // Whether the scanned source is the one selected: its results, or the stand-ins.
    void ShowResults(bool show);
    // The menu a right click on a tree node or a list row opens.
    void SetPopupMenu(QMenu* menu) { popup_ = menu; }

    // A scan starts: every result and the filtered tree go, the full tree is shown.
    void BeginScan();
    // A batch of scanned entries placed into the full tree.
    void ApplyBatch(ModelFeeder& feeder, std::vector<ScanItem>& batch);
    // The scan has ended (finished or stopped): the results are only read from now on, the
    // filtered tree is built from them, the list's columns fit what it shows.
    void EndScan();

    // Shows the filtered tree (on) or the full one, carrying the selection across.
    void SetFiltered(bool on);

    // The active tree's selected folder, and the folder whose contents the list shows.
    FolderHandle SelectedNode() const;
    FolderHandle ShownNode() const { return shown_; }
    void SelectNode(FolderHandle node);

    // What a recovery takes from the selection: the selected folder, and the rows chosen in
    // its list, subfolders and files in row order.
    RecoveryJob::Choice SelectionChoice() const;

    // The first folder row chosen in the list opens in the tree; the parent of the selected
    // folder is selected.
    void OpenRowFolder();
    void GoToParent();

    // Searches the active tree from the selection on and shows what it found.
    std::optional<FindHit> FindNext(const NamePattern& pattern, bool deletedOnly);

    // The list's column widths, and the columns grown to what the list shows.
    std::vector<int> ColumnWidths() const;
    void SetColumnWidths(const std::vector<int>& widths);
    void FitColumns();

    // The widgets, named as the window's parts are.
    QTreeView* TrVwNoFilter = nullptr;
    QTreeView* TrVwFilter = nullptr;
    QTreeView* TrVwHide = nullptr;
    QTreeView* LstVwList = nullptr;
    QTreeView* LstVwHide = nullptr;

signals:
    // The selected folder changed (the list shows it, or kept its rows when none is).
    void SelectionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FolderCreated(FolderHandle folder) override;
    void FolderTakenOver(FolderHandle folder) override;
    void FileAdded(FolderHandle folder, FileHandle file) override;
    void DeletedContentGained(FolderHandle folder) override;
    void FolderNotRead(FolderHandle folder) override;
    void FolderPlaced(FolderHandle folder);
    void ExpandLater(FolderHandle folder);

    QTreeView* MakeTree(const char* name, FolderTreeModel* model);
    void TreeSelectionChanged(QTreeView* tree, FolderHandle node);
    void MirrorExpansion(QTreeView* from, FolderHandle node, bool expanded);
    void TreeContextMenu(QTreeView* tree, const QPoint& position);
    void ListContextMenu(const QPoint& position);
    void FolderRenamed(FolderHandle folder);

    ResultsModel full_;
    FilterTree filter_;
    FolderTreeModel* treeModel_ = nullptr;
    FolderTreeModel* filterModel_ = nullptr;
    FileListModel* listModel_ = nullptr;
    QStackedWidget* treeStack_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QMenu* popup_ = nullptr;
    bool filtered_ = false;
    bool showing_ = false;
    FolderHandle shown_ = kNoFolder;
    // Folders the full tree expands by itself (a folder named "." that gains a subfolder),
    // and those of them not expanded in the view yet.
    std::unordered_set<std::uint32_t> expanded_;
    std::vector<FolderHandle> pendingExpand_;
    bool clearing_ = false;
};

} // namespace quendel::gui
