#include "results_pane.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStackedWidget>
#include <QTreeView>
#include <algorithm>

#include "file_list_model.h"
#include "folder_tree_model.h"
#include "results/scan_batch.h"

namespace quendel::gui {

namespace {

constexpr int kDefaultWidths[FileListModel::ColumnCount] = {130, 65, 60, 115, 115, 170};

} // namespace

ResultsPane::ResultsPane(QWidget* treeParent, QWidget* listParent, QObject* parent) : QObject(parent)
{
    treeModel_ = new FolderTreeModel(full_, this);
    filterModel_ = new FolderTreeModel(filter_.model, this);
    filterModel_->SetEditable(true);
    listModel_ = new FileListModel(this);
    listModel_->SetLocale(QLocale());
    full_.SetObserver(this);

    treeStack_ = new QStackedWidget(treeParent);
    TrVwNoFilter = MakeTree("TrVwNoFilter", treeModel_);
    TrVwFilter = MakeTree("TrVwFilter", filterModel_);
    TrVwFilter->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    TrVwFilter->setAccessibleDescription(QStringLiteral("Filtered: only what is deleted and the folders on the way to it"));
    TrVwHide = new QTreeView(treeStack_);
    TrVwHide->setObjectName(QStringLiteral("TrVwHide"));
    TrVwHide->setHeaderHidden(true);
    TrVwHide->setEnabled(false);
    TrVwHide->setAccessibleName(QStringLiteral("Folders"));
    treeStack_->addWidget(TrVwNoFilter);
    treeStack_->addWidget(TrVwFilter);
    treeStack_->addWidget(TrVwHide);
    treeStack_->setCurrentWidget(TrVwHide);
    connect(filterModel_, &FolderTreeModel::Renamed, this, &ResultsPane::FolderRenamed);

    listStack_ = new QStackedWidget(listParent);
    const auto makeList = [this](const char* name) {
        auto* list = new QTreeView(listStack_);
        list->setObjectName(QString::fromLatin1(name));
        list->setAccessibleName(QStringLiteral("Files"));
        list->setRootIsDecorated(false);
        list->setItemsExpandable(false);
        list->setUniformRowHeights(true);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setAllColumnsShowFocus(true);
        return list;
    };
    LstVwList = makeList("LstVwList");
    LstVwList->setModel(listModel_);
    QHeaderView* header = LstVwList->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    // Reason is the model's last column (widths are saved by it), shown beside Condition.
    header->moveSection(header->visualIndex(FileListModel::ColReason), FileListModel::ColCondition + 1);
    SetColumnWidths({});
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        listModel_->SetSortCode(FileListModel::CodeAfterColumnClick(column, listModel_->SortCode()));
    });
    connect(LstVwList, &QAbstractItemView::doubleClicked, this, [this] { OpenRowFolder(); });
    LstVwList->installEventFilter(this);
    LstVwList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LstVwList, &QWidget::customContextMenuRequested, this, &ResultsPane::ListContextMenu);
    LstVwHide = makeList("LstVwHide");
    LstVwHide->setEnabled(false);
    listStack_->addWidget(LstVwList);
    listStack_->addWidget(LstVwHide);
    listStack_->setCurrentWidget(LstVwHide);
}

ResultsPane::~ResultsPane() { full_.SetObserver(nullptr); }

QTreeView* ResultsPane::MakeTree(const char* name, FolderTreeModel* model)
{
    auto* tree = new QTreeView(treeStack_);
    tree->setObjectName(QString::fromLatin1(name));
    tree->setAccessibleName(QStringLiteral("Folders"));
    tree->setHeaderHidden(true);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setUniformRowHeights(true);
    tree->setIndentation(19);
    tree->setModel(model);
    tree->installEventFilter(this);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this,
            [this, tree](const QPoint& position) { TreeContextMenu(tree, position); });
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, tree](const QModelIndex& current) { TreeSelectionChanged(tree, FolderTreeModel::NodeOf(current)); });
    connect(tree, &QTreeView::expanded, this,
            [this, tree](const QModelIndex& index) { MirrorExpansion(tree, FolderTreeModel::NodeOf(index), true); });
    connect(tree, &QTreeView::collapsed, this,
            [this, tree](const QModelIndex& index) { MirrorExpansion(tree, FolderTreeModel::NodeOf(index), false); });
    return tree;
}

