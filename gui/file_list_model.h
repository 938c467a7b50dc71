#pragma once

#include <QAbstractTableModel>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "images.h"
#include "results/results_model.h"
#include "scan/content_check.h"

namespace quendel::gui {

// The text of a TDateTime in the list: the locale's short date, a blank and its long time
// (without a time-zone name); the time is left out when the value has no fraction.
QString DateTimeText(const QLocale& locale, TDateTime value);

// The file list (LstVwList): the rows of the folder on show, first its subfolders, then its
// files, kept in row columns and sorted by a sort code (0 to 11: twice the column, plus one
// for the other direction); folder rows always come first. The Reason column is the model's
// last, so that the codes and saved widths of the others stay as they were; the view shows
// it beside Condition.
class FileListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColName, ColSize, ColCondition, ColModified, ColCreated, ColReason, ColumnCount };

    struct Row {
        int kind = imgFile; // image code
        std::uint32_t ref = 0; // folder row: the folder's handle; file row: the file's handle
        bool notRead = false;  // folder row: a stopped scan did not read the folder
        QString name, size, condition, modified, created, reason;
        // Read back from the texts once, when the row is made: the keys the sort compares.
        std::string nameBytes;
        std::string upperName;
        std::int64_t sizeKey = 0;
        std::int64_t modifiedKey = 0;
        std::int64_t createdKey = 0;
        std::uint64_t serial = 0;
    };

    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetLocale(const QLocale& locale) { locale_ = locale; }

    // The content check's verdicts, kept elsewhere (null: none). A file whose content differs
    // gets the check's reason in the Reason column and the Condition tooltip, its Name cell
    // says so to screen readers, and its row is tinted.
    void SetContentResults(const ContentResults* results) { content_ = results; }
    // The verdicts changed: every row is shown again.
    void ContentChanged();
    // The content check's verdict of a file row (nullptr: none known).
    const ContentResult* ContentOf(int row) const;
    // The Reason column's text of a row.
    QString ReasonOf(int row) const;

    // Rebuilds every row for the folder (kNoFolder: an empty list).
    void FillList(const ResultsModel& results, FolderHandle shownNode);
    void ClearRows();
    // A time the volume does not hold (an empty stamp) leaves its cell empty.
    void AppendRow(std::uint32_t ref, int kind, const std::string& name, std::uint8_t condition, std::int64_t size,
                   FileTime modified, FileTime created, std::uint8_t reason = kReasonNone);

    // An entry arrived in the folder on show. Between BeginBatch and EndBatch the rows
    // are appended and shown, and sorted once, at EndBatch.
    void AddFolderRow(const ResultsModel& results, FolderHandle folder);
    void AddFileRow(const ResultsModel& results, FileHandle file);
    // A folder row turns from imgFolder to imgFolderWithDeleted.
    void UpdateFolderRowKind(FolderHandle folder);
    // A folder row shows that the scan did not read its folder.
    void MarkFolderRowNotRead(FolderHandle folder);
    void BeginBatch();
    void EndBatch();

    int SortCode() const { return sortCode_; }
    void SetSortCode(int code);
    // A click on a column header: the code it leads to from the current one.
    static int CodeAfterColumnClick(int column, int code);
    void SortRows();
    int CompareRows(int a, int b) const;

    const Row& RowAt(int row) const { return rows_[row]; }
    static bool IsFolderKind(int kind) { return kind == imgFolder || kind == imgDeletedFolder || kind == imgFolderWithDeleted; }

signals:
    void SortCodeChanged(int code);

private:
    void RowAdded();
    void ShowAppendedRows();
    void Sort(int left, int right);
    void Exchange(int a, int b);

    QLocale locale_;
    const ResultsModel* results_ = nullptr; // the results the rows were last filled from
    const ContentResults* content_ = nullptr;
    std::vector<Row> rows_;
    int shownRows_ = 0; // rows the view knows of; appended rows wait until they are shown
    int sortCode_ = 1;
    int batchDepth_ = 0;
    bool sortPending_ = false;
    std::uint64_t nextSerial_ = 0;
};

} // namespace quendel::gui
