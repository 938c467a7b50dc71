#pragma once

#include <QAbstractItemModel>
#include <vector>

#include "results/results_model.h"

namespace quendel::gui {

// A folder tree (TrVwNoFilter, TrVwFilter) over a results model. An index's internal id is the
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
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Whether the user may rename folders in place (the filtered tree's copies).
    void SetEditable(bool editable) { editable_ = editable; }
    const ResultsModel& Results() const { return results_; }

    QModelIndex IndexOf(FolderHandle node) const;
    static FolderHandle NodeOf(const QModelIndex& index);

    void BeginBatch();
    void EndBatch();
    void BeginClear();
    void EndClear();
    // Nodes whose image changed outside a batch.
    void Repaint();

signals:
    // The user gave a folder another name.
    void Renamed(FolderHandle folder);

private:

    ResultsModel& results_;
    QModelIndexList held_;
    std::vector<FolderHandle> heldNodes_;
    int batchDepth_ = 0;
    bool editable_ = false;
};

} // namespace quendel::gui
