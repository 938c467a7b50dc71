/*
 * Drives the main window over volume images and checks what it lists, finds, explains and recovers
 * against known contents. Fixture images are unpacked into a temporary directory made anew for
 * each test, and a JSON-lines file beside each names the entries to expect; other tests build a
 * small FAT or exFAT volume in memory and write it out first. The window is then worked through
 * its actions, trees and list. Scans, recoveries and look-ups end with a signal, so the tests wait
 * on signal spies, while answers to blocking dialogs are queued before the action that opens them.
 */
#include "fixture_scan_test.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QItemSelectionModel>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QCheckBox>
#include <QClipboard>
#include <QApplication>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <map>
#include <unistd.h>

#include "file_list_model.h"
#include "folder_tree_model.h"
#include "dialogs/find_dialog.h"
#include "dialogs/recover_dialog.h"
#include "core/support/exfat_image_builder.h"
#include "core/support/fat_image_builder.h"
#include "core/support/time_zone.h"
#include "dialogs/properties_dialog.h"
#include "explain_controller.h"
#include "properties_controller.h"
#include "main_window.h"
#include "results_pane.h"
#include "recover/broken_names.h"
#include "test_support.h"

namespace quendel::gui::test {

namespace {

// One entry as the window shows it, or as the fixture expects it.
struct Shown {
    bool folder = false;
    bool deleted = false;
    // In an expected entry "*" accepts whatever condition is shown. An empty string is no
    // wildcard: it matches only an entry shown without a condition.
    QString condition;
};

using Listing = std::multimap<QString, Shown>;

// The directory macro has to expand to a string literal, because it is joined to "/" at compile
// time. The name keeps its subfolder and suffix, as in "fat/fat12.img.xz".
QString FixturePath(const QString& name) { return QStringLiteral(QUENDEL_FIXTURE_DIR "/") + name; }

// Reads one JSON object per line into a listing keyed by path. A file that cannot be opened gives
// an empty listing, so whatever the window shows is then reported by Compare as not expected.
Listing Expected(const QString& file)
{
    Listing expected;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return expected;
    while (!in.atEnd()) {
        const QJsonObject entry = QJsonDocument::fromJson(in.readLine()).object();
        // A blank or malformed line parses to an empty object and is passed over.
        if (entry.isEmpty())
            continue;
        // Missing keys have defaults: no "folder" or "deleted" means false, and no "condition"
        // becomes the "*" wildcard.
        Shown shown{entry.value(QLatin1String("folder")).toBool(), entry.value(QLatin1String("deleted")).toBool(),
                    entry.value(QLatin1String("condition")).toString(QStringLiteral("*"))};
        // The multimap keeps entries with equal paths apart, so a live file and a deleted one of
        // the same name both have to be shown.
        expected.emplace(entry.value(QLatin1String("path")).toString(), shown);
    }
    return expected;
}

// Walks the folder tree as a user would: every folder is selected in turn, and its rows in
// the list are read. The unnamed root (".") adds nothing to the paths below it.
void Collect(TFrmMain& window, const QModelIndex& parent, const QString& prefix, Listing& shown)
{
    // An invalid parent stands for the top level of the tree. From there the function calls itself
    // once for each node.
    FolderTreeModel& tree = window.TreeModel();
    for (int r = 0; r < tree.rowCount(parent); ++r) {
        const QModelIndex node = tree.index(r, 0, parent);
        const QString text = tree.data(node, Qt::DisplayRole).toString();
        // Only a top-level "." counts as the unnamed root; a folder with that text further down
        // would keep it in its path.
        const bool unnamedRoot = !parent.isValid() && text == QLatin1String(".");
        const QString path = unnamedRoot ? QString() : prefix + text;
        // Top-level folders are rows of no list, so they are recorded here from the tree. Folders
        // further down are recorded as rows of their parent's list; adding those here as well
        // would count them twice.
        if (!parent.isValid() && !unnamedRoot) {
            const FolderHandle folder = FolderTreeModel::NodeOf(node);
            shown.emplace(path, Shown{true, window.Results().Deleted(folder), QString()});
        }
        // Selecting the node fills the list model, which is read straight afterwards, so the
        // window has to fill it before this call returns.
        window.TrVwNoFilter->setCurrentIndex(node);
        FileListModel& list = window.ListModel();
        // For the root "." the path and this prefix are empty, so its row "Documents" is keyed
        // "Documents". One level down the prefix is "Documents/", and a row "a.txt" becomes
        // "Documents/a.txt".
        const QString inside = path.isEmpty() ? QString() : path + QLatin1Char('/');
        for (int row = 0; row < list.rowCount(); ++row) {
            // The reference points into the list model, whose rows change with the selection, so
            // it must not be kept beyond this loop.
            const FileListModel::Row& item = list.RowAt(row);
            const bool folder = FileListModel::IsFolderKind(item.kind);
            const QString name = list.data(list.index(row, FileListModel::ColName), Qt::DisplayRole).toString();
            const QString condition =
                list.data(list.index(row, FileListModel::ColCondition), Qt::DisplayRole).toString();
            // Any kind other than the two deleted ones is recorded as live.
            shown.emplace(inside + name,
                          Shown{folder, item.kind == imgDeletedFolder || item.kind == imgDeletedFile, condition});
        }
        // The recursion waits until the rows have been read, because it selects other folders and
        // so replaces the contents of the shared list model.
        Collect(window, node, inside, shown);
    }
}

// Differences between what the fixture holds and what the window shows, one per line.
QStringList Compare(Listing expected, Listing shown)
{
    // Both listings are taken by value, since matching uses them up: expected entries are erased
    // as they are handled, shown ones as they are matched.
    QStringList problems;
    // The step erases the current entry and moves on to the next, also after the "continue" below,
    // so the loop ends once the listing is empty.
    for (auto want = expected.begin(); want != expected.end(); want = expected.erase(want)) {
        auto [first, last] = shown.equal_range(want->first);
        // Only entries with the same path are candidates, and the first that agrees is taken. If
        // the path is not shown at all the range is empty and the search ends at "last" at once.
        auto match = std::find_if(first, last, [&](const auto& have) {
            return have.second.folder == want->second.folder && have.second.deleted == want->second.deleted &&
                   (want->second.condition == QLatin1String("*") || have.second.condition == want->second.condition);
        });
        if (match == last) {
            problems << QStringLiteral("not shown as expected: %1 (folder %2, deleted %3, condition %4)")
                            .arg(want->first)
                            .arg(want->second.folder)
                            .arg(want->second.deleted)
                            .arg(want->second.condition);
            continue;
        }
        // Each shown entry can answer for one expected entry only. Two deleted files expected
        // under one path therefore need two rows, not one row matched twice.
        shown.erase(match);
    }
    // What is left over was matched by no expected entry.
    for (const auto& [path, have] : shown)
        problems << QStringLiteral("shown but not expected: %1").arg(path);
    return problems;
}

// Takes the fixture name without a suffix, such as "fat/fat12". A failing QVERIFY2 returns from
// this helper only and not from the test that called it, so callers keep this as their last step.
void VerifyShown(TFrmMain& window, const QString& fixture)
{
    Listing shown;
    Collect(window, QModelIndex(), QString(), shown);
    const QStringList problems = Compare(Expected(FixturePath(fixture + QStringLiteral(".expected.jsonl"))), shown);
    // The message holds the first 20 differences at most, which keeps it readable when a whole
    // folder is missing.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 20).join(QLatin1Char('\n'))));
}

// A read-only loop device over an image, detached again at the end.
class LoopDevice {
public:
    // Runs losetup and keeps the device path it prints. If the program is missing, fails or takes
    // longer than 30 seconds the path stays empty, and the caller has to check Path() before using
    // it.
    explicit LoopDevice(const QString& image)
    {
        QProcess losetup;
        // "-r" attaches read-only, "-f" picks the first free device and "--show" prints its path,
        // whose line end is trimmed below.
        losetup.start(QStringLiteral("losetup"), {"-r", "-f", "--show", image});
        if (losetup.waitForFinished(30000) && losetup.exitStatus() == QProcess::NormalExit && losetup.exitCode() == 0)
            path_ = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    }
    ~LoopDevice()
    {
        // An empty path means nothing was attached, so there is nothing to detach.
        if (!path_.isEmpty())
            QProcess::execute(QStringLiteral("losetup"), {"-d", path_});
    }
    // A copy would detach the same device a second time, perhaps after it had been given to
    // another image.
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const QString& Path() const { return path_; }

private:
    // Set once in the constructor; empty if no device was attached.
    QString path_;
};

} // namespace

// Qt Test calls this before every test function and again before every data row, so no row sees
// images or output left by an earlier one.
void FixtureScanTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    UseFreshEnvironment(*dir_);
}

