#include "folder_tree_model.h"

#include "images.h"

namespace quendel::gui {

FolderTreeModel::FolderTreeModel(ResultsModel& results, QObject* parent) : QAbstractItemModel(parent), results_(results) {}

FolderHandle FolderTreeModel::NodeOf(const QModelIndex& index)
{
    return index.isValid() ? FolderHandle{static_cast<std::uint32_t>(index.internalId())} : kNoFolder;
}

QModelIndex FolderTreeModel::IndexOf(FolderHandle node) const
{
    if (node == kNoFolder || static_cast<std::size_t>(node) >= results_.NodeCount())
        return {};
    return createIndex(static_cast<int>(results_.Row(node)), 0, static_cast<quintptr>(node));
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const FolderHandle node = NodeOf(parent);
    if (static_cast<std::size_t>(row) >= results_.ChildCount(node))
        return {};
    return createIndex(row, 0, static_cast<quintptr>(results_.Child(node, static_cast<std::size_t>(row))));
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const
{
    const FolderHandle node = NodeOf(child);
    return node == kNoFolder ? QModelIndex() : IndexOf(results_.Parent(node));
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return static_cast<int>(results_.ChildCount(NodeOf(parent)));
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const
{
    const FolderHandle node = NodeOf(index);
    if (node == kNoFolder)
        return {};
    const bool notRead = results_.NotRead(node);
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        const std::string_view text = results_.Text(node);
        const QString name = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        return notRead && role == Qt::DisplayRole ? NotReadText(name) : name; // the name alone to edit
    }
    if (role == Qt::DecorationRole)
        return FileImage(FolderImage(results_, node));
    return notRead ? NotReadLook(role) : QVariant();
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractItemModel::flags(index);
    if (editable_ && index.isValid())
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const FolderHandle node = NodeOf(index);
    const QString text = value.toString();
    // A folder needs a name to be written out under; the old one stays when none is given.
    if (!editable_ || role != Qt::EditRole || node == kNoFolder || text.trimmed().isEmpty())
        return false;
    results_.RenameFolder(node, text.toStdString());
    emit dataChanged(index, index, {Qt::DisplayRole});
    emit Renamed(node);
    return true;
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
    for (const FolderHandle node : heldNodes_)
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
