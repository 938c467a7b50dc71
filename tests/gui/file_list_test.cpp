/*
 * Checks the file list model, and at the end the folder tree model, against small result sets
 * built in memory, without a window or a disk image. Entry makes one file record, and Fixture puts
 * the records under a root with three subfolders and then fills the list from it. The tests change
 * the sort code, add entries or set marks, and read the rows back by position. The results and the
 * list are separate objects: a list that is already filled is told of a later entry or mark by a
 * call of its own, after the results have it.
 */
#include "file_list_test.h"

#include <QFont>
#include <QTest>

#include "file_list_model.h"
#include "folder_tree_model.h"
#include "results/results_model.h"

namespace quendel::gui::test {

namespace {

// A FAT stamp of a local time (whole seconds, even ones).
FileTime Fat(TDateTime local)
{
    // Packs the fields as FAT does: the date as years since 1980 from bit 9, the month from bit 5
    // and the day below, the time with its seconds halved. 45000.5 is noon of 2023-03-15, which
    // gives the date 43 << 9 | 3 << 5 | 15 = 22127 and the time 12 << 11 = 24576. An odd second
    // would lose one to the halving, so the tests keep to even ones.
    const CivilTime t = DecodeDateTime(local);
    return FileTime::FromFat(static_cast<std::uint16_t>((t.year - 1980) << 9 | t.month << 5 | t.day),
                             static_cast<std::uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2));
}

// The defaults describe a live, empty file with no modified stamp. The reason is left as TFileInfo
// has it; a test that needs one sets it afterwards.
TFileInfo Entry(std::uint32_t id, const std::string& name, std::int64_t size = 0, std::uint8_t condition = 0,
                bool deleted = false, FileTime modified = {})
{
    TFileInfo info;
    info.Id = id;
    info.Name = name;
    info.Size = size;
    info.Condition = condition;
    info.Deleted = deleted;
    info.Modified = modified;
    return info;
}

QStringList Names(const FileListModel& list)
{
    QStringList names;
    for (int r = 0; r < list.rowCount(); ++r)
        names << list.RowAt(r).name;
    return names;
}

// A folder "root" with subfolders b, A, c and the given files.
struct Fixture {
    ResultsModel results;
    FolderHandle root = kNoFolder;
    FileListModel list;