// Qt Test finds this table by the "_data" suffix and runs the test once per row. Column names and
// types have to agree with the QFETCH lines of the test.
void FixtureScanTest::imageShowsTheExpectedEntries_data()
{
    QTest::addColumn<QString>("fixture");
    // The file system type travels as an int, and the test casts the scanned type to int as well
    // before comparing.
    QTest::addColumn<int>("fileSystem");
    QTest::newRow("fat12") << QStringLiteral("fat/fat12") << static_cast<int>(FileSystemType::FAT12);
    QTest::newRow("fat16") << QStringLiteral("fat/fat16") << static_cast<int>(FileSystemType::FAT16);
    QTest::newRow("fat32") << QStringLiteral("fat/fat32") << static_cast<int>(FileSystemType::FAT32);
    QTest::newRow("ntfs") << QStringLiteral("ntfs/ntfs-main") << static_cast<int>(FileSystemType::NTFS);
}

// One name leads to both files of a fixture: "fat/fat12" unpacks "fat/fat12.img.xz" and is
// compared with "fat/fat12.expected.jsonl".
void FixtureScanTest::imageShowsTheExpectedEntries()
{
    QFETCH(QString, fixture);
    QFETCH(int, fileSystem);
    const QString image = Unpack(FixturePath(fixture + QStringLiteral(".img.xz")), dir_->path());
    QVERIFY2(!image.isEmpty(), "xz could not unpack the fixture");
    TFrmMain window(NoDrives);
    window.show();
    // The window was built with NoDrives, so the image is added by hand before ScanSelected scans
    // it.
    window.AddImageItem(image);
    QVERIFY(ScanSelected(window));
    QCOMPARE(static_cast<int>(window.ScanSource().fileSystem), fileSystem);
    VerifyShown(window, fixture);
}

void FixtureScanTest::loopDeviceFromTheDriveList_data()
{
    QTest::addColumn<QString>("fixture");
    // The whole caption is compared, so the label and the file system name count too. With a
    // device named loop0 the first row looks for "Local Disk (loop0) : FAT".
    QTest::addColumn<QString>("caption"); // %1: the loop device's name
    QTest::newRow("fat16") << QStringLiteral("fat/fat16") << QStringLiteral("Local Disk (%1) : FAT");
    QTest::newRow("ntfs") << QStringLiteral("ntfs/ntfs-main") << QStringLiteral("ntfs-main (%1) : NTFS");
}

