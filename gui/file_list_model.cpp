#include "file_list_model.h"

#include <QColor>
#include <QDateTime>
#include <cmath>
#include <unordered_map>

#include "images.h"
#include "results/size_text.h"
#include "util/text.h"

namespace quendel::gui {

namespace {

// Whole seconds since 30 December 1899 of a TDateTime, as the text shows it: the date, and
// the time of day to the second.
int SecondOfDay(double fraction) { return static_cast<int>(std::min<long long>(std::llround(fraction * 86400.0), 86399)); }

std::int64_t SecondsOf(TDateTime value)
{
    const double days = std::trunc(value);
    return static_cast<std::int64_t>(days) * 86400 + SecondOfDay(std::fabs(value - days));
}

QString LongTimeFormat(const QLocale& locale)
{
    // The long format ends with the time-zone name ("t"), which a file time does not carry.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

QString ConditionText(std::uint8_t condition)
{
    switch (condition) {
    case kConditionGood: return QStringLiteral("Good");
    case kConditionBad: return QStringLiteral("Bad");
    default: return {};
    }
}

} // namespace

QString DateTimeText(const QLocale& locale, TDateTime value)
{
    const double days = std::trunc(value);
    const double fraction = std::fabs(value - days);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    QString text = locale.toString(date, QLocale::ShortFormat);
    if (fraction != 0.0) {
        text += QLatin1Char(' ') + locale.toString(QTime(0, 0).addSecs(SecondOfDay(fraction)), LongTimeFormat(locale));
    }
    return text;
}

namespace {

// A stamp the volume does not hold (zero, or fields that are no date) shows as an empty
// cell and sorts before every time it does hold.
QString StampText(const QLocale& locale, FileTime stamp)
{
    return stamp.Empty() ? QString() : DateTimeText(locale, stamp.ToDateTime());
}

std::int64_t StampKey(FileTime stamp) { return stamp.Empty() ? INT64_MIN : SecondsOf(stamp.ToDateTime()); }

} // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shownRows_)
        return {};
    const Row& row = rows_[index.row()];
    const ContentResult* content = ContentOf(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case ColName: return row.notRead ? NotReadText(row.name) : row.name;
        case ColSize: return row.size;
        case ColCondition: return row.condition;
        case ColModified: return row.modified;
        case ColCreated: return row.created;
        case ColReason: return content != nullptr ? ReasonOf(index.row()) : row.reason;
        default: return {};
        }
    }
    // The condition's cell says why, as the Reason column does.
    if (role == Qt::ToolTipRole && index.column() == ColCondition) {
        const QString reason = content != nullptr ? ReasonOf(index.row()) : row.reason;
        if (!reason.isEmpty())
            return row.condition.isEmpty() ? reason : row.condition + QStringLiteral(": ") + reason;
    }
    if (content != nullptr) {
        // A tint for the eye; the reason in words for a screen reader and a tooltip.
        if (role == Qt::BackgroundRole)
            return QColor(255, 224, 178);
        if ((role == Qt::AccessibleDescriptionRole || role == Qt::ToolTipRole) && index.column() == ColName)
            return QString::fromStdString(content->reason);
    }
    if (role == Qt::DecorationRole && index.column() == ColName)
        return FileImage(row.kind);
    return row.notRead ? NotReadLook(role) : QVariant();
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        static const char* const captions[] = {"Name", "Size", "Condition", "Modified", "Created", "Reason"};
        return section >= 0 && section < ColumnCount ? QString::fromLatin1(captions[section]) : QVariant();
    }
    if (role == Qt::DecorationRole && section == sortCode_ / 2)
        return FileImage(sortCode_ % 2 == 0 ? imgSortDown : imgSortUp);
    return {};
}

const ContentResult* FileListModel::ContentOf(int row) const
{
    if (content_ == nullptr || content_->Size() == 0 || results_ == nullptr || row < 0 || row >= shownRows_ ||
        IsFolderKind(rows_[row].kind))
        return nullptr;
    const ContentResult* result = content_->Find(results_->FileData(FileHandle{rows_[row].ref}));
    return result != nullptr && result->verdict == ContentVerdict::Differs ? result : nullptr;
}

QString FileListModel::ReasonOf(int row) const
{
    const ContentResult* content = ContentOf(row);
    if (content == nullptr)
        return rows_[row].reason;
    const QString reason = QString::fromStdString(content->reason);
    return rows_[row].reason.isEmpty() ? reason : rows_[row].reason + QStringLiteral("; ") + reason;
}

