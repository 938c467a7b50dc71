#pragma once

#include <QAbstractItemModel>
#include <vector>

#include "results/results_model.h"

namespace quendel::gui {

// The folder tree (TrVwNoFilter) over the results model. An index's internal id is the
// model's folder handle. While a batch of entries is placed the tree's layout is held and told once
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

    QModelIndex IndexOf(FolderHandle node) const;
    static FolderHandle NodeOf(const QModelIndex& index);

    void BeginBatch();
    void EndBatch();
    void BeginClear();
    void EndClear();
    // Nodes whose image changed outside a batch.
    void Repaint();

private:

    ResultsModel& results_;
    QModelIndexList held_;
    std::vector<FolderHandle> heldNodes_;
    int batchDepth_ = 0;
};

} // namespace quendel::gui
