#include "folder_tree_model.h"

#include <algorithm>

#include "images.h"

namespace quendel::gui {

FolderTreeModel::FolderTreeModel(ResultsModel& results, QObject* parent) : QAbstractItemModel(parent), results_(results) {}

const std::vector<FolderNode*>& FolderTreeModel::ChildrenOf(const FolderNode* node) const
{
    return node == nullptr ? results_.TopLevel() : node->Children();
}

int FolderTreeModel::RowOf(const FolderNode* node) const
{
    const auto& siblings = ChildrenOf(node->Parent());
    const auto found = std::find(siblings.begin(), siblings.end(), node);
    return found == siblings.end() ? -1 : static_cast<int>(found - siblings.begin());
}

FolderNode* FolderTreeModel::NodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<FolderNode*>(index.internalPointer()) : nullptr;
}

QModelIndex FolderTreeModel::IndexOf(const FolderNode* node) const
{
    if (node == nullptr)
        return {};
    const int row = RowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<FolderNode*>(node));
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const auto& children = ChildrenOf(NodeOf(parent));
    if (row >= static_cast<int>(children.size()))
        return {};
    return createIndex(row, 0, children[row]);
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const
{
    const FolderNode* node = NodeOf(child);
    return node == nullptr ? QModelIndex() : IndexOf(node->Parent());
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return static_cast<int>(ChildrenOf(NodeOf(parent)).size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const
{
    const FolderNode* node = NodeOf(index);
    if (node == nullptr)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(node->Text());
    if (role == Qt::DecorationRole)
        return FileImage(node->ImageIndex());
    return {};
}

void FolderTreeModel::BeginBatch()
{
    if (batchDepth_++ > 0)
        return;
    emit layoutAboutToBeChanged();
    held_ = persistentIndexList();
    heldNodes_.clear();
    heldNodes_.reserve(held_.size());
    for (const QModelIndex& index : held_)
        heldNodes_.push_back(NodeOf(index));
}

void FolderTreeModel::EndBatch()
{
    if (batchDepth_ == 0 || --batchDepth_ > 0)
        return;
    QModelIndexList moved;
    moved.reserve(held_.size());
    for (FolderNode* node : heldNodes_)
        moved.push_back(IndexOf(node));
    changePersistentIndexList(held_, moved);
    held_.clear();
    heldNodes_.clear();
    emit layoutChanged();
}

void FolderTreeModel::BeginClear() { beginResetModel(); }

void FolderTreeModel::EndClear() { endResetModel(); }

void FolderTreeModel::Repaint()
{
    if (batchDepth_ > 0)
        return;
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

} // namespace quendel::gui