QTreeView* ResultsPane::ActiveTree() const { return filtered_ ? TrVwFilter : TrVwNoFilter; }

FolderTreeModel& ResultsPane::ActiveTreeModel() const { return filtered_ ? *filterModel_ : *treeModel_; }

void ResultsPane::ShowResults(bool show)
{
    showing_ = show;
    ActiveTree()->setEnabled(show);
    LstVwList->setEnabled(show);
    treeStack_->setCurrentWidget(show ? ActiveTree() : TrVwHide);
    listStack_->setCurrentWidget(show ? LstVwList : LstVwHide);
}

void ResultsPane::BeginScan()
{
    SetFiltered(false);
    TrVwNoFilter->selectionModel()->clear();
    clearing_ = true;
    listModel_->ClearRows();
    treeModel_->BeginClear();
    full_.ClearResults();
    shown_ = kNoFolder;
    treeModel_->EndClear();
    // The links into the full tree are gone with it: the filtered tree goes too.
    filterModel_->BeginClear();
    filter_.model.ClearResults();
    filter_.copyOf.clear();
    filter_.sourceOf.clear();
    filterModel_->EndClear();
    clearing_ = false;
    expanded_.clear();
    pendingExpand_.clear();
}

void ResultsPane::ApplyBatch(ModelFeeder& feeder, std::vector<ScanItem>& batch)
{
    treeModel_->BeginBatch();
    listModel_->BeginBatch();
    feeder.Deliver(batch);
    listModel_->EndBatch();
    treeModel_->EndBatch();
    for (const FolderHandle node : pendingExpand_)
        TrVwNoFilter->expand(treeModel_->IndexOf(node));
    pendingExpand_.clear();
}

void ResultsPane::EndScan()
{
    full_.BuildIndexes(); // from now on the results are only read
    TrVwNoFilter->viewport()->update();

    filterModel_->BeginClear();
    BuildFilterTree(full_, filter_);
    filterModel_->EndClear();
    // A copy opens where its source is open.
    for (std::size_t copy = 0; copy < filter_.sourceOf.size(); ++copy) {
        const FolderHandle source = filter_.sourceOf[copy];
        if (filter_.model.ChildCount(FolderHandle{static_cast<std::uint32_t>(copy)}) > 0 &&
            TrVwNoFilter->isExpanded(treeModel_->IndexOf(source)))
            TrVwFilter->expand(filterModel_->IndexOf(FolderHandle{static_cast<std::uint32_t>(copy)}));
    }

    if (treeModel_->rowCount() > 0 && !TrVwNoFilter->currentIndex().isValid())
        TrVwNoFilter->setCurrentIndex(treeModel_->index(0, 0));
    FitColumns();
}

void ResultsPane::SetFiltered(bool on)
{
    if (on == filtered_)
        return;
    const FolderHandle selected = SelectedNode();
    filtered_ = on;
    // The list's rows belong to the other tree's model until a folder of this one is shown.
    shown_ = kNoFolder;
    QTreeView* to = ActiveTree();
    if (showing_) {
        to->setEnabled(true);
        treeStack_->setCurrentWidget(to);
    }
    if (selected == kNoFolder)
        return;
    // The selected folder's twin is selected; without one, the filtered tree's first folder.
    FolderHandle twin = on ? filter_.CopyOf(selected) : filter_.SourceOf(selected);
    if (twin == kNoFolder) {
        if (!on || filter_.model.Empty())
            return;
        twin = filter_.model.Child(kNoFolder, 0);
    }
    to->selectionModel()->clear();
    SelectNode(twin);
}

FolderHandle ResultsPane::SelectedNode() const
{
    const QModelIndex current = ActiveTree()->currentIndex();
    return current.isValid() ? FolderTreeModel::NodeOf(current) : kNoFolder;
}

void ResultsPane::SelectNode(FolderHandle node)
{
    const QModelIndex index = ActiveTreeModel().IndexOf(node);
    ActiveTree()->setCurrentIndex(index);
    ActiveTree()->scrollTo(index);
}