void FixtureScanTest::loopDeviceFromTheDriveList()
{
    QFETCH(QString, fixture);
    QFETCH(QString, caption);
    // QSKIP leaves the function at once, so without root the image is not even unpacked.
    if (::geteuid() != 0)
        QSKIP("attaching a loop device needs root");
    const QString image = Unpack(FixturePath(fixture + QStringLiteral(".img.xz")), dir_->path());
    QVERIFY2(!image.isEmpty(), "xz could not unpack the fixture");
    // Declared before the window and so destroyed after it: the window is gone by the time the
    // device is detached.
    LoopDevice loop(image);
    if (loop.Path().isEmpty())
        QSKIP("no loop device could be attached here");

    // The program's own drive list, built from the system's block devices.
    TFrmMain window(LoadSystemDrives);
    window.show();
    // Only the last part of the path appears in the caption: "/dev/loop0" gives "loop0".
    const QString name = QFileInfo(loop.Path()).fileName();
    // The item is searched by its text because its position depends on the other block devices of
    // the machine. findText returns -1 if there is none.
    const int item = window.CmbBxDrives->findText(caption.arg(name));
    QVERIFY2(item >= 0, qPrintable(QStringLiteral("no item \"%1\"").arg(caption.arg(name))));
    window.CmbBxDrives->setCurrentIndex(item);
    QVERIFY(ScanSelected(window));
    // Index and path together show that the scan read the loop device itself and not another entry
    // of the list.
    QCOMPARE(window.ScannedDriveIndex(), item);
    QCOMPARE(QString::fromStdString(window.ScanSource().path), loop.Path());
    VerifyShown(window, fixture);
}

void FixtureScanTest::recoversTheSelectionByteForByte_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("fat32") << QStringLiteral("fat/fat32");
    QTest::newRow("ntfs") << QStringLiteral("ntfs/ntfs-main");
}

// Recovers each top-level folder through the dialog into one output directory, then walks the
// expected entries and compares the SHA-256 of the files found there.
void FixtureScanTest::recoversTheSelectionByteForByte()
{
    // The whole volume's deleted files, folder by folder from the top with nothing chosen in
    // the list, with the folder structure: every deleted file the fixture calls Good comes
    // back with its known hash, under its path (a lost first letter answered with "_").
    QFETCH(QString, fixture);
    const QString image = Unpack(FixturePath(fixture + QStringLiteral(".img.xz")), dir_->path());
    QVERIFY2(!image.isEmpty(), "xz could not unpack the fixture");
    TFrmMain window(NoDrives);
    // Answers the question about a broken name without a dialog, by replacing the first byte:
    // "?ILE.TXT" becomes "_ILE.TXT". The name must not be empty, as substr(1) would then throw.
    window.SetBrokenNameAsker([](const std::string& oldName) {
        return BrokenNameAnswer{BrokenNameAnswer::Kind::Rename, "_" + oldName.substr(1), ""};
    });
    window.SetShowRecoverySummary(false);
    window.show();
    window.AddImageItem(image);
    QVERIFY(ScanSelected(window));
    // Each top-level folder in turn (the root, and the folders of lost parents beside it).
    const QString out = dir_->path() + QStringLiteral("/out");
    // All rounds write into this one directory, so an expected path can be appended to it whatever
    // top-level folder the file came from.
    QVERIFY(QDir().mkpath(out));
    for (int top = 0; top < window.TreeModel().rowCount(); ++top) {
        window.TrVwNoFilter->setCurrentIndex(window.TreeModel().index(top, 0));
        if (!window.actRecover->isEnabled())
            continue; // nothing deleted in it
        // The spy exists before the recovery starts, so an end signalled early is still counted. A
        // new one per round keeps the previous round's signal out.
        QSignalSpy ended(&window, &TFrmMain::RecoveryEnded);
        // Through the Recover dialog, as a user would.
        TFrmRecover& dialog = window.RecoverDialog();
        dialog.edtPath->setText(out);
        dialog.chStructure->setChecked(true);
        dialog.chAllFiles->setChecked(false);
        // Queued before the trigger because the dialog blocks inside it: the click is delivered by
        // the dialog's own event loop. Queued afterwards, it would come too late to close the
        // dialog.
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.btnOK->click(); });
        window.actRecover->trigger();
        // trigger() returns while the recovery is still running. The state is 2 until it ends and
        // 0 afterwards, and a new scan cannot be started in between.
        QCOMPARE(window.ScanState(), 2);
        QVERIFY(!window.actAnalyze->isEnabled());
        // wait() notices only signals that arrive after it is called, so the count is looked at
        // first.
        QVERIFY(ended.count() > 0 || ended.wait(120000));
        QCOMPARE(window.ScanState(), 0);
        QVERIFY(window.actAnalyze->isEnabled());
        QCOMPARE(window.LastRecovery().failed, std::size_t{0});
    }

    QFile expected(FixturePath(fixture + QStringLiteral(".expected.jsonl")));
    QVERIFY(expected.open(QIODevice::ReadOnly));
    int checked = 0;
    QStringList problems;
    while (!expected.atEnd()) {
        const QJsonObject entry = QJsonDocument::fromJson(expected.readLine()).object();
        // Live entries, folders, entries in any condition but Good and entries without a hash are
        // passed over, as there is no content to compare.
        if (!entry.value(QLatin1String("deleted")).toBool() || entry.value(QLatin1String("folder")).toBool() ||
            entry.value(QLatin1String("condition")).toString() != QLatin1String("Good") ||
            !entry.contains(QLatin1String("sha256")))
            continue;
        QStringList parts = entry.value(QLatin1String("path")).toString().split(QLatin1Char('/'));
        // Each part of the path is treated, since a deleted folder can have lost its first letter
        // too: "?LD/?ILE.TXT" is looked up as "_LD/_ILE.TXT", matching the answer given above.
        for (QString& part : parts)
            if (part.startsWith(QLatin1Char('?')))
                part[0] = QLatin1Char('_');
        QFile file(out + QLatin1Char('/') + parts.join(QLatin1Char('/')));
        if (!file.open(QIODevice::ReadOnly)) {
            problems << QStringLiteral("not recovered: %1").arg(parts.join(QLatin1Char('/')));
            continue;
        }
        // toHex() yields lower-case digits and the comparison is exact, so the fixture has to
        // store its hashes in lower case.
        const QByteArray hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        if (hash != entry.value(QLatin1String("sha256")).toString().toLatin1())
            problems << QStringLiteral("differs: %1").arg(parts.join(QLatin1Char('/')));
        ++checked;
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 20).join(QLatin1Char('\n'))));
    // Without this, a fixture with no usable hash would pass having compared nothing. A file whose
    // hash differs is counted as well, but it has already failed the check above.
    QVERIFY(checked > 0);
}