void FileListModel::ContentChanged()
{
    if (shownRows_ > 0)
        emit dataChanged(index(0, 0), index(shownRows_ - 1, ColumnCount - 1));
}

void FileListModel::ClearRows()
{
    beginResetModel();
    rows_.clear();
    shownRows_ = 0;
    sortPending_ = false;
    endResetModel();
}

void FileListModel::AppendRow(std::uint32_t ref, int kind, const std::string& name, std::uint8_t condition, std::int64_t size,
                              FileTime modified, FileTime created, std::uint8_t reason)
{
    const QString decimalPoint = locale_.decimalPoint();
    Row row;
    row.kind = kind;
    row.ref = ref;
    row.name = QString::fromStdString(name);
    row.size = QString::fromStdString(FormatSize(size, decimalPoint.toStdString()));
    row.condition = ConditionText(condition);
    row.reason = QString::fromUtf8(ReasonText(reason));
    row.modified = StampText(locale_, modified);
    row.created = StampText(locale_, created);
    row.nameBytes = name;
    row.upperName = UpperKey(name);
    row.sizeKey = ParseSize(row.size.toStdString(), decimalPoint.toStdString());
    row.modifiedKey = StampKey(modified);
    row.createdKey = StampKey(created);
    row.serial = nextSerial_++;
    rows_.push_back(std::move(row));
}

void FileListModel::FillList(const ResultsModel& results, FolderHandle shownNode)
{
    beginResetModel();
    rows_.clear();
    shownRows_ = 0;
    results_ = &results;
    if (shownNode != kNoFolder) {
        rows_.reserve(results.ChildCount(shownNode) + results.FileCount(shownNode));
        for (std::size_t i = 0; i < results.ChildCount(shownNode); ++i) {
            const FolderHandle child = results.Child(shownNode, i);
            const TDirNode data = results.Data(child);
            AppendRow(static_cast<std::uint32_t>(child), FolderImage(results, child), std::string(results.Text(child)), 0,
                      -1, data.Modified, data.Created);
            rows_.back().notRead = data.NotRead;
        }
        for (FileHandle file = results.FirstFile(shownNode); file != kNoFile; file = results.NextFile(file)) {
            const FileEntry entry = results.FileData(file);
            AppendRow(static_cast<std::uint32_t>(file), entry.Deleted ? imgDeletedFile : imgFile, std::string(entry.Name),
                      entry.Condition, entry.Size, entry.Modified, entry.Created, entry.Reason);
        }
        shownRows_ = static_cast<int>(rows_.size());
        if (rows_.size() >= 2)
            Sort(0, static_cast<int>(rows_.size()) - 1);
    }
    endResetModel();
}

void FileListModel::AddFolderRow(const ResultsModel& results, FolderHandle folder)
{
    const TDirNode data = results.Data(folder);
    AppendRow(static_cast<std::uint32_t>(folder), FolderImage(results, folder), std::string(results.Text(folder)), 0, -1,
              data.Modified, data.Created);
    rows_.back().notRead = data.NotRead;
    RowAdded();
}

void FileListModel::AddFileRow(const ResultsModel& results, FileHandle file)
{
    results_ = &results;
    const FileEntry entry = results.FileData(file);
    AppendRow(static_cast<std::uint32_t>(file), entry.Deleted ? imgDeletedFile : imgFile, std::string(entry.Name),
              entry.Condition, entry.Size, entry.Modified, entry.Created, entry.Reason);
    RowAdded();
}

void FileListModel::RowAdded()
{
    if (batchDepth_ > 0) {
        sortPending_ = true;
        return;
    }
    ShowAppendedRows();
    SortRows();
}

void FileListModel::UpdateFolderRowKind(FolderHandle folder)
{
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (rows_[r].kind == imgFolder && rows_[r].ref == static_cast<std::uint32_t>(folder)) {
            rows_[r].kind = imgFolderWithDeleted;
            if (static_cast<int>(r) < shownRows_)
                emit dataChanged(index(static_cast<int>(r), ColName), index(static_cast<int>(r), ColName));
            break;
        }
    }
}

void FileListModel::MarkFolderRowNotRead(FolderHandle folder)
{
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (IsFolderKind(rows_[r].kind) && rows_[r].ref == static_cast<std::uint32_t>(folder)) {
            rows_[r].notRead = true;
            if (static_cast<int>(r) < shownRows_)
                emit dataChanged(index(static_cast<int>(r), 0), index(static_cast<int>(r), ColumnCount - 1));
            break;
        }
    }
}

void FileListModel::BeginBatch() { ++batchDepth_; }