void ResultsPane::TreeSelectionChanged(QTreeView* tree, FolderHandle node)
{
    if (tree != ActiveTree())
        return;
    if (node != kNoFolder) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        shown_ = node;
        listModel_->FillList(Active(), node);
        QApplication::restoreOverrideCursor();
    }
    emit SelectionChanged();
}

void ResultsPane::MirrorExpansion(QTreeView* from, FolderHandle node, bool expanded)
{
    // Setting a state the twin has already changes nothing, so mirroring stops there.
    const bool fromFull = from == TrVwNoFilter;
    const FolderHandle twin = fromFull ? filter_.CopyOf(node) : filter_.SourceOf(node);
    if (twin == kNoFolder)
        return;
    QTreeView* other = fromFull ? TrVwFilter : TrVwNoFilter;
    const QModelIndex index = (fromFull ? filterModel_ : treeModel_)->IndexOf(twin);
    if (other->isExpanded(index) != expanded)
        other->setExpanded(index, expanded);
}

void ResultsPane::TreeContextMenu(QTreeView* tree, const QPoint& position)
{
    if (tree != ActiveTree())
        return;
    const QModelIndex index = tree->indexAt(position);
    if (!index.isValid()) {
        // Nowhere: no folder is selected any more; the list keeps its rows.
        tree->selectionModel()->clear();
        tree->setCurrentIndex(QModelIndex());
        return;
    }
    tree->setCurrentIndex(index);
    if (popup_ != nullptr && SelectedNode() != kNoFolder)
        popup_->popup(tree->viewport()->mapToGlobal(position));
}

void ResultsPane::ListContextMenu(const QPoint& position)
{
    if (popup_ != nullptr && LstVwList->indexAt(position).isValid() && SelectedNode() != kNoFolder)
        popup_->popup(LstVwList->viewport()->mapToGlobal(position));
}

void ResultsPane::FolderRenamed(FolderHandle folder)
{
    // The renamed folder's row in its parent's list shows the new name.
    if (shown_ != kNoFolder && filter_.model.Parent(folder) == shown_ && filtered_)
        listModel_->FillList(filter_.model, shown_);
}

RecoveryJob::Choice ResultsPane::SelectionChoice() const
{
    RecoveryJob::Choice choice;
    choice.folder = SelectedNode();
    if (choice.folder == kNoFolder || shown_ != choice.folder)
        return choice;
    QModelIndexList rows = LstVwList->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows) {
        const FileListModel::Row& row = listModel_->RowAt(index.row());
        if (FileListModel::IsFolderKind(row.kind))
            choice.folders.push_back(FolderHandle{row.ref});
        else
            choice.files.push_back(FileHandle{row.ref});
    }
    return choice;
}

void ResultsPane::OpenRowFolder()
{
    const QModelIndexList rows = LstVwList->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    int first = rows.front().row();
    for (const QModelIndex& index : rows)
        first = std::min(first, index.row());
    const FileListModel::Row& row = listModel_->RowAt(first);
    if (!FileListModel::IsFolderKind(row.kind))
        return;
    const ResultsModel& model = Active();
    const FolderHandle child{row.ref};
    if (shown_ == kNoFolder || static_cast<std::size_t>(child) >= model.NodeCount() || model.Parent(child) != shown_)
        return;
    ActiveTree()->expand(ActiveTreeModel().IndexOf(shown_));
    SelectNode(child);
}

void ResultsPane::GoToParent()
{
    const FolderHandle node = SelectedNode();
    if (node == kNoFolder)
        return;
    const FolderHandle parent = Active().Parent(node);
    if (parent != kNoFolder)
        SelectNode(parent);
}