void FixtureScanTest::findWalksTheTreeAndWrapsAround()
{
    // "Find file" over the scanned NTFS fixture: every deleted ".txt" file is reached in turn
    // and the search comes back to the first; a name that is nowhere says so.
    const QString image = Unpack(FixturePath(QStringLiteral("ntfs/ntfs-main.img.xz")), dir_->path());
    QVERIFY2(!image.isEmpty(), "xz could not unpack the fixture");
    TFrmMain window(NoDrives);
    window.show();
    window.AddImageItem(image);
    QVERIFY(ScanSelected(window));
    QVERIFY(window.actFindFile->isEnabled());
    // There is no next hit before a first search; the action becomes enabled once the dialog below
    // has been accepted.
    QVERIFY(!window.actFindnextfile->isEnabled());

    TfrmFind& find = window.FindDialog();
    find.edtName->setText(QStringLiteral("*.txt"));
    // The dialog blocks in trigger(), so its acceptance is queued beforehand and runs in the
    // dialog's event loop.
    QTimer::singleShot(0, &find, [&find] { find.accept(); });
    window.actFindFile->trigger();
    QVERIFY(window.actFindnextfile->isEnabled());
    // Joins the shown folder's number and the selected name, as in "12/a.txt". The name alone
    // would make equal names in two folders look like one hit and end the walk too early.
    const auto current = [&window] {
        const QModelIndex row = window.LstVwList->currentIndex();
        return QString::number(static_cast<std::uint32_t>(window.ShownNode())) + QLatin1Char('/') +
               window.ListModel().data(window.ListModel().index(row.row(), FileListModel::ColName), Qt::DisplayRole).toString();
    };
    const QString first = current();
    QVERIFY(first.endsWith(QLatin1String(".txt")));
    QStringList seen{first};
    // The size test lets the first step run, when the only hit is by definition the first. After
    // that the loop stops on return to it, or after 200 steps, in which case the comparison below
    // fails.
    for (int i = 0; i < 200 && (seen.size() == 1 || seen.back() != first); ++i) {
        window.actFindnextfile->trigger();
        seen << current();
    }
    QCOMPARE(seen.back(), first); // wrapped around
    // Three entries mean at least one other hit in between, as in A, B, A. A search that stays on
    // one file gives only A, A and fails here.
    QVERIFY(seen.size() > 2);
    for (const QString& hit : seen)
        QVERIFY2(hit.endsWith(QLatin1String(".txt")), qPrintable(hit));

    QString text;
    // The answer has to be arranged before the search, because the message box blocks inside
    // FindNext. The text comes back as title and message joined by "|".
    AnswerNextMessageBox(QMessageBox::Ok, &text);
    QVERIFY(!window.FindNext(QStringLiteral("no such name anywhere"), false));
    QCOMPARE(text, QStringLiteral("Quendel|Cannot find the file \"no such name anywhere\"."));
    AnswerNextMessageBox(QMessageBox::Ok, &text);
    // A malformed mask is reported differently from a name without a match. The bracket that is
    // never closed is the third character, which gives the (3) in the message.
    QVERIFY(!window.FindNext(QStringLiteral("*.[ab"), false));
    QCOMPARE(text, QStringLiteral("Quendel|'*.[ab' is an invalid mask at (3)"));
}

namespace {

// The folder at a path of texts from the top level, or kNoFolder.
FolderHandle FolderAt(const ResultsModel& model, const QStringList& path)
{
    // kNoFolder is also the parent of the top-level folders, so the walk starts there. An empty
    // path therefore returns kNoFolder, just as a missing folder does.
    FolderHandle folder = kNoFolder;
    for (const QString& part : path) {
        FolderHandle next = kNoFolder;
        // The loop stops at the first child with the wanted text; later ones of the same name are
        // not reached.
        for (std::size_t row = 0; row < model.ChildCount(folder) && next == kNoFolder; ++row) {
            const FolderHandle child = model.Child(folder, row);
            const std::string_view text = model.Text(child);
            // The view carries its own length and need not end in a null character, so the size is
            // passed along.
            if (QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())) == part)
                next = child;
        }
        // Going on with kNoFolder would begin again at the top level and could find the next part
        // in the wrong place.
        if (next == kNoFolder)
            return kNoFolder;
        folder = next;
    }
    return folder;
}

} // namespace