    explicit Fixture(const std::vector<TFileInfo>& files)
    {
        // The C locale fixes the decimal point and the date format, so the expected texts don't
        // depend on the machine's settings. It is set before the list is filled.
        list.SetLocale(QLocale::c());
        root = results.AddFolderUnder(Entry(2, "root"), kNoFolder);
        // The order b, A, c is neither sorted nor reversed, so a list that reads A, b, c has
        // really been sorted, and without regard to case.
        results.AddFolderUnder(Entry(3, "b"), root);
        results.AddFolderUnder(Entry(4, "A"), root);
        results.AddFolderUnder(Entry(5, "c"), root);
        for (const TFileInfo& file : files)
            results.AddFileUnder(file, root);
        // Filled once, after everything is in the results. Entries a test adds later need
        // AddFolderRow or AddFileRow.
        list.FillList(results, root);
    }
};

// The text of the folder a folder row leads to.
QString FolderText(const Fixture& f, int row)
{
    // The row's ref is a folder's handle here, so this is for folder rows; the ref of a file row
    // goes into a FileHandle instead.
    const std::string_view text = f.results.Text(FolderHandle{f.list.RowAt(row).ref});
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

void FileListTest::foldersFirstUnderEveryCode()
{
    // By date the files run mid, zeta, Alpha from the latest, which is neither the name order nor
    // its reverse, so a sort by the wrong column shows.
    Fixture f({Entry(10, "zeta.txt", 5, 1, true, Fat(45000.5)), Entry(11, "Alpha.txt", 5000, 2, true, Fat(44000)),
               Entry(12, "mid.txt", 70, 0, false, Fat(46000))});
    // These are the two directions of five columns. The codes 10 and 11 belong to the Reason
    // column and have their own test.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        f.list.SetSortCode(code);
        for (int r = 0; r < f.list.rowCount(); ++r)
            QCOMPARE(FileListModel::IsFolderKind(f.list.RowAt(r).kind), r < 3);
        // Every folder row still leads to the child of the same name.
        for (int r = 0; r < 3; ++r)
            QCOMPARE(FolderText(f, r), f.list.RowAt(r).name);
    }
    // Code 1 is by name ascending and code 0 descending. The folders turn around as well, but
    // within their own block at the top.
    f.list.SetSortCode(1);
    QCOMPARE(Names(f.list), QStringList({"A", "b", "c", "Alpha.txt", "mid.txt", "zeta.txt"}));
    f.list.SetSortCode(0);
    QCOMPARE(Names(f.list), QStringList({"c", "b", "A", "zeta.txt", "mid.txt", "Alpha.txt"}));
    f.list.SetSortCode(6); // later modified first
    // mid(3) drops the three folder rows, which keep to the top.
    QCOMPARE(Names(f.list).mid(3), QStringList({"mid.txt", "zeta.txt", "Alpha.txt"}));
    f.list.SetSortCode(7);
    QCOMPARE(Names(f.list).mid(3), QStringList({"Alpha.txt", "zeta.txt", "mid.txt"}));
}

void FileListTest::sizeOrderRoundsToTheShownValue()
{
    Fixture f({Entry(10, "b.bin", 1536), Entry(11, "a.bin", 1537), Entry(12, "big.bin", 10737418240LL),
               Entry(13, "one.bin", 1024)});
    // The list starts under code 1, so row 3, the first file by name, is a.bin. Its 1537 bytes are
    // 1.50098 kb and show as 1.50, just like the 1536 bytes of b.bin.
    QCOMPARE(f.list.RowAt(3).size, QStringLiteral("1.50 kb"));
    f.list.SetSortCode(2);
    // Folders by exact name (capitals first) in both directions; equal shown sizes by name.
    QCOMPARE(Names(f.list), QStringList({"A", "b", "c", "big.bin", "a.bin", "b.bin", "one.bin"}));
    // Turning the direction moves big.bin and one.bin to opposite ends, but the tied pair stays
    // a.bin before b.bin: the name that breaks a tie isn't reversed.
    f.list.SetSortCode(3);
    QCOMPARE(Names(f.list), QStringList({"A", "b", "c", "one.bin", "a.bin", "b.bin", "big.bin"}));
    QStringList sizes;
    for (int r = 0; r < f.list.rowCount(); ++r)
        sizes << f.list.RowAt(r).size;
    // Folders have no size text. Exactly 1024 bytes still shows in bytes, and 10737418240 /
    // 1048576 = 10240.00 Mb shows that no larger unit is taken.
    QCOMPARE(sizes, QStringList({"", "", "", "1024 bytes", "1.50 kb", "1.50 kb", "10240.00 Mb"}));
}

void FileListTest::conditionOrder()
{
    Fixture f({Entry(10, "good", 1, 1, true), Entry(11, "bad", 1, 2, true), Entry(12, "live", 1, 0, false)});
    f.list.SetSortCode(4);
    // The order is that of the shown texts, empty, Bad, Good. By the stored numbers 0, 1, 2 it
    // would be live, good, bad.
    QCOMPARE(Names(f.list).mid(3), QStringList({"live", "bad", "good"}));
    QCOMPARE(f.list.RowAt(3).condition, QString());
    // A click on the column that is already sorted turns its direction, from 4 to 5.
    f.list.SetSortCode(FileListModel::CodeAfterColumnClick(2, 4));
    QCOMPARE(f.list.SortCode(), 5);
    QCOMPARE(Names(f.list).mid(3), QStringList({"good", "bad", "live"}));
}

void FileListTest::reasonColumnTooltipAndOrder()
{
    // Entry takes no reason, so this sets it on a deleted file of one byte.
    const auto judged = [](std::uint32_t id, const std::string& name, std::uint8_t condition, std::uint8_t reason) {
        TFileInfo info = Entry(id, name, 1, condition, true);
        info.Reason = reason;
        return info;
    };
    Fixture f({judged(10, "reused", kConditionBad, kReasonClustersReused),
               judged(11, "runs", kConditionBad, kReasonRunsDamaged), judged(12, "fine", kConditionGood, kReasonClustersFree),
               Entry(13, "live", 1)});
    QCOMPARE(f.list.headerData(FileListModel::ColReason, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Reason"));
    // Sorted by reason's text, the first click from the end, the next from the start (the
    // unjudged row's empty text first).
    f.list.SetSortCode(FileListModel::CodeAfterColumnClick(FileListModel::ColReason, f.list.SortCode()));
    // Any other column was sorted before, so the first click gives the column's odd code. Here the
    // odd code means descending text, while for the name column it means ascending.
    QCOMPARE(f.list.SortCode(), 11);
    QCOMPARE(Names(f.list).mid(3), QStringList({"runs", "reused", "fine", "live"}));
    f.list.SetSortCode(FileListModel::CodeAfterColumnClick(FileListModel::ColReason, f.list.SortCode()));
    QCOMPARE(f.list.SortCode(), 10);
    QCOMPARE(Names(f.list).mid(3), QStringList({"live", "fine", "reused", "runs"}));
    // The row is looked up by name because each sort moves it; the number is good until the next
    // SetSortCode.
    const int reused = static_cast<int>(Names(f.list).indexOf(QStringLiteral("reused")));
    QCOMPARE(f.list.data(f.list.index(reused, FileListModel::ColReason), Qt::DisplayRole).toString(),
             QStringLiteral("clusters in use again"));
    QCOMPARE(f.list.data(f.list.index(reused, FileListModel::ColCondition), Qt::ToolTipRole).toString(),
             QStringLiteral("Bad: clusters in use again"));
    const int live = static_cast<int>(Names(f.list).indexOf(QStringLiteral("live")));
    // A live file has no condition, so there is nothing for the tooltip to explain.
    QVERIFY(f.list.data(f.list.index(live, FileListModel::ColCondition), Qt::ToolTipRole).isNull());
}

void FileListTest::columnClicksGiveOddThenEvenCodes()
{
    // A click on a new column c gives 2c + 1, and another click on the same column switches
    // between 2c + 1 and 2c. With column 4, code 6 belongs to column 3 and so leads to 9, and 9
    // then leads to 8.
    const int table[][3] = {
        // column, code before, code after
        {0, 1, 0}, {0, 0, 1}, {0, 5, 1}, {1, 1, 3}, {1, 3, 2}, {1, 2, 3},
        {2, 4, 5}, {2, 5, 4}, {3, 0, 7}, {3, 7, 6}, {4, 6, 9}, {4, 9, 8},
    };
    for (const auto& row : table)
        QCOMPARE(FileListModel::CodeAfterColumnClick(row[0], row[1]), row[2]);
}

void FileListTest::headerShowsTheSortMark()
{
    // No files are needed, since the mark follows the sort code alone: it stands on column code /
    // 2, so code 1 marks column 0 and code 5 marks column 2.
    Fixture f({});
    QVERIFY(!f.list.headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull()); // code 1 at start
    QVERIFY(f.list.headerData(2, Qt::Horizontal, Qt::DecorationRole).isNull());
    f.list.SetSortCode(5);
    QVERIFY(f.list.headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());
    QVERIFY(!f.list.headerData(2, Qt::Horizontal, Qt::DecorationRole).isNull());
    QCOMPARE(f.list.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Condition"));
}

void FileListTest::rowsOfArrivingEntriesLeadToThem()
{
    Fixture f({Entry(10, "file.txt", 3)});
    // A folder that sorts before the others arrives while its parent is on show.
    const FolderHandle added = f.results.AddFolderUnder(Entry(6, "0first"), f.root);
    // The row comes from the handle AddFolderUnder returned, and takes its sorted place at once
    // because no batch is open.
    f.list.AddFolderRow(f.results, added);
    f.results.AddFileUnder(Entry(11, "aaa.txt", 9), f.root);
    // FileAt counts files in the order they were added, not sorted: index 1 is aaa.txt, the second
    // to arrive, although it is listed first.
    f.list.AddFileRow(f.results, f.results.FileAt(f.root, 1));
    QCOMPARE(Names(f.list), QStringList({"0first", "A", "b", "c", "aaa.txt", "file.txt"}));
    // Inserting at the top shifts the rows below it, so each of the four folder rows is checked to
    // have kept its own handle.
    for (int r = 0; r < 4; ++r)
        QCOMPARE(FolderText(f, r), f.list.RowAt(r).name);
    QCOMPARE(f.results.FileName(FileHandle{f.list.RowAt(4).ref}), std::string_view("aaa.txt"));
    QCOMPARE(f.results.FileName(FileHandle{f.list.RowAt(5).ref}), std::string_view("file.txt"));

    // Within a batch the rows wait and are sorted once at its end.
    f.list.BeginBatch();
    f.list.AddFolderRow(f.results, f.results.AddFolderUnder(Entry(7, "B2"), f.root));
    // Still the four folders and two files from before; the seventh row appears with EndBatch, B2
    // between b and c.
    QCOMPARE(f.list.rowCount(), 6);
    f.list.EndBatch();
    QCOMPARE(Names(f.list), QStringList({"0first", "A", "b", "B2", "c", "aaa.txt", "file.txt"}));

    // A folder row turns when its folder gains deleted content; a file row never does.
    f.results.AddFileUnder(Entry(12, "gone.txt", 1, 0, true), f.results.Child(f.root, 0));
    // Child 0 is "0first", so the results keep a folder's children sorted too, in step with the
    // list's first row. The row's kind is renewed by this call after the file is in the results.
    f.list.UpdateFolderRowKind(f.results.Child(f.root, 0));
    QCOMPARE(f.list.RowAt(0).kind, static_cast<int>(imgFolderWithDeleted));
    QCOMPARE(f.list.RowAt(1).kind, static_cast<int>(imgFolder));
}

void FileListTest::timeTexts()
{
    const QLocale c = QLocale::c();
    // Day 0 of a TDateTime is 1899-12-30. A value without a fraction gives the date alone, which
    // is also why 45000 must show no colon.
    QCOMPARE(DateTimeText(c, 0), c.toString(QDate(1899, 12, 30), QLocale::ShortFormat));
    const QString withTime = DateTimeText(c, 45000.5);
    QVERIFY2(withTime.endsWith(QStringLiteral("12:00:00")), qPrintable(withTime));
    QVERIFY(!DateTimeText(c, 45000).contains(QLatin1Char(':')));

    // Half a second before midnight shows 23:59:59 of that day.
    const double lateSecond = 45000 + 86399.6 / 86400;
    QVERIFY2(DateTimeText(c, lateSecond).endsWith(QStringLiteral("23:59:59")), qPrintable(DateTimeText(c, lateSecond)));
    // The last stamp of a day sorts before the next day's midnight (by time, not by name).
    Fixture f({Entry(10, "a.txt", 1, 0, false, Fat(45001)), Entry(11, "b.txt", 1, 0, false, Fat(45000 + 86398.0 / 86400))});
    // 86398 seconds is 23:59:58, the last even second of the day and so the last one a FAT stamp
    // can hold.
    f.list.SetSortCode(7); // earlier modified first
    QCOMPARE(Names(f.list).mid(3), QStringList({"b.txt", "a.txt"}));
}

void FileListTest::timesTheVolumeDoesNotHold()
{
    // An empty stamp (an NTFS time of 0, FAT fields that are no date) leaves its cell empty,
    // not a date of 1899, and sorts before every time, even one of the 17th century.
    const FileTime year1650 = FileTime::FromNtfs(std::uint64_t{50} * 365 * 86400 * 10'000'000);
    // Month 0 and day 0 are no calendar date, so this stamp counts as empty instead of being moved
    // to a nearby day.
    const FileTime noDate = FileTime::FromFat(0, 0);
    QVERIFY(noDate.Empty());
    Fixture f({Entry(10, "new.txt", 1, 0, false, Fat(45000)), Entry(11, "none.txt", 1, 0, false, noDate),
               Entry(12, "old.txt", 1, 0, false, year1650)});
    f.list.SetSortCode(7); // earlier modified first
    // Dates before 1899-12-30 are negative as TDateTime. If the empty stamp were sorted as 0, it
    // would land after old.txt.
    QCOMPARE(Names(f.list).mid(3), QStringList({"none.txt", "old.txt", "new.txt"}));
    // Under code 7 row 3 is none.txt and row 4 old.txt; both cells are read before the sort code
    // changes again.
    const QModelIndex none = f.list.index(3, FileListModel::ColModified);
    QCOMPARE(f.list.data(none, Qt::DisplayRole).toString(), QString());
    QCOMPARE(f.list.data(f.list.index(4, FileListModel::ColModified), Qt::DisplayRole).toString(),
             DateTimeText(QLocale::c(), year1650.ToDateTime()));
    // The folders here hold no times at all; the created column holds none either.
    for (int r = 0; r < f.list.rowCount(); ++r) {
        QCOMPARE(f.list.data(f.list.index(r, FileListModel::ColCreated), Qt::DisplayRole).toString(), QString());
        if (r < 3)
            QCOMPARE(f.list.data(f.list.index(r, FileListModel::ColModified), Qt::DisplayRole).toString(), QString());
    }
    f.list.SetSortCode(6); // later modified first
    // The empty stamp goes to the end here, so it sorts as the earliest time and isn't pinned to
    // one side.
    QCOMPARE(Names(f.list).mid(3), QStringList({"new.txt", "old.txt", "none.txt"}));
}

void FileListTest::foldersNotReadSayItInTheTreeAndTheList()
{
    Fixture f({Entry(10, "file.txt", 3)});
    const FolderHandle a = f.results.Child(f.root, 0);
    QCOMPARE(f.results.Text(a), std::string_view("A"));
    const QString tip = QStringLiteral("Not read: the scan was stopped before this folder was read.");
    // Taken before the mark is set, to show below that the mark leaves the folder's image as it
    // was.
    const int image = FolderImage(f.results, a);

    // The list on show learns of the mark; a list filled afterwards reads it.
    f.results.MarkNotRead(a);
    // The results get the mark first, then the list that is already filled is told. The second
    // list is filled after the mark and needs no such call.
    f.list.MarkFolderRowNotRead(a);
    FileListModel refilled;
    refilled.SetLocale(QLocale::c());
    refilled.FillList(f.results, f.root);
    for (const FileListModel* list : {&f.list, &refilled}) {
        QCOMPARE(Names(*list), QStringList({"A", "b", "c", "file.txt"}));
        QCOMPARE(list->data(list->index(0, FileListModel::ColName), Qt::DisplayRole).toString(), QStringLiteral("A (not read)"));
        QCOMPARE(list->data(list->index(0, FileListModel::ColName), Qt::ToolTipRole).toString(), tip);
        // Asked of the Modified column on purpose: the italic font holds for cells beside the name
        // as well.
        QVERIFY(list->data(list->index(0, FileListModel::ColModified), Qt::FontRole).value<QFont>().italic());
        QCOMPARE(list->RowAt(0).kind, image);
        QCOMPARE(list->data(list->index(1, FileListModel::ColName), Qt::DisplayRole).toString(), QStringLiteral("b"));
        // Rows without the mark answer with an invalid variant, which leaves the view to its
        // defaults.
        QVERIFY(!list->data(list->index(1, FileListModel::ColName), Qt::ToolTipRole).isValid());
        QVERIFY(!list->data(list->index(3, FileListModel::ColName), Qt::FontRole).isValid());
    }

    // Built after the mark was set, so this checks that the tree reads it from the results, under
    // the same handle as the list's row.
    FolderTreeModel tree(f.results);
    const QModelIndex root = tree.index(0, 0);
    const QModelIndex marked = tree.index(0, 0, root);
    QCOMPARE(FolderTreeModel::NodeOf(marked), a);
    QCOMPARE(tree.data(marked, Qt::DisplayRole).toString(), QStringLiteral("A (not read)"));
    QCOMPARE(tree.data(marked, Qt::ToolTipRole).toString(), tip);
    QVERIFY(tree.data(marked, Qt::FontRole).value<QFont>().italic());
    QVERIFY(tree.data(marked, Qt::DecorationRole).isValid());
    QCOMPARE(tree.data(root, Qt::DisplayRole).toString(), QStringLiteral("root"));
    QCOMPARE(tree.data(tree.index(1, 0, root), Qt::DisplayRole).toString(), QStringLiteral("b"));
    QVERIFY(!tree.data(tree.index(1, 0, root), Qt::ToolTipRole).isValid());
}

} // namespace quendel::gui::test