bool ResultsPane::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool parentKey = (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) ||
                               (key->key() == Qt::Key_Up && key->modifiers() == Qt::AltModifier);
        // (An open name editor has the keys to itself.)
        if (parentKey && (watched == LstVwList || watched == ActiveTree())) {
            GoToParent();
            return true;
        }
        if (watched == LstVwList && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            OpenRowFolder();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

std::optional<FindHit> ResultsPane::FindNext(const NamePattern& pattern, bool deletedOnly)
{
    const ResultsModel& model = Active();
    FolderTreeModel& treeModel = ActiveTreeModel();
    QTreeView* tree = ActiveTree();
    FindStart start;
    start.folder = SelectedNode();
    if (start.folder != kNoFolder && start.folder == shown_) {
        const int children = static_cast<int>(model.ChildCount(shown_));
        int first = -1;
        for (const QModelIndex& index : LstVwList->selectionModel()->selectedRows())
            first = first < 0 ? index.row() : std::min(first, index.row());
        if (first >= children) // a file row selected: the files from it on
            start.fileRow = static_cast<std::size_t>(first - children);
    }
    // The files of a folder in the order the list shows them: the folder is shown first.
    const auto fileAt = [&](FolderHandle folder, std::size_t row) {
        if (folder != shown_)
            tree->setCurrentIndex(treeModel.IndexOf(folder));
        const std::size_t children = model.ChildCount(folder);
        return FileHandle{listModel_->RowAt(static_cast<int>(children + row)).ref};
    };
    const std::optional<FindHit> hit = quendel::FindNext(model, pattern, deletedOnly, start, fileAt);
    if (hit && !hit->fileRow) {
        SelectNode(hit->folder);
        tree->setFocus();
    } else if (hit) {
        if (shown_ != hit->folder)
            tree->setCurrentIndex(treeModel.IndexOf(hit->folder));
        const int row = static_cast<int>(model.ChildCount(hit->folder) + *hit->fileRow);
        const QModelIndex index = listModel_->index(row, 0);
        LstVwList->setFocus();
        LstVwList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        LstVwList->scrollTo(index);
    }
    return hit;
}

std::vector<int> ResultsPane::ColumnWidths() const
{
    std::vector<int> widths;
    for (int column = 0; column < FileListModel::ColumnCount; ++column)
        widths.push_back(LstVwList->header()->sectionSize(column));
    return widths;
}

void ResultsPane::SetColumnWidths(const std::vector<int>& widths)
{
    for (int column = 0; column < FileListModel::ColumnCount; ++column) {
        const bool stored = static_cast<std::size_t>(column) < widths.size() && widths[column] >= 16 && widths[column] <= 4000;
        LstVwList->header()->resizeSection(column, stored ? widths[column] : kDefaultWidths[column]);
    }
}

void ResultsPane::FitColumns()
{
    // Wide enough for the rows in view; never narrower than the user made a column.
    QHeaderView* header = LstVwList->header();
    for (int column = 0; column < FileListModel::ColumnCount; ++column) {
        const int before = header->sectionSize(column);
        LstVwList->resizeColumnToContents(column);
        header->resizeSection(column, std::clamp(header->sectionSize(column), before, std::max(before, 600)));
    }
}

// ResultsObserver: the model tells what changed while it places entries; the pane decides
// what the views show of it.
void ResultsPane::FolderCreated(FolderHandle folder) { FolderPlaced(folder); }

void ResultsPane::FolderTakenOver(FolderHandle folder)
{
    // The NTFS root's record takes over the placeholder its first entry made: the top-level
    // "." opens.
    if (full_.IsRoot(folder))
        ExpandLater(folder);
    FolderPlaced(folder);
}

void ResultsPane::FolderPlaced(FolderHandle folder)
{
    const FolderHandle parent = full_.Parent(folder);
    if (parent == kNoFolder)
        return;
    if (full_.Text(parent) == ".")
        ExpandLater(parent);
    if (parent == shown_)
        listModel_->AddFolderRow(full_, folder);
}

void ResultsPane::ExpandLater(FolderHandle folder)
{
    if (!clearing_ && expanded_.insert(static_cast<std::uint32_t>(folder)).second)
        pendingExpand_.push_back(folder);
}

void ResultsPane::FileAdded(FolderHandle folder, FileHandle file)
{
    if (folder == shown_)
        listModel_->AddFileRow(full_, file);
}

void ResultsPane::FolderNotRead(FolderHandle folder)
{
    if (shown_ != kNoFolder && full_.Parent(folder) == shown_)
        listModel_->MarkFolderRowNotRead(folder);
}

void ResultsPane::DeletedContentGained(FolderHandle folder)
{
    if (shown_ != kNoFolder && full_.Parent(folder) == shown_)
        listModel_->UpdateFolderRowKind(folder);
    if (!clearing_)
        treeModel_->Repaint();
}

} // namespace quendel::gui