// Runs as one long sequence in which each step starts from the selection, the filter state and the
// names the step before has left, so steps cannot be reordered or dropped on their own.
void FixtureScanTest::filterCarriesTheSelectionAndRenames()
{
    const QString image = Unpack(FixturePath(QStringLiteral("ntfs/ntfs-main.img.xz")), dir_->path());
    QVERIFY2(!image.isEmpty(), "xz could not unpack the fixture");
    TFrmMain window(NoDrives);
    window.SetShowRecoverySummary(false);
    window.show();
    window.AddImageItem(image);
    QVERIFY(!window.actFilter->isEnabled());
    // The scan has to be still running when this returns: the check on the next line needs it, and
    // the spy is only created after that.
    window.actAnalyze->trigger();
    QVERIFY(!window.actFilter->isEnabled() && !window.TlBtnFilter->isEnabled()); // not while it scans
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    QVERIFY(ended.wait(120000));
    QVERIFY(window.actFilter->isEnabled() && window.TlBtnFilter->isEnabled());

    ResultsPane& pane = window.Pane();
    // Handles belong to one model each. CopyOf leads from a folder of the full model to its copy
    // in the filtered one and SourceOf leads back; a handle used with the other model would mean a
    // different folder.
    const ResultsModel& full = window.Results();
    const ResultsModel& filtered = pane.Filter().model;
    // How many files the fixture holds in "Documents", and how many of them are deleted.
    int documents = 0;
    int deletedDocuments = 0;
    QFile expected(FixturePath(QStringLiteral("ntfs/ntfs-main.expected.jsonl")));
    QVERIFY(expected.open(QIODevice::ReadOnly));
    while (!expected.atEnd()) {
        const QJsonObject entry = QJsonDocument::fromJson(expected.readLine()).object();
        // Counts everything below "Documents/" at any depth, while the list shows one level. The
        // two agree only as long as the fixture keeps no subfolders with contents there.
        if (entry.value(QLatin1String("path")).toString().startsWith(QLatin1String("Documents/"))) {
            ++documents;
            deletedDocuments += entry.value(QLatin1String("deleted")).toBool() ? 1 : 0;
        }
    }
    // The folder needs both deleted and live files, or switching the filter on would not change
    // the number of rows.
    QVERIFY(deletedDocuments > 0 && deletedDocuments < documents);

    // The full list of "Documents", then the filter: its copy is selected and lists only the
    // deleted files; a folder with nothing deleted below it has no copy.
    const FolderHandle docs = FolderAt(full, {QStringLiteral("."), QStringLiteral("Documents")});
    QVERIFY(docs != kNoFolder);
    // "Links" has to exist in the full model first, or its absence from the filtered one would
    // prove nothing.
    QVERIFY(FolderAt(full, {QStringLiteral("."), QStringLiteral("Links")}) != kNoFolder);
    QCOMPARE(FolderAt(filtered, {QStringLiteral("."), QStringLiteral("Links")}), kNoFolder);
    window.TrVwNoFilter->setCurrentIndex(window.TreeModel().IndexOf(docs));
    QCOMPARE(window.ListModel().rowCount(), documents);
    window.actFilter->trigger();
    QVERIFY(window.TlBtnFilter->isChecked() && window.actFilter->isChecked());
    QVERIFY(window.TrVwFilter->isVisible() && !window.TrVwNoFilter->isVisible());
    const FolderHandle docsCopy = pane.SelectedNode();
    // The selection moved to the copy of "Documents", and the list follows the filtered tree.
    QCOMPARE(pane.Filter().SourceOf(docsCopy), docs);
    QCOMPARE(window.ShownNode(), docsCopy);
    QCOMPARE(window.ListModel().rowCount(), deletedDocuments);
    for (int row = 0; row < window.ListModel().rowCount(); ++row)
        QCOMPARE(window.ListModel().RowAt(row).kind, static_cast<int>(imgDeletedFile));

    // Opening or closing a folder in one tree does the same to its twin.
    const FolderHandle deep = FolderAt(full, {QStringLiteral("."), QStringLiteral("Deep")});
    // Needs a copy, so the fixture has to keep something deleted below "Deep". Opening is then
    // tried from the filtered tree and closing from the full one, which covers both directions.
    const QModelIndex deepCopy = pane.FilterTreeModel().IndexOf(pane.Filter().CopyOf(deep));
    window.TrVwFilter->expand(deepCopy);
    QVERIFY(window.TrVwNoFilter->isExpanded(window.TreeModel().IndexOf(deep)));
    window.TrVwNoFilter->collapse(window.TreeModel().IndexOf(deep));
    QVERIFY(!window.TrVwFilter->isExpanded(deepCopy));

    // Back to the full tree: "Documents" again with all its files.
    window.TlBtnFilter->click();
    QVERIFY(window.TrVwNoFilter->isVisible() && !window.TrVwFilter->isVisible());
    QCOMPARE(pane.SelectedNode(), docs);
    QCOMPARE(window.ListModel().rowCount(), documents);
    // A folder without a copy gives way to the filtered tree's first folder, and that to its twin.
    window.TrVwNoFilter->setCurrentIndex(
        window.TreeModel().IndexOf(FolderAt(full, {QStringLiteral("."), QStringLiteral("Links")})));
    // The way back does not return to "Links": the filtered tree fell back to its first folder,
    // whose twin is ".".
    window.actFilter->trigger();
    QCOMPARE(pane.SelectedNode(), filtered.Child(kNoFolder, 0));
    window.actFilter->trigger();
    QCOMPARE(pane.SelectedNode(), FolderAt(full, {QStringLiteral(".")}));

    // Right click: on a folder it selects it and opens the menu with Recover; where there is
    // no folder it removes the selection, keeps the list and opens nothing.
    window.actFilter->trigger();
    auto* popup = window.findChild<QMenu*>(QStringLiteral("PopupMenu"));
    QVERIFY(popup != nullptr && popup->actions().contains(window.actRecover));
    const QRect docsRow = window.TrVwFilter->visualRect(pane.FilterTreeModel().IndexOf(docsCopy));
    QVERIFY(docsRow.isValid());
    // Emitting the signal stands in for the right click. The position is in viewport coordinates,
    // as visualRect gives them.
    emit window.TrVwFilter->customContextMenuRequested(docsRow.center());
    QCOMPARE(pane.SelectedNode(), docsCopy);
    // The menu may open only once the event loop runs, so this polls instead of checking once.
    QTRY_VERIFY(popup->isVisible());
    QVERIFY(window.actRecover->isEnabled());
    popup->hide();
    // Two pixels above the lower edge of the viewport, which has to lie below the last row to hit
    // no folder.
    emit window.TrVwFilter->customContextMenuRequested(QPoint(4, window.TrVwFilter->viewport()->height() - 2));
    QCOMPARE(pane.SelectedNode(), kNoFolder);
    QCOMPARE(window.ListModel().rowCount(), deletedDocuments);
    QVERIFY(!window.actRecover->isEnabled());
    // Gives a menu opened with a delay time to appear; checking at once would pass too easily.
    QTest::qWait(50);
    QVERIFY(!popup->isVisible());

    // A folder renamed in the filtered tree: the full tree keeps its name, Find and the
    // recovery see the new one.
    const FolderHandle old = FolderAt(full, {QStringLiteral("."), QStringLiteral("Old folder")});
    const QModelIndex oldCopy = pane.FilterTreeModel().IndexOf(pane.Filter().CopyOf(old));
    // A name of blanks is refused and setData returns false, so the old name stays for the next
    // line to replace.
    QVERIFY(!pane.FilterTreeModel().setData(oldCopy, QStringLiteral("  "), Qt::EditRole)); // no name: kept
    QVERIFY(pane.FilterTreeModel().setData(oldCopy, QStringLiteral("Kept letters"), Qt::EditRole));
    QCOMPARE(full.Text(old), std::string_view("Old folder"));
    // Moves the selection away from the renamed folder, so that only the search can bring it back.
    window.TrVwFilter->setCurrentIndex(pane.FilterTreeModel().index(0, 0));
    // "kept*" finds "Kept letters" although the case differs.
    QVERIFY(window.FindNext(QStringLiteral("kept*"), false));
    QCOMPARE(pane.SelectedNode(), pane.Filter().CopyOf(old));
    const QString out = dir_->path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    QSignalSpy recovered(&window, &TFrmMain::RecoveryEnded);
    // Starts from the folder that the search has just selected. Its new name is the first part of
    // the paths below the output directory.
    QVERIFY(window.StartRecovery(out.toStdString(), false, true));
    QVERIFY(recovered.count() > 0 || recovered.wait(60000));
    QCOMPARE(window.LastRecovery().failed, std::size_t{0});
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/Kept letters/Letter.txt")));
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/Kept letters/Sub/Inner file.txt")));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/Old folder")));
}

} // namespace quendel::gui::test

