#include "main_window_test.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTextBrowser>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QPushButton>
#include <QLockFile>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QProcess>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include "config/options.h"
#include "dialogs/broken_dialog.h"
#include "dialogs/shred_dialog.h"
#include "config/settings_file.h"
#include "content_controller.h"
#include "file_list_model.h"
#include "folder_tree_model.h"
#include "main_window.h"
#include "dialogs/settings_dialog.h"
#include "dialogs/shred_deleted_page.h"
#include "single_instance.h"
#include "status_panels.h"
#include "test_support.h"
#include "util/worker_control.h"

#include <unistd.h>

namespace quendel::gui::test {

namespace {

std::vector<DriveItem> FakeDrives(int& selected)
{
    std::vector<DriveItem> items(3);
    items[0] = {"Local Disk (sdb1) : REMOVABLE", kImageRemovableDrive, {0, 0, "", "", "/dev/sdb1", kTagDevice}, {}};
    items[1] = {"DATA (sda1) : NTFS", kImageFixedDrive, {0, 0, "DATA", "NTFS", "/dev/sda1", kTagDevice}, {}};
    items[2] = {"Local Disk (sda2) : FAT32", kImageFixedDrive, {0, 0, "Local Disk", "FAT32", "/dev/sda2", kTagDevice}, {}};
    selected = 1;
    return items;
}

QStringList ListNames(TFrmMain& window)
{
    QStringList names;
    for (int r = 0; r < window.ListModel().rowCount(); ++r)
        names << window.ListModel().RowAt(r).name;
    return names;
}

// Files found in the folder "many" of the big image.
int FileCount(ResultsModel& results)
{
    int count = 0;
    results.ForEachNode([&](FolderHandle node) {
        if (results.Text(node) == "many")
            count += static_cast<int>(results.FileCount(node));
    });
    return count;
}

bool ScanImage(TFrmMain& window, const QString& image, int timeoutMs = 60000)
{
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    window.AddImageItem(image);
    window.actAnalyze->trigger();
    return ended.count() > 0 || ended.wait(timeoutMs);
}

} // namespace

void MainWindowTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    UseFreshEnvironment(*dir_);
}

QString MainWindowTest::BigImage()
{
    if (bigImage_.isEmpty()) {
        QList<QPair<QString, int>> files;
        for (int i = 0; i < 5000; ++i)
            files.append({QStringLiteral("many/f%1.txt").arg(i), 1});
        bigImage_ = MakeFatImage(shared_.path(), files, {});
    }
    return bigImage_;
}

void MainWindowTest::commandsAndDriveList()
{
    TFrmMain window(FakeDrives);
    QVERIFY(!window.Abandoned());
    QCOMPARE(window.CmbBxDrives->count(), 3);
    QCOMPARE(window.CmbBxDrives->itemText(0), QStringLiteral("Local Disk (sdb1) : REMOVABLE"));
    QCOMPARE(window.CmbBxDrives->currentIndex(), 1);
    QVERIFY(window.windowTitle().startsWith(QStringLiteral("Quendel - ")));

    const struct {
        QAction* action;
        const char* text;
        QKeySequence shortcut;
        bool enabled;
    } commands[] = {
        {window.actAnalyze, "&Scan Now", QKeySequence(Qt::Key_F5), true},
        {window.actRecover, "&Recover files...", QKeySequence(Qt::CTRL | Qt::Key_R), false},
        {window.actStop, "S&top", QKeySequence(Qt::CTRL | Qt::Key_S), false},
        {window.actFindFile, "&Find file...", QKeySequence(Qt::CTRL | Qt::Key_F), false},
        {window.actFindnextfile, "F&ind next file", QKeySequence(Qt::Key_F3), false},
        {window.actFilter, "&Filter", QKeySequence(Qt::CTRL | Qt::Key_T), false},
        {window.actContents, "&Contents", QKeySequence(Qt::Key_F1), true},
        {window.actFileExit, "E&xit", QKeySequence(Qt::CTRL | Qt::Key_Q), true},
        {window.actShredFiles, "S&hred Files", QKeySequence(), true},
        {window.actSettings, "&Settings...", QKeySequence(), true},
    };
    for (const auto& c : commands) {
        QCOMPARE(c.action->text(), QString::fromLatin1(c.text));
        QCOMPARE(c.action->shortcut(), c.shortcut);
        QCOMPARE(c.action->isEnabled(), c.enabled);
    }
    // Shred Files opens its window beside the main window, not modally.
    window.actShredFiles->trigger();
    QVERIFY(window.ShredFilesDialog().isVisible());
    QVERIFY(!window.ShredFilesDialog().isModal());
    window.ShredFilesDialog().close();
    QCOMPARE(window.actAnalyze->iconText(), QStringLiteral("Scan Now"));
    QCOMPARE(window.actFileExit->statusTip(), QStringLiteral("Quits the application"));

    // The File menu's visible order: the advanced commands and Help are shown from the start.
    const auto visibleFileMenu = [&window] {
        QStringList file;
        for (QAction* action : window.menuBar()->actions().front()->menu()->actions())
            if (action->isVisible())
                file << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return file;
    };
    QCOMPARE(visibleFileMenu(),
             QStringList({"&Scan Now", "&Recover files...", "Find &lost partitions...", "S&hred Files", "S&top", "-",
                          "&Open Disk Image", "Sa&ve Disk Image", "-", "Visit Us", "E&xit"}));
    QVERIFY(window.HelpMenu->menuAction()->isVisible());
    QVERIFY(window.Settings().chkAdvanced->isChecked());
    window.ApplyAdvancedCommands(false);
    QCOMPARE(visibleFileMenu(), QStringList({"&Scan Now", "&Recover files...", "S&hred Files", "S&top", "-", "Visit Us", "E&xit"}));
    QVERIFY(!window.HelpMenu->menuAction()->isVisible());

    // Help > Contents opens the help page.
    QString help;
    QTimer::singleShot(0, &window, [&help] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            if (auto* browser = dialog->findChild<QTextBrowser*>())
                help = dialog->windowTitle() + QLatin1Char('|') + browser->toPlainText();
            dialog->reject();
        }
    });
    window.actContents->trigger();
    QVERIFY2(help.startsWith(QStringLiteral("Quendel Help|Getting deleted files back")), qPrintable(help.left(80)));

    // No results yet: the placeholders lie over the trees and the list.
    QVERIFY(!window.TrVwNoFilter->isEnabled());
    QCOMPARE(window.TrVwNoFilter->parentWidget(), window.TrVwHide->parentWidget());
    QCOMPARE(qobject_cast<QStackedWidget*>(window.TrVwHide->parentWidget())->currentWidget(), window.TrVwHide);
}

