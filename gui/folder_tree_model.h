#pragma once

#include <QAbstractItemModel>
#include <vector>

#include "results/results_model.h"

namespace quendel::gui {

// The folder tree (TrVwNoFilter) over the results model. Index pointers are the model's
// folder nodes. While a batch of entries is placed the tree's layout is held and told once
// at the end, with every kept index moved to its node's new place.
class FolderTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FolderTreeModel(ResultsModel& results, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

    QModelIndex IndexOf(const FolderNode* node) const;
    static FolderNode* NodeOf(const QModelIndex& index);

    void BeginBatch();
    void EndBatch();
    void BeginClear();
    void EndClear();
    // Nodes whose image changed outside a batch.
    void Repaint();

private:
    const std::vector<FolderNode*>& ChildrenOf(const FolderNode* node) const;
    int RowOf(const FolderNode* node) const;

    ResultsModel& results_;
    QModelIndexList held_;
    std::vector<FolderNode*> heldNodes_;
    int batchDepth_ = 0;
};

} // namespace quendel::gui