namespace quendel::gui::test {

// The steps build on each other: the row selected for "Why Bad?" stays selected and serves the
// Properties dialog as well, whose reason is then compared with the text of the box.
void FixtureScanTest::whyBadNamesTheFileThatTookTheClusters()
{
    // The FAT12 fixture's "REUSE/Victim one.bin" lost its clusters to "NEWER/Reuser one.bin".
    // Its row says why in the Reason column and the Condition tooltip; the right-click menu's
    // "Why Bad?" runs the look-up on a thread of its own and shows the owner in a box that
    // leaves the window usable.
    const QString image = Unpack(FixturePath(QStringLiteral("fat/fat12.img.xz")), dir_->path());
    QVERIFY2(!image.isEmpty(), "xz could not unpack the fixture");
    TFrmMain window(NoDrives);
    window.show();
    window.AddImageItem(image);
    QVERIFY(ScanSelected(window));
    // Looked up by object name, so renaming the action in the window makes this null.
    QAction* why = window.findChild<QAction*>(QStringLiteral("actWhyBad"));
    QVERIFY(why != nullptr);
    QVERIFY(window.findChild<QMenu*>(QStringLiteral("PopupMenu"))->actions().contains(why));
    QVERIFY(!why->isEnabled()); // nothing selected

    FolderTreeModel& tree = window.TreeModel();
    const QModelIndex root = tree.index(0, 0);
    // Stays invalid if no folder called "REUSE" is found, which the check after the loop reports.
    QModelIndex reuse;
    for (int r = 0; r < tree.rowCount(root); ++r)
        if (tree.data(tree.index(r, 0, root), Qt::DisplayRole).toString() == QLatin1String("REUSE"))
            reuse = tree.index(r, 0, root);
    QVERIFY(reuse.isValid());
    window.TrVwNoFilter->setCurrentIndex(reuse);
    FileListModel& list = window.ListModel();
    // A row number is never negative, so -1 still standing after the loop means the file is not
    // listed.
    int victim = -1;
    for (int row = 0; row < list.rowCount(); ++row)
        if (list.RowAt(row).name == QLatin1String("Victim one.bin"))
            victim = row;
    QVERIFY(victim >= 0);
    QCOMPARE(list.data(list.index(victim, FileListModel::ColReason), Qt::DisplayRole).toString(),
             QStringLiteral("clusters in use again"));
    QCOMPARE(list.data(list.index(victim, FileListModel::ColCondition), Qt::ToolTipRole).toString(),
             QStringLiteral("Bad: clusters in use again"));
    // The Reason column stands beside Condition.
    QCOMPARE(window.LstVwList->header()->visualIndex(FileListModel::ColReason), FileListModel::ColCondition + 1);

    // Makes the row current and selects all its columns in one call, dropping any earlier
    // selection.
    window.LstVwList->selectionModel()->setCurrentIndex(list.index(victim, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(why->isEnabled());
    // The spy is in place before the trigger, as the look-up ends on another thread at a time the
    // test cannot know.
    QSignalSpy shown(window.findChild<ExplainController*>(), &ExplainController::Shown);
    why->trigger();
    QVERIFY(shown.count() > 0 || shown.wait(60000));
    // The signal's first argument is the finished text: the file name, a blank line, then the
    // condition with its reason.
    const QString text = shown.first().first().toString();
    QVERIFY2(text.startsWith(QStringLiteral("Victim one.bin\n\nBad: ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(" in use again, first ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(" belongs to /NEWER/Reuser one.bin")), qPrintable(text));
    QMessageBox* box = window.findChild<ExplainController*>()->Box();
    QVERIFY(box != nullptr && box->isVisible() && !box->isModal());
    QCOMPARE(box->text(), text);
    QVERIFY(why->isEnabled()); // ready for the next one

    // Properties of the same file tell as much as quendel-cli info: the reused clusters and
    // the owner, looked up on the properties' own thread.
    auto* properties = window.findChild<PropertiesController*>();
    QSignalSpy read(properties, &PropertiesController::Shown);
    properties->Action()->trigger();
    QVERIFY(read.count() > 0 || read.wait(60000));
    TfrmProperties* dialog = properties->Dialog();
    QVERIFY(dialog != nullptr && !dialog->isModal());
    QCOMPARE(dialog->Value(QStringLiteral("condition")), QStringLiteral("Bad"));
    const QString reason = dialog->Value(QStringLiteral("reason"));
    // The reason in Properties has to be contained in the text of the box, so both ways of asking
    // give the same answer.
    QVERIFY2(text.contains(reason) && reason.contains(QStringLiteral(" in use again, first ")), qPrintable(reason));
    QCOMPARE(dialog->Value(QStringLiteral("owner")), QStringLiteral("/NEWER/Reuser one.bin"));
    // Text() puts each value on a line of its own as "name: value"; the line ends on both sides
    // make sure the whole line matches.
    QVERIFY(dialog->Text().contains(QStringLiteral("\nowner: /NEWER/Reuser one.bin\n")));
}

void FixtureScanTest::propertiesShowTheTimesAndClustersOfTheSelectedEntry()
{
    // A crafted volume: "FRAG.BIN" created 2020-12-24 18:30:11.25 (local time), its chain in
    // two pieces; a folder "SUB". Properties (Alt+Return, the context menu) reads the entry on
    // a thread of its own and shows it in a dialog that leaves the window usable.
    const quendel::test::TimeZone zone("Europe/Berlin");
    using namespace quendel::test;
    // The sizes and runs expected below rest on clusters of 512 bytes: three clusters hold the
    // file's 1536 bytes exactly.
    FatImage volume(FatGeometry::Small(FatKind::Fat16));
    quendel::test::EntryBytes frag = EncodeShortEntry({.name = "FRAG    BIN", .attributes = 0x21, .cluster = 10, .size = 1536,
                                        .writeDate = FatDate(2021, 2, 3), .writeTime = FatTime(4, 5, 6),
                                        .creationDate = FatDate(2020, 12, 24), .creationTime = FatTime(18, 30, 10),
                                        .accessDate = FatDate(2021, 3, 9)});
    // Byte 13 of a FAT entry adds hundredths of a second to the creation time, which by itself
    // counts in steps of two seconds. 125 hundredths on top of 18:30:10 give 18:30:11.25.
    frag[13] = std::byte{125};
    volume.Root().AddRaw(frag).Add({.name = "SUB        ", .attributes = 0x10, .cluster = 30,
                                    .writeDate = FatDate(2019, 1, 1)});
    // Links cluster 10 to 11 and 11 to 20, so the file lies in two runs with a gap between them.
    volume.Chain({10, 11, 20});
    volume.Chain({30});
    // The folder's "." entry points to its own cluster 30; ".." holds 0, which in FAT stands for
    // the root directory.
    volume.Directory({30}).Dots(30, 0);
    const QString image = dir_->filePath(QStringLiteral("crafted.img"));
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(volume.Bytes().data()), static_cast<qint64>(volume.Bytes().size()));
    // Closing writes out buffered data, so the window does not open a partly written image.
    file.close();

    TFrmMain window(NoDrives);
    window.show();
    window.AddImageItem(image);
    QVERIFY(ScanSelected(window));
    QAction* properties = window.findChild<QAction*>(QStringLiteral("actProperties"));
    QVERIFY(properties != nullptr);
    QCOMPARE(properties->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Return));
    QVERIFY(window.findChild<QMenu*>(QStringLiteral("PopupMenu"))->actions().contains(properties));
    auto* controller = window.findChild<PropertiesController*>();
    QVERIFY(controller != nullptr);

    const QModelIndex root = window.TreeModel().index(0, 0);
    window.TrVwNoFilter->setCurrentIndex(root);
    FileListModel& list = window.ListModel();
    int fragRow = -1;
    for (int row = 0; row < list.rowCount(); ++row)
        if (list.RowAt(row).name == QLatin1String("FRAG.BIN"))
            fragRow = row;
    QVERIFY(fragRow >= 0);
    window.LstVwList->selectionModel()->setCurrentIndex(list.index(fragRow, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(properties->isEnabled());
    QSignalSpy shown(controller, &PropertiesController::Shown);
    // The key press goes to the list, so this round tests the shortcut; the folder further down
    // goes through trigger() instead.
    window.LstVwList->setFocus();
    QTest::keyClick(window.LstVwList, Qt::Key_Return, Qt::AltModifier);
    QVERIFY(shown.count() > 0 || shown.wait(60000));
    TfrmProperties* dialog = controller->Dialog();
    QVERIFY(dialog != nullptr && dialog->isVisible() && !dialog->isModal());
    QCOMPARE(dialog->Value(QStringLiteral("path")), QStringLiteral("FRAG.BIN"));
    // FAT stores local time without a zone. The offset +01:00 comes from the Europe/Berlin zone
    // set above, which is on winter time in December.
    QCOMPARE(dialog->Value(QStringLiteral("created")), QStringLiteral("2020-12-24T18:30:11.25+01:00"));
    QCOMPARE(dialog->Value(QStringLiteral("modified")), QStringLiteral("2021-02-03T04:05:06+01:00"));
    QCOMPARE(dialog->Value(QStringLiteral("accessed")), QStringLiteral("2021-03-09"));
    // 0x21 is 0x01 for read-only plus 0x20 for archive.
    QCOMPARE(dialog->Value(QStringLiteral("attributes")), QStringLiteral("read-only, archive (0x21)"));
    QCOMPARE(dialog->Value(QStringLiteral("allocated")), QStringLiteral("1536"));
    QCOMPARE(dialog->Value(QStringLiteral("record changed")), QString()); // FAT keeps none
    // The chain's two pieces: clusters 10-11, then 20.
    QStringList rows = dialog->txtRuns->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Reduces the padding between the columns to single spaces, so the comparison does not depend
    // on their widths.
    for (QString& row : rows)
        row = row.simplified();
    // The index counts clusters within the file: the first run starts at 0 and covers two clusters
    // from 10, so the second starts at 2 with cluster 20.
    QCOMPARE(rows, (QStringList{QStringLiteral("index cluster length"), QStringLiteral("0 10 2"), QStringLiteral("2 20 1")}));
    dialog->btnCopy->click();
    QCOMPARE(QApplication::clipboard()->text(), dialog->Text());
    QVERIFY(dialog->Text().contains(QStringLiteral("created: 2020-12-24T18:30:11.25+01:00\n")));

    // With no row of the list selected, the tree's folder: here through the context menu's action.
    FolderTreeModel& tree = window.TreeModel();
    QModelIndex sub;
    for (int r = 0; r < tree.rowCount(root); ++r)
        if (tree.data(tree.index(r, 0, root), Qt::DisplayRole).toString() == QLatin1String("SUB"))
            sub = tree.index(r, 0, root);
    QVERIFY(sub.isValid());
    window.TrVwNoFilter->setCurrentIndex(sub);
    // A selected row of the list would go before the tree's folder, so the selection is cleared
    // after the folder has been chosen.
    window.LstVwList->selectionModel()->clearSelection();
    QVERIFY(properties->isEnabled());
    // Drops the signal of the first round; otherwise the count would already be above zero and the
    // old contents might be read.
    shown.clear();
    properties->trigger();
    QVERIFY(shown.count() > 0 || shown.wait(60000));
    QCOMPARE(controller->Dialog(), dialog); // the same window, filled anew
    QCOMPARE(dialog->Value(QStringLiteral("path")), QStringLiteral("SUB"));
    QCOMPARE(dialog->Value(QStringLiteral("type")), QStringLiteral("folder"));
    QCOMPARE(dialog->Value(QStringLiteral("attributes")), QStringLiteral("directory (0x10)"));
    // The entry was given a date but no time, which shows as midnight.
    QCOMPARE(dialog->Value(QStringLiteral("modified")), QStringLiteral("2019-01-01T00:00:00+01:00"));
}

void FixtureScanTest::propertiesSayWhichBytesOfAGoodFileCannotBeRead()
{
    // A deleted file whose clusters are free but whose last one lies past the end of a cut
    // image: Good, yet 512 of its bytes cannot be read. Properties says so beside the
    // condition, as quendel-cli info does.
    using namespace quendel::test;
    FatImage volume(FatGeometry::Small(FatKind::Fat16));
    // 1024 bytes starting at cluster 20 take clusters 20 and 21. No chain is written for them, so
    // both count as free.
    volume.Root().AddLong(u"cut short.bin", {.name = "CUT     BIN", .cluster = 20, .size = 1024, .deleted = true});
    // Cuts the image where cluster 21 begins. The first 512 bytes of the file can still be read
    // and the other 512 lie past the end.
    volume.Truncate(volume.ClusterOffset(21));
    const QString image = dir_->filePath(QStringLiteral("cut.img"));
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(volume.Bytes().data()), static_cast<qint64>(volume.Bytes().size()));
    file.close();

    TFrmMain window(NoDrives);
    window.show();
    window.AddImageItem(image);
    QVERIFY(ScanSelected(window));
    window.TrVwNoFilter->setCurrentIndex(window.TreeModel().index(0, 0));
    FileListModel& list = window.ListModel();
    int row = -1;
    for (int r = 0; r < list.rowCount(); ++r)
        if (list.RowAt(r).name == QLatin1String("cut short.bin"))
            row = r;
    QVERIFY(row >= 0);
    window.LstVwList->selectionModel()->setCurrentIndex(list.index(row, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto* controller = window.findChild<PropertiesController*>();
    QSignalSpy shown(controller, &PropertiesController::Shown);
    // Reads the entry on another thread, so the dialog is looked at only after Shown has arrived.
    controller->Action()->trigger();
    QVERIFY(shown.count() > 0 || shown.wait(60000));
    QCOMPARE(controller->Dialog()->Value(QStringLiteral("condition")),
             QStringLiteral("Good; 512 of its bytes cannot be read (a recovery writes zeros there)"));
}

void FixtureScanTest::anExfatCardIsScannedAndJudged()
{
    // An SD card's exFAT volume: a deleted photo whose clusters are free, a live one, a deleted
    // folder; scanned from the drive list as any image is.
    using namespace quendel::test;
    ExfatImage card;
    const std::uint32_t dcim = card.Take(1);
    // 8000 bytes need two clusters of 4096, and so do the 6000 of the deleted photo; one would be
    // too small for either.
    const std::uint32_t live = card.Take(2);
    // The clusters are left free here, which the Good verdict on the deleted photo depends on.
    const std::uint32_t gone = card.Take(2, false);
    card.Root().Add({.name = u"DCIM", .attributes = 0x10, .firstCluster = dcim, .dataLength = 4096});
    card.Folder({dcim})
        .Add({.name = u"IMG_0001.JPG", .firstCluster = live, .dataLength = 8000})
        .Add({.name = u"IMG_0002.JPG", .firstCluster = gone, .dataLength = 6000, .deleted = true});
    const QString image = dir_->filePath(QStringLiteral("card.img"));
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(card.Bytes().data()), static_cast<qint64>(card.Bytes().size()));
    // The image has to be complete on disk before the window scans it.
    file.close();

    TFrmMain window(NoDrives);
    window.show();
    window.AddImageItem(image);
    QVERIFY(ScanSelected(window));
    QCOMPARE(window.ScanSource().fileSystem, FileSystemType::exFAT);
    FolderTreeModel& tree = window.TreeModel();
    const QModelIndex root = tree.index(0, 0);
    QModelIndex folder;
    for (int r = 0; r < tree.rowCount(root); ++r)
        if (tree.data(tree.index(r, 0, root), Qt::DisplayRole).toString() == QLatin1String("DCIM"))
            folder = tree.index(r, 0, root);
    QVERIFY(folder.isValid());
    window.TrVwNoFilter->setCurrentIndex(folder);
    FileListModel& list = window.ListModel();
    QStringList rows;
    for (int r = 0; r < list.rowCount(); ++r)
        rows << list.RowAt(r).name + QLatin1Char(' ') + list.index(r, FileListModel::ColCondition).data().toString();
    // Sorting makes the comparison independent of the order in which the list shows the photos.
    rows.sort();
    // The live photo has no condition, so its text ends in the separating blank; the deleted one
    // is judged Good.
    QCOMPARE(rows, (QStringList{QStringLiteral("IMG_0001.JPG "), QStringLiteral("IMG_0002.JPG Good")}));
}

} // namespace quendel::gui::test