void FileListModel::EndBatch()
{
    if (batchDepth_ > 0 && --batchDepth_ > 0)
        return;
    if (!sortPending_)
        return;
    sortPending_ = false;
    ShowAppendedRows();
    SortRows();
}

void FileListModel::ShowAppendedRows()
{
    const int total = static_cast<int>(rows_.size());
    if (total <= shownRows_)
        return;
    beginInsertRows({}, shownRows_, total - 1);
    shownRows_ = total;
    endInsertRows();
}

int FileListModel::CodeAfterColumnClick(int column, int code)
{
    if (column == 0)
        return code == 1 ? 0 : 1;
    return code == 2 * column + 1 ? 2 * column : 2 * column + 1;
}

void FileListModel::SetSortCode(int code)
{
    if (code == sortCode_ || code < 0 || code > 2 * ColumnCount - 1)
        return;
    sortCode_ = code;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    emit SortCodeChanged(code);
    SortRows();
}

int FileListModel::CompareRows(int a, int b) const
{
    const Row& rowA = rows_[a];
    const Row& rowB = rows_[b];
    int scoreA = IsFolderKind(rowA.kind) ? 2 : 0;
    int scoreB = IsFolderKind(rowB.kind) ? 2 : 0;
    // +1 to the row that goes first; less(x, y) true when x is smaller.
    const auto byUpperName = [&] {
        const int c = rowA.upperName.compare(rowB.upperName);
        if (c < 0)
            ++scoreA;
        else if (c > 0)
            ++scoreB;
    };
    const auto byKey = [&](std::int64_t keyA, std::int64_t keyB, bool largerFirst) {
        if (keyA == keyB) {
            byUpperName();
        } else if ((keyA > keyB) == largerFirst) {
            ++scoreA;
        } else {
            ++scoreB;
        }
    };
    switch (sortCode_) {
    case 0:
    case 1: {
        const int c = rowA.upperName.compare(rowB.upperName);
        if (c != 0) {
            const bool aGreater = c > 0;
            if (aGreater == (sortCode_ == 0))
                ++scoreA;
            else
                ++scoreB;
        }
        break;
    }
    case 2:
    case 3:
        if (IsFolderKind(rowA.kind) && IsFolderKind(rowB.kind)) {
            const int c = rowA.nameBytes.compare(rowB.nameBytes);
            if (c < 0)
                ++scoreA;
            else if (c > 0)
                ++scoreB;
        } else {
            byKey(rowA.sizeKey, rowB.sizeKey, sortCode_ == 2);
        }
        break;
    case 4:
    case 5:
    case 10:
    case 11: {
        const QString& textA = sortCode_ < 10 ? rowA.condition : rowA.reason;
        const QString& textB = sortCode_ < 10 ? rowB.condition : rowB.reason;
        const int c = textA.toUtf8().compare(textB.toUtf8());
        if (c == 0)
            byUpperName();
        else if ((c < 0) == (sortCode_ % 2 == 0))
            ++scoreA;
        else
            ++scoreB;
        break;
    }
    case 6:
    case 7: byKey(rowA.modifiedKey, rowB.modifiedKey, sortCode_ == 6); break;
    case 8:
    case 9: byKey(rowA.createdKey, rowB.createdKey, sortCode_ == 8); break;
    default: break;
    }
    return scoreB - scoreA;
}

void FileListModel::Exchange(int a, int b) { std::swap(rows_[a], rows_[b]); }

void FileListModel::Sort(int left, int right)
{
    int i = left;
    do {
        i = left;
        int j = right;
        int pivot = (left + right) / 2;
        do {
            while (CompareRows(i, pivot) < 0)
                ++i;
            while (CompareRows(j, pivot) > 0)
                --j;
            if (i <= j) {
                Exchange(i, j);
                if (pivot == i)
                    pivot = j;
                else if (pivot == j)
                    pivot = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (left < j)
            Sort(left, j);
        left = i;
    } while (i < right);
}

void FileListModel::SortRows()
{
    if (shownRows_ < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::uint64_t> serials;
    serials.reserve(before.size());
    for (const QModelIndex& index : before)
        serials.push_back(rows_[index.row()].serial);
    Sort(0, shownRows_ - 1);
    if (!before.isEmpty()) {
        std::unordered_map<std::uint64_t, int> rowOf;
        for (int r = 0; r < shownRows_; ++r)
            rowOf.emplace(rows_[r].serial, r);
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype k = 0; k < before.size(); ++k)
            after.push_back(index(rowOf.at(serials[k]), before[k].column()));
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace quendel::gui