void MainWindowTest::scanShowsTreeAndList()
{
    const QString image = MakeFatImage(dir_->path(),
                                       {{"a.txt", 6}, {"docs/b1536.bin", 1536}, {"docs/a1537.bin", 1537},
                                        {"docs/gone.txt", 100}, {"docs/sub/c.txt", 2}},
                                       {"docs/gone.txt"});
    if (image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(FakeDrives);
    window.show();
    window.LstVwList->header()->resizeSection(FileListModel::ColName, 8); // too narrow for any name
    QVERIFY(ScanImage(window, image));

    QCOMPARE(window.ScanState(), 0);
    // The columns were widened to what the list shows when the scan ended.
    const int nameWidth = window.LstVwList->fontMetrics().horizontalAdvance(QStringLiteral("a.txt"));
    QVERIFY(window.LstVwList->header()->sectionSize(FileListModel::ColName) > nameWidth);
    QVERIFY(window.actAnalyze->isEnabled());
    QVERIFY(!window.actStop->isEnabled());
    QVERIFY(window.CmbBxDrives->isEnabled());
    QVERIFY(window.StatusText().isEmpty());
    QCOMPARE(window.ScannedDriveIndex(), 3);
    QCOMPARE(window.CmbBxDrives->itemText(3), QStringLiteral("Image file: \"%1\"").arg(image));
    QCOMPARE(window.ScanSource().path, image.toStdString());
    QCOMPARE(window.ScanSource().fileSystem, FileSystemType::FAT16);
    QVERIFY(window.ScanSource().job != nullptr);
    QVERIFY(window.TrVwNoFilter->isEnabled());
    // The root "." opened as its first subfolder arrived; "docs" below it stays closed.
    const QModelIndex dot = window.TreeModel().index(0, 0);
    QCOMPARE(window.TreeModel().data(dot, Qt::DisplayRole).toString(), QStringLiteral("."));
    QVERIFY(window.TrVwNoFilter->isExpanded(dot));
    QVERIFY(!window.TrVwNoFilter->isExpanded(window.TreeModel().index(0, 0, dot)));
    // The tree shows the deleted content below the root.
    QCOMPARE(FolderImage(window.Results(), FolderTreeModel::NodeOf(dot)), static_cast<int>(imgFolderWithDeleted));

    // The first node is selected and its contents listed, folders first.
    QVERIFY(window.TrVwNoFilter->currentIndex().isValid());
    QStringList root = ListNames(window);
    QVERIFY2(root.contains(QStringLiteral("a.txt")) && root.contains(QStringLiteral("docs")), qPrintable(root.join(',')));
    QCOMPARE(root.indexOf(QStringLiteral("docs")), 0);

    // Open "docs" from the list as a double click does.
    window.LstVwList->selectionModel()->select(window.ListModel().index(0, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window.OpenRowFolder();
    QCOMPARE(window.Results().Text(window.ShownNode()), std::string_view("docs"));
    window.ListModel().SetSortCode(3);
    QCOMPARE(ListNames(window), QStringList({"sub", "?one.txt", "a1537.bin", "b1536.bin"}));
    const FileListModel::Row& gone = window.ListModel().RowAt(1);
    QCOMPARE(gone.kind, static_cast<int>(imgDeletedFile));
    QCOMPARE(gone.condition, QStringLiteral("Good"));
    QCOMPARE(window.ListModel().RowAt(2).size, window.ListModel().RowAt(3).size);

    // A file row opens nothing.
    window.LstVwList->selectionModel()->select(window.ListModel().index(2, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window.OpenRowFolder();
    QCOMPARE(window.Results().Text(window.ShownNode()), std::string_view("docs"));

    // Backspace in the list and Alt+Up in the tree go up a folder; at the top nothing changes.
    window.TrVwNoFilter->setCurrentIndex(window.TreeModel().IndexOf(window.Results().Child(window.ShownNode(), 0)));
    QCOMPARE(window.Results().Text(window.ShownNode()), std::string_view("sub"));
    QTest::keyClick(window.LstVwList, Qt::Key_Backspace);
    QCOMPARE(window.Results().Text(window.ShownNode()), std::string_view("docs"));
    QTest::keyClick(window.TrVwNoFilter, Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(window.Results().Text(window.ShownNode()), std::string_view("."));
    QTest::keyClick(window.LstVwList, Qt::Key_Backspace);
    QCOMPARE(window.Results().Text(window.ShownNode()), std::string_view("."));
}

void MainWindowTest::selectingAnotherItemHidesResults()
{
    const QString image = MakeFatImage(dir_->path(), {{"a.txt", 6}}, {});
    if (image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(FakeDrives);
    QVERIFY(ScanImage(window, image));
    auto* trees = qobject_cast<QStackedWidget*>(window.TrVwNoFilter->parentWidget());
    auto* lists = qobject_cast<QStackedWidget*>(window.LstVwList->parentWidget());
    QCOMPARE(trees->currentWidget(), window.TrVwNoFilter);
    window.CmbBxDrives->setCurrentIndex(0);
    QCOMPARE(trees->currentWidget(), window.TrVwHide);
    QCOMPARE(lists->currentWidget(), window.LstVwHide);
    QVERIFY(!window.LstVwList->isEnabled());
    window.CmbBxDrives->setCurrentIndex(3);
    QCOMPARE(trees->currentWidget(), window.TrVwNoFilter);
    QCOMPARE(lists->currentWidget(), window.LstVwList);
    QVERIFY(window.LstVwList->isEnabled());
}

void MainWindowTest::refreshKeepsSelectionResultsAndImages()
{
    const QString volume = MakeFatImage(dir_->path(), {{"a.txt", 6}}, {});
    if (volume.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    const auto item = [](const char* caption, int image, const std::string& path) {
        return DriveItem{caption, image, {0, 0, "", "FAT", path, kTagDevice}, {}};
    };
    const DriveItem data = item("DATA (sda1) : NTFS", kImageFixedDrive, "/dev/sda1");
    const DriveItem scanned = item("Local Disk (loop7) : FAT", kImageFixedDrive, volume.toStdString());
    const DriveItem stick = item("STICK (sdb1) : FAT32 : REMOVABLE", kImageRemovableDrive, "/dev/sdb1");
    std::vector<DriveItem> system = {data, scanned};
    TFrmMain window([&](int& selected) {
        selected = 0;
        return system;
    });
    window.AddImageItem(dir_->filePath(QStringLiteral("other.img")));
    window.CmbBxDrives->setCurrentIndex(1);
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    window.actAnalyze->trigger();
    QVERIFY(ended.count() > 0 || ended.wait(60000));
    QCOMPARE(window.ScannedDriveIndex(), 1);

    const auto captions = [&] {
        QStringList list;
        for (int i = 0; i < window.CmbBxDrives->count(); ++i)
            list << window.CmbBxDrives->itemText(i);
        return list;
    };
    const QString image = QString::fromStdString(ImageFileCaption(dir_->filePath(QStringLiteral("other.img")).toStdString()));

    // A stick plugged in before the scanned volume: the selection and the results move with it.
    system = {stick, data, scanned};
    window.RefreshDrives();
    QCOMPARE(captions(), (QStringList{"STICK (sdb1) : FAT32 : REMOVABLE", "DATA (sda1) : NTFS",
                                      "Local Disk (loop7) : FAT", image}));
    QCOMPARE(window.CmbBxDrives->currentIndex(), 2);
    QCOMPARE(window.ScannedDriveIndex(), 2);
    QCOMPARE(window.Drives().size(), std::size_t{4});
    QCOMPARE(window.Drives()[2].DevicePath, volume.toStdString());
    QVERIFY(window.LstVwList->isEnabled()); // its results are on show

    // The scanned volume pulled out: its results show for no item; the first fixed one is chosen.
    system = {data};
    window.RefreshDrives();
    QCOMPARE(captions(), (QStringList{"DATA (sda1) : NTFS", image}));
    QCOMPARE(window.ScannedDriveIndex(), -1);
    QCOMPARE(window.CmbBxDrives->currentIndex(), 0);
    QVERIFY(!window.LstVwList->isEnabled());
}

void MainWindowTest::pluggedDevicesComeAndGo()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("losetup")).isEmpty())
        QSKIP("attaching a loop device needs root and losetup");
    const QString volume = MakeFatImage(dir_->path(), {{"a.txt", 6}}, {});
    if (volume.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(LoadSystemDrives);
    if (!window.WatchingDevices())
        QSKIP("no device events here");
    const auto listed = [&](const QString& device) {
        for (const TLogicalDisk& disk : window.Drives())
            if (disk.DevicePath == device.toStdString())
                return true;
        return false;
    };

    QProcess attach;
    attach.start(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), QStringLiteral("-r"), volume});
    QVERIFY(attach.waitForFinished(10000));
    const QString device = QString::fromUtf8(attach.readAllStandardOutput()).trimmed();
    QVERIFY2(attach.exitCode() == 0 && device.startsWith(QStringLiteral("/dev/loop")), qPrintable(device));
    const bool appeared = QTest::qWaitFor([&] { return listed(device); }, 10000);
    QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    QVERIFY2(appeared, qPrintable(device + " did not appear in the drive list"));
    // Another test may attach the freed device to an image of its own at once; the device
    // then stands for that image, not for ours.
    const auto takenByAnother = [&] {
        QFile backing(QStringLiteral("/sys/block/%1/loop/backing_file").arg(device.section(QLatin1Char('/'), -1)));
        return backing.open(QIODevice::ReadOnly) &&
               QString::fromUtf8(backing.readAll()).trimmed() != QFileInfo(volume).canonicalFilePath();
    };
    QVERIFY2(QTest::qWaitFor([&] { return !listed(device) || takenByAnother(); }, 10000),
             qPrintable(device + " stayed in the drive list after it was detached"));
}

void MainWindowTest::shredFilesShowsTheWipePageWithTheAdvancedCommands()
{
    TFrmMain window(FakeDrives);
    QVERIFY(window.actShredFiles->isEnabled());
    window.actShredFiles->trigger();
    auto* shred = window.findChild<TfrmShredFiles*>();
    QVERIFY(shred != nullptr);
    QVERIFY(shred->isVisible());
    QCOMPARE(shred->PageControl1->count(), 2);
    QCOMPARE(shred->PageControl1->tabText(1), QStringLiteral(" Shred Deleted Files "));
    QVERIFY(qobject_cast<TShredDeletedPage*>(shred->PageControl1->widget(1)) != nullptr);
    QVERIFY(shred->PageControl1->isTabVisible(1)); // the advanced commands are on by default
    // One "Process" on show at a time: the window's for the files, the page's for the wipe.
    auto* wipe = qobject_cast<TShredDeletedPage*>(shred->PageControl1->widget(1));
    shred->PageControl1->setCurrentIndex(1);
    QVERIFY(!shred->BitBtn1->isVisible());
    QVERIFY(wipe->BitBtn1->isVisible());
    shred->PageControl1->setCurrentIndex(0);
    QVERIFY(shred->BitBtn1->isVisible());
    shred->close();

    window.findChild<TfrmSettings*>()->chkAdvanced->setChecked(false);
    window.actShredFiles->trigger();
    QVERIFY(!shred->PageControl1->isTabVisible(1));
    QVERIFY(shred->PageControl1->isTabVisible(0));
    shred->close();
}

void MainWindowTest::unknownFileSystemIsRefused()
{
    const QString image = dir_->filePath(QStringLiteral("zeros.img"));
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(64 * 1024, '\0'));
    file.close();
    TFrmMain window(FakeDrives);
    window.AddImageItem(image);
    QString shown;
    AnswerNextMessageBox(QMessageBox::Ok, &shown);
    window.actAnalyze->trigger();
    QCOMPARE(shown, QStringLiteral("Quendel|No FAT, NTFS or exFAT file system was recognised at the start of the image \"%1\".")
                        .arg(image));
    QCOMPARE(window.ScanState(), 0);
    QCOMPARE(window.ScannedDriveIndex(), -1);
    QVERIFY(window.CmbBxDrives->isEnabled());

    const QString missing = dir_->filePath(QStringLiteral("missing.img"));
    window.AddImageItem(missing);
    AnswerNextMessageBox(QMessageBox::Ok, &shown);
    window.actAnalyze->trigger();
    QCOMPARE(shown, QStringLiteral("Quendel|Cannot open the image \"%1\": No such file or directory.").arg(missing));
}

void MainWindowTest::unreadableVolumeEndsTheScanWithItsReason()
{
    // Boot sectors that name their file system but whose structures cannot be used.
    const struct {
        const char* what;
        int offset;
        QByteArray text;
        QString name;
    } cases[] = {
        {"NTFS without geometry", 3, "NTFS    ", QStringLiteral("NTFS")},
        {"FAT16 without geometry", 54, "FAT16   ", QStringLiteral("FAT16")},
    };
    for (const auto& c : cases) {
        const QString image = dir_->filePath(QStringLiteral("volume.img"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray bytes(64 * 1024, '\0');
        bytes.replace(c.offset, c.text.size(), c.text);
        file.write(bytes);
        file.close();

        TFrmMain window(FakeDrives);
        QSignalSpy ended(&window, &TFrmMain::ScanEnded);
        QString shown;
        AnswerNextMessageBox(QMessageBox::Ok, &shown);
        window.AddImageItem(image);
        window.actAnalyze->trigger();
        QCOMPARE(shown, QStringLiteral("Quendel|The boot sector of the image \"%1\" names %2, but its values describe "
                                       "no usable %2 volume: the boot sector may be damaged.")
                            .arg(image, c.name));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(window.ScanState(), 0);
        QVERIFY(window.actAnalyze->isEnabled());
        QVERIFY(window.CmbBxDrives->isEnabled());
        QCOMPARE(window.TreeModel().rowCount(), 0);
    }
}

void MainWindowTest::statusBarFollowsTheSelection()
{
    // A volume that scans, a file with no file system, and a boot sector that names NTFS
    // without its geometry. The status bar tells the selected entry's last scan, or nothing.
    const QString volume = MakeFatImage(dir_->path(), {{"a.txt", 6}}, {});
    if (volume.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    const auto write = [&](const QString& name, int offset, const QByteArray& text) {
        QByteArray bytes(64 * 1024, '\0');
        bytes.replace(offset, text.size(), text);
        QFile file(dir_->filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? file.fileName() : QString();
    };
    const QString zeros = write(QStringLiteral("zeros.img"), 0, {});
    const QString broken = write(QStringLiteral("broken.img"), 3, "NTFS    ");
    QVERIFY(!zeros.isEmpty() && !broken.isEmpty());
    TFrmMain window([&](int& selected) {
        selected = 0;
        std::vector<DriveItem> items;
        for (const QString& path : {volume, zeros, broken})
            items.push_back({QFileInfo(path).fileName().toStdString(), kImageFixedDrive,
                             {0, 0, "", "", path.toStdString(), kTagDevice}, {}});
        return items;
    });
    const auto status = [&] { return window.StatusPanel2->text() + QLatin1Char('|') + window.StatusPanel0->text(); };
    const auto scan = [&](int index) {
        window.CmbBxDrives->setCurrentIndex(index);
        QSignalSpy ended(&window, &TFrmMain::ScanEnded);
        if (index != 0)
            AnswerNextMessageBox(QMessageBox::Ok); // why it could not start
        window.actAnalyze->trigger();
        return window.ScanState() == 0 || ended.wait(60000); // a refused start ends at once
    };
    const QString complete = QStringLiteral("Scan complete|Scan complete: 0 folders, 1 file, 0 deleted");
    QVERIFY(scan(0));
    QCOMPARE(status(), complete);
    window.CmbBxDrives->setCurrentIndex(1);
    QCOMPARE(status(), QStringLiteral("|"));
    window.CmbBxDrives->setCurrentIndex(0);
    QCOMPARE(status(), complete);

    // A scan that could not start says so, and why, while its entry is selected; the results
    // and the report of the volume before stay with that one.
    QVERIFY(scan(1));
    QCOMPARE(status(), QStringLiteral("Scan failed|No FAT, NTFS or exFAT file system was recognised at the start of the "
                                      "image \"%1\".").arg(zeros));
    window.CmbBxDrives->setCurrentIndex(0);
    QCOMPARE(status(), complete);
    QVERIFY(scan(2));
    const QString unusable = status();
    QVERIFY2(unusable.startsWith(QStringLiteral("Scan failed|The boot sector of the image ")), qPrintable(unusable));
    window.CmbBxDrives->setCurrentIndex(0);
    QCOMPARE(status(), QStringLiteral("|")); // its results went when the last scan began
    window.CmbBxDrives->setCurrentIndex(2);
    QCOMPARE(status(), unusable);
    // Another refused start: the entry whose results were cleared shows no other's report.
    QVERIFY(scan(1));
    window.CmbBxDrives->setCurrentIndex(2);
    QCOMPARE(status(), QStringLiteral("|"));
}

void MainWindowTest::typeTextMissingFromTheBootSector()
{
    // A FAT12 volume whose boot sector lost its "FAT12   " text: a diskette drive's entry
    // is scanned as FAT12 all the same, any other entry is refused.
    const QString image = MakeFatImage(dir_->path(), {{"a.txt", 6}}, {}, 1440, 12);
    if (image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    QFile file(image);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(54));
    QCOMPARE(file.read(5), QByteArray("FAT12"));
    QVERIFY(file.seek(54));
    file.write(QByteArray(8, ' '));
    file.close();

    const struct {
        const char* tag;
        bool scanned;
    } cases[] = {{kTagDiskette, true}, {kTagDevice, false}};
    for (const auto& c : cases) {
        const auto drives = [&](int& selected) {
            selected = 0;
            return std::vector<DriveItem>{
                {"Local Disk (fd0) : REMOVABLE", kImageRemovableDrive, {0, 0, "", "", image.toStdString(), c.tag}, {}}};
        };
        TFrmMain window(drives);
        QString shown;
        if (!c.scanned)
            AnswerNextMessageBox(QMessageBox::Ok, &shown);
        QSignalSpy ended(&window, &TFrmMain::ScanEnded);
        window.actAnalyze->trigger();
        if (c.scanned) {
            QVERIFY(ended.count() > 0 || ended.wait(30000));
            QCOMPARE(window.ScanSource().fileSystem, FileSystemType::FAT12);
            QVERIFY(window.ListModel().rowCount() > 0);
            QCOMPARE(window.ListModel().RowAt(0).name, QStringLiteral("a.txt"));
        } else {
            QCOMPARE(shown,
                     QStringLiteral("Quendel|No FAT, NTFS or exFAT file system was recognised at the start of the image \"%1\".")
                         .arg(image));
            QCOMPARE(window.ScannedDriveIndex(), -1);
        }
    }
}

void MainWindowTest::stopKeepsPartialResults()
{
    const QString image = BigImage();
    if (image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(FakeDrives);
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    int batches = 0;
    // Stop answers at once, whatever the disk does: the window says so and waits for the
    // worker's end without blocking.
    QString stopping;
    bool stopOffered = true;
    window.SetBatchHook([&] {
        if (++batches == 1) {
            // Hold the worker at its next entry, then press Stop.
            window.Control()->Pause();
            QMetaObject::invokeMethod(
                &window,
                [&] {
                    window.actStop->trigger();
                    stopping = window.StatusPanel0->text();
                    stopOffered = window.actStop->isEnabled();
                },
                Qt::QueuedConnection);
        }
    });
    window.AddImageItem(image);
    window.actAnalyze->trigger();
    QVERIFY(window.actStop->isEnabled());
    QCOMPARE(window.StatusText(), QStringLiteral("Scan in progress..."));
    QTRY_COMPARE_WITH_TIMEOUT(window.ScanState(), 0, 60000);
    QCOMPARE(stopping, QStringLiteral("Stopping..."));
    QVERIFY(!stopOffered); // pressed once is enough
    QTest::qWait(100);
    QCOMPARE(ended.count(), 1);
    const int found = FileCount(window.Results());
    QVERIFY2(found > 0 && found < 5000, qPrintable(QString::number(found)));
    QVERIFY(!window.actStop->isEnabled());
    QVERIFY(window.actAnalyze->isEnabled());
    // The status bar says the results are partial, and what they hold.
    QCOMPARE(window.StatusPanel2->text(), QStringLiteral("Scan stopped: results are partial"));
    QVERIFY2(window.StatusPanel0->text().startsWith(QStringLiteral("Scan stopped (results are partial): ")),
             qPrintable(window.StatusPanel0->text()));

    // A full scan of the same image finds every file, and says it is complete.
    window.SetBatchHook(nullptr);
    window.actAnalyze->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window.ScanState(), 0, 60000);
    QCOMPARE(FileCount(window.Results()), 5000);
    QCOMPARE(window.StatusPanel2->text(), QStringLiteral("Scan complete"));
    QVERIFY2(window.StatusPanel0->text().startsWith(QStringLiteral("Scan complete: 1 folder, 5000 files, 0 deleted")),
             qPrintable(window.StatusPanel0->text()));
}

void MainWindowTest::stopInTheMiddleOfARecovery()
{
    // Every file deleted, so each one's lost first letter is asked about: the third question
    // presses Stop, which the recovery meets within a file or two.
    QList<QPair<QString, int>> files;
    QStringList deleted;
    for (int i = 0; i < 40; ++i) {
        files.append({QStringLiteral("gone/f%1.bin").arg(i, 2, 10, QLatin1Char('0')), 4096});
        deleted << files.back().first;
    }
    const QString image = MakeFatImage(dir_->path(), files, deleted);
    if (image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(FakeDrives);
    window.SetShowRecoverySummary(false);
    int asked = 0;
    QString stopping;
    window.SetBrokenNameAsker([&](const std::string& oldName) {
        if (++asked == 3)
            QMetaObject::invokeMethod(
                &window,
                [&] {
                    window.actStop->trigger();
                    stopping = window.StatusPanel0->text();
                },
                Qt::QueuedConnection);
        return BrokenNameAnswer{BrokenNameAnswer::Kind::Rename, "_" + oldName.substr(1), ""};
    });
    QVERIFY(ScanImage(window, image));
    window.TrVwNoFilter->setCurrentIndex(window.TreeModel().index(0, 0)); // the root: "gone" with all
    QVERIFY(window.actRecover->isEnabled());
    const QString out = dir_->path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    QSignalSpy ended(&window, &TFrmMain::RecoveryEnded);
    QVERIFY(window.StartRecovery(out.toStdString(), false, true));
    QVERIFY(window.actStop->isEnabled());
    QVERIFY(!window.actAnalyze->isEnabled() && !window.actRecover->isEnabled() && !window.actFilter->isEnabled());
    QCOMPARE(window.StatusText(), QStringLiteral("Recover..."));
    QVERIFY(ended.count() > 0 || ended.wait(60000));
    QCOMPARE(stopping, QStringLiteral("Stopping..."));

    const RecoverySummary& summary = window.LastRecovery();
    QCOMPARE(summary.end, RecoverySummary::End::Stopped);
    QVERIFY2(summary.recovered >= 2 && summary.recovered < 10, qPrintable(QString::number(summary.recovered)));
    // The file under way when Stop came, if any, is a failure ("stopped before its end").
    QVERIFY(summary.failed <= 1);
    QCOMPARE(summary.recovered + summary.failed + summary.notReached, std::size_t{40});
    // What was written whole is whole; nothing half-written looks whole.
    QStringList written = QDir(out + QStringLiteral("/gone")).entryList(QDir::Files);
    written.removeIf([](const QString& name) { return name.endsWith(QLatin1String(".partial")); });
    QCOMPARE(written.size(), static_cast<int>(summary.recovered));
    for (const QString& name : written)
        QCOMPARE(QFileInfo(out + QStringLiteral("/gone/") + name).size(), 4096);
    QCOMPARE(window.ScanState(), 0);
    QVERIFY(window.actAnalyze->isEnabled() && window.actRecover->isEnabled() && !window.actStop->isEnabled());
}

void MainWindowTest::recoveryDuringAScanStopsTheScanFirst()
{
    // Two deleted files found in "gone" before the scan has read all of "many": Recover is
    // offered for them while the scan runs, and starting it stops the scan, then recovers
    // what it found, without another question.
    QList<QPair<QString, int>> files = {{QStringLiteral("gone/a1.bin"), 700}, {QStringLiteral("gone/a2.bin"), 900}};
    for (int i = 0; i < 5000; ++i)
        files.append({QStringLiteral("many/f%1.txt").arg(i), 1});
    const QString image = MakeFatImage(dir_->path(), files, {QStringLiteral("gone/a1.bin"), QStringLiteral("gone/a2.bin")});
    if (image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(FakeDrives);
    window.SetShowRecoverySummary(false);
    window.SetBrokenNameAsker([](const std::string& oldName) {
        return BrokenNameAnswer{BrokenNameAnswer::Kind::Rename, "_" + oldName.substr(1), ""};
    });
    const QString out = dir_->path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    bool offered = false;
    bool started = false;
    int stateAfterStart = -1;
    int batches = 0;
    window.SetBatchHook([&] {
        if (++batches != 1)
            return;
        window.Control()->Pause(); // the scan is held with part of the volume read
        QMetaObject::invokeMethod(
            &window,
            [&] {
                window.TrVwNoFilter->setCurrentIndex(window.TreeModel().index(0, 0)); // the root
                offered = window.actRecover->isEnabled();
                started = window.StartRecovery(out.toStdString(), false, true);
                stateAfterStart = window.ScanState();
            },
            Qt::QueuedConnection);
    });
    QSignalSpy recovered(&window, &TFrmMain::RecoveryEnded);
    window.AddImageItem(image);
    window.actAnalyze->trigger();
    QVERIFY(recovered.wait(60000));
    QVERIFY(offered);
    QVERIFY(started);
    QCOMPARE(stateAfterStart, 1); // the scan ends first
    QCOMPARE(window.LastReport().outcome, ScanReport::Outcome::Stopped);
    QVERIFY(FileCount(window.Results()) < 5000);
    QCOMPARE(window.LastRecovery().recovered, std::size_t{2});
    QCOMPARE(QDir(out + QStringLiteral("/gone")).entryList(QDir::Files), QStringList({"_1.bin", "_2.bin"}));
    QCOMPARE(window.ScanState(), 0);
}

void MainWindowTest::brokenNamesAskedInTheirDialog()
{
    // Four deleted files, each asked about in the Broken File Name dialog the recovery opens
    // from its thread: the first renamed, the second skipped, the third "Skip All", which
    // leaves the fourth unasked.
    QList<QPair<QString, int>> files;
    QStringList deleted;
    for (int i = 1; i <= 4; ++i) {
        files.append({QStringLiteral("d/a%1.bin").arg(i), 1000 * i});
        deleted << files.back().first;
    }
    const QString image = MakeFatImage(dir_->path(), files, deleted);
    if (image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(FakeDrives);
    window.SetShowRecoverySummary(false);
    window.show();
    QVERIFY(ScanImage(window, image));
    QStringList asked;
    QTimer answerer;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [&asked] {
        auto* dialog = qobject_cast<TFrmBroken*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        asked << dialog->edtOldName->text();
        if (asked.size() == 1) {
            dialog->edtNewName->setText(QStringLiteral("KEPT.BIN"));
            dialog->btnRename->click();
        } else {
            (asked.size() == 2 ? dialog->btnSkip : dialog->btnSkipAll)->click();
        }
    });
    answerer.start();
    const QString out = dir_->path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    QSignalSpy ended(&window, &TFrmMain::RecoveryEnded);
    QVERIFY(window.StartRecovery(out.toStdString(), false, false));
    QVERIFY(ended.count() > 0 || ended.wait(60000));
    QCOMPARE(asked, QStringList({"?1.bin", "?2.bin", "?3.bin"}));
    // The root was selected: its folder "d" comes out with what was kept of it.
    QCOMPARE(QDir(out + QStringLiteral("/d")).entryList(QDir::Files), QStringList({"KEPT.BIN"}));
    QCOMPARE(QFileInfo(out + QStringLiteral("/d/KEPT.BIN")).size(), 1000);
    QCOMPARE(window.LastRecovery().recovered, std::size_t{1});
    QCOMPARE(window.LastRecovery().skipped, std::size_t{3});
}

void MainWindowTest::closingDuringAScanAsks()
{
    const QString image = BigImage();
    if (image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        TFrmMain window(FakeDrives);
        window.show();
        QString shown;
        bool closed = true;
        int batches = 0;
        window.SetBatchHook([&] {
            if (++batches == 1)
                QMetaObject::invokeMethod(&window, [&] {
                    AnswerNextMessageBox(answer, &shown);
                    closed = window.close();
                }, Qt::QueuedConnection);
        });
        window.AddImageItem(image);
        window.actAnalyze->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 30000);
        QCOMPARE(shown, QStringLiteral("Quendel|Quendel is currently analyzing your disks.\r"
                                       "Would you like to stop the process and close the program?"));
        QTRY_COMPARE_WITH_TIMEOUT(window.ScanState(), 0, 60000);
        if (answer == QMessageBox::No) {
            QVERIFY(!closed);
            QVERIFY(window.isVisible());
            QCOMPARE(FileCount(window.Results()), 5000); // the scan went on to its end
        } else {
            QVERIFY(closed);
            QVERIFY(!window.isVisible());
        }
        QVERIFY(!window.Control()->StopRequested() || answer == QMessageBox::Yes);
    }
}

void MainWindowTest::secondInstanceBringsTheFirstToFront()
{
    TFrmMain first(FakeDrives);
    first.show();
    QSignalSpy front(&first, &TFrmMain::BroughtToFront);
    {
        TFrmMain second(FakeDrives);
        QVERIFY(second.Abandoned());
        QVERIFY(!second.isVisible());
    }
    QTRY_COMPARE(front.count(), 1);
}

void MainWindowTest::secondInstanceSaysWhenTheFirstDoesNotAnswer()
{
    // The lock is held by a live process (this one), and either nobody listens on the socket
    // or a listener takes the connection and never answers: the second start says so and ends.
    const QString expected = QStringLiteral("Quendel|Quendel is already running (process %1), but it does not respond.\r"
                                            "Switch to its window and wait until it responds. If it does not, end that "
                                            "process (for instance in the system monitor), then start Quendel again.")
                                 .arg(QCoreApplication::applicationPid());
    for (const bool listening : {false, true}) {
        QLockFile running(SingleInstance::LockName());
        QVERIFY(running.tryLock(0));
        QLocalServer silent;
        if (listening)
            QVERIFY(silent.listen(SingleInstance::ServerName()));
        QString shown;
        AnswerNextMessageBox(QMessageBox::Ok, &shown);
        {
            TFrmMain second(FakeDrives);
            QVERIFY(second.Abandoned());
            QVERIFY(!second.isVisible());
        }
        QCOMPARE(shown, expected);
    }
    // A socket left behind by an instance that crashed does not keep the next one out.
    QFile stale(SingleInstance::ServerName());
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    TFrmMain next(FakeDrives);
    QVERIFY(!next.Abandoned());
    TFrmMain third(FakeDrives);
    QVERIFY(third.Abandoned());
}

void MainWindowTest::anotherUsersLockIsNotObeyed()
{
    // Root started with this user's runtime folder, say: its files there keep nobody out,
    // and are left as they are. Giving a file away takes root.
    const QString lockName = SingleInstance::LockName();
    const QByteArray foreignContent("4242\nquendel\nhost\n");
    const uid_t other = 65534;
    {
        QFile lock(lockName);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(foreignContent);
    }
    if (::chown(QFile::encodeName(lockName).constData(), other, other) != 0)
        QSKIP("giving a file to another user takes root");
    {
        TFrmMain first(FakeDrives);
        QVERIFY(!first.Abandoned());
        TFrmMain second(FakeDrives); // the check is off, not taken over by the first
        QVERIFY(!second.Abandoned());
    }
    QFile lock(lockName);
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), foreignContent);
    QCOMPARE(QFileInfo(lockName).ownerId(), other);
    QVERIFY(!QFile::exists(SingleInstance::ServerName()));
    QVERIFY(QFile::remove(lockName));

    // A runtime folder of another user's holds none of this user's files.
    const QString folder = QFileInfo(lockName).path();
    QVERIFY(::chown(QFile::encodeName(folder).constData(), other, other) == 0);
    {
        TFrmMain first(FakeDrives);
        QVERIFY(!first.Abandoned());
        TFrmMain second(FakeDrives);
        QVERIFY(!second.Abandoned());
    }
    QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    QVERIFY(::chown(QFile::encodeName(folder).constData(), ::geteuid(), ::getegid()) == 0);
}

void MainWindowTest::settingsCancelAndOk()
{
    {
        TFrmMain window(FakeDrives);
        TfrmSettings& settings = window.Settings();
        QVERIFY(settings.chkDeterminate->isChecked());
        QVERIFY(settings.chkMountPoint->isHidden());
        QVERIFY(!settings.chkAdvanced->isHidden());
        settings.show();
        settings.chkDeterminate->setChecked(false);
        settings.reject();
        QVERIFY(settings.chkDeterminate->isChecked());
        settings.show();
        settings.chkDeterminate->setChecked(false);
        settings.accept();
        QVERIFY(!settings.chkDeterminate->isChecked());
        // Nothing is written before the end.
        QVERIFY(window.Options().Find("CheckDeterminate").GetBoolean());
    }
    TFrmMain again(FakeDrives);
    QVERIFY(!again.Settings().chkDeterminate->isChecked());
    QVERIFY(again.Settings().chkMountPoint->isChecked());
}

void MainWindowTest::barsCommandsAndLayoutKeptAcrossRuns()
{
    {
        TFrmMain window(FakeDrives);
        window.show();
        QVERIFY(window.actShowToolBar->isChecked());
        window.actShowToolBar->trigger();
        window.actShowStatusBar->trigger();
        QVERIFY(window.TlBrMainToolBar->isHidden());
        QVERIFY(window.statusBar()->isHidden());
        // Settings: turn the advanced commands off and confirm.
        QTimer::singleShot(50, &window, [&] {
            window.Settings().chkAdvanced->setChecked(false);
            window.Settings().accept();
        });
        window.actSettings->trigger();
        QVERIFY(!window.actFindPartition->isVisible());
        QVERIFY(!window.HelpMenu->menuAction()->isVisible());
        // The window's size and the list's column widths as the user leaves them.
        window.resize(780, 560); // within the offscreen screen
        window.LstVwList->header()->resizeSection(0, 321);
        window.LstVwList->header()->resizeSection(3, 99);
    }
    TFrmMain window(FakeDrives);
    window.show();
    QVERIFY(window.TlBrMainToolBar->isHidden());
    QVERIFY(window.statusBar()->isHidden());
    QVERIFY(!window.actShowToolBar->isChecked());
    QVERIFY(!window.actShowStatusBar->isChecked());
    QVERIFY(!window.HelpMenu->menuAction()->isVisible());
    QCOMPARE(window.size(), QSize(780, 560));
    QCOMPARE(window.LstVwList->header()->sectionSize(0), 321);
    QCOMPARE(window.LstVwList->header()->sectionSize(3), 99);
}

void MainWindowTest::wrongOptionTypeIsReportedAndDefaultUsed()
{
    {
        SettingsFile key(SettingsFileForKey(SettingsKeyPath()));
        QVERIFY(key.Open());
        key.WriteString("ShowToolBar", "0");
        key.WriteInteger("ShowStatusBar", 0);
        QVERIFY(key.Close());
    }
    QString shown;
    AnswerNextMessageBox(QMessageBox::Ok, &shown);
    TFrmMain window(FakeDrives);
    QCOMPARE(shown, QStringLiteral("Quendel|Wrong option type"));
    QVERIFY(window.actShowToolBar->isChecked());     // the default
    QVERIFY(!window.actShowStatusBar->isChecked()); // read although another value failed
}

void MainWindowTest::progressPanelWidth()
{
    QCOMPARE(ProgressPanel::FilledWidth(150, 37), 55);
    QCOMPARE(ProgressPanel::FilledWidth(150, 100), 150);
    QCOMPARE(ProgressPanel::FilledWidth(150, 0), 0);
}

void MainWindowTest::progressDetailsText()
{
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const struct {
        int percent;
        std::optional<std::uint64_t> entries;
        std::int64_t elapsedMs;
        const char* text;
    } cases[] = {
        {0, 0, 0, "0% · 0 entries"},
        {3, 1, 500, "3% · 1 entry"},                          // too early to tell the time left
        {10, 12345, 9000, "10% · 12,345 entries · about 1 min left"}, // 81 s left
        {50, 200000, 20000, "50% · 200,000 entries · less than a minute left"},
        {1, std::nullopt, 60000, "1% · about 1 h 39 min left"},
        {100, 7, 90000, "100% · 7 entries"},
    };
    for (const auto& c : cases)
        QCOMPARE(WorkDetailsText(locale, c.percent, c.entries, c.elapsedMs), QString::fromUtf8(c.text));
}

void MainWindowTest::checkContentFlagsTheFileThatIsNotWhatItsNameSays()
{
    // mtools fills the files with "x": text, which a ".jpg" does not promise and a ".txt" does.
    const QString image = MakeFatImage(dir_->path(), {{"fake.jpg", 6000}, {"notes.txt", 5000}, {"kept.jpg", 3000}},
                                       {"fake.jpg", "notes.txt"});
    if (image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(FakeDrives);
    window.show();
    QVERIFY(ScanImage(window, image));
    QAction* check = window.findChild<QAction*>(QStringLiteral("actCheckContent"));
    QVERIFY(check != nullptr);
    QVERIFY(window.findChild<QMenu*>(QStringLiteral("PopupMenu"))->actions().contains(check));
    QVERIFY(window.findChild<QMenu*>(QStringLiteral("EditMenu"))->actions().contains(check));
    QCOMPARE(check->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));

    FileListModel& list = window.ListModel();
    const auto rowOf = [&](const QString& suffix) {
        for (int row = 0; row < list.rowCount(); ++row)
            if (list.RowAt(row).name.endsWith(suffix))
                return row;
        return -1;
    };
    const auto reason = [&](int row) { return list.data(list.index(row, FileListModel::ColReason), Qt::DisplayRole).toString(); };
    const int fake = rowOf(QStringLiteral("ake.jpg")); // deleted: "?ake.jpg"
    const int notes = rowOf(QStringLiteral("otes.txt"));
    QVERIFY(fake >= 0 && notes >= 0);
    QVERIFY(!reason(fake).contains(QStringLiteral("content")));

    // Nothing selected: every deleted file listed is checked.
    window.LstVwList->selectionModel()->clearSelection();
    QVERIFY(check->isEnabled());
    QSignalSpy finished(window.findChild<ContentController*>(), &ContentController::Finished);
    check->trigger();
    QVERIFY(finished.count() > 0 || finished.wait(60000));
    QCOMPARE(finished.first().at(0).toInt(), 2);
    QCOMPARE(finished.first().at(1).toInt(), 1);

    QVERIFY2(reason(fake).endsWith(QStringLiteral("content does not match .jpg")), qPrintable(reason(fake)));
    QVERIFY2(list.data(list.index(fake, FileListModel::ColCondition), Qt::ToolTipRole)
                 .toString()
                 .endsWith(QStringLiteral("content does not match .jpg")),
             "the Condition tooltip");
    QCOMPARE(list.data(list.index(fake, FileListModel::ColName), Qt::AccessibleDescriptionRole).toString(),
             QStringLiteral("content does not match .jpg"));
    QVERIFY(list.data(list.index(fake, FileListModel::ColSize), Qt::BackgroundRole).isValid());
    QVERIFY(!reason(notes).contains(QStringLiteral("content")));
    QVERIFY(!list.data(list.index(notes, FileListModel::ColSize), Qt::BackgroundRole).isValid());

    // A new scan forgets the verdicts.
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    window.actAnalyze->trigger();
    QVERIFY(ended.count() > 0 || ended.wait(60000));
    const int again = rowOf(QStringLiteral("ake.jpg"));
    QVERIFY(again >= 0);
    QVERIFY(!reason(again).contains(QStringLiteral("content")));
}

} // namespace quendel::gui::test
