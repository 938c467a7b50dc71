/*
 * Exercises the ways an image file reaches the main window: the open dialog, a direct call, a drop
 * and a second window started with a path. Each test builds small FAT images with external tools,
 * opens them, waits for ScanEnded and then compares the drive box, the scanned index and the file
 * list. The spy on ScanEnded is created before the image is opened, since the scan may end at any
 * time after that. Where the tools are missing the test skips or leaves out the step that needs
 * them.
 */
#include "open_image_test.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileSystemModel>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "dialogs/open_image_dialog.h"
#include "file_list_model.h"
#include "main_window.h"
#include "test_support.h"

namespace quendel::gui::test {

namespace {

// Stands in for the machine's real drives, so the captions are the same everywhere. Its two
// entries take indexes 0 and 1, which is why the tests expect the first image entry at index 2.
std::vector<DriveItem> FakeDrives(int& selected)
{
    std::vector<DriveItem> items(2);
    items[0] = {"DATA (sda1) : NTFS", kImageFixedDrive, {0, 0, "DATA", "NTFS", "/dev/sda1", kTagDevice}, {}};
    items[1] = {"Local Disk (sda2) : FAT32", kImageFixedDrive, {0, 0, "Local Disk", "FAT32", "/dev/sda2", kTagDevice}, {}};
    selected = 0;
    return items;
}

// Copies the whole drive box in order, so one comparison also catches a leftover or misplaced
// entry.
QStringList Captions(const TFrmMain& window)
{
    QStringList captions;
    for (int i = 0; i < window.CmbBxDrives->count(); ++i)
        captions << window.CmbBxDrives->itemText(i);
    return captions;
}

// The names the file list shows (the root folder's, after a scan).
QStringList ListNames(TFrmMain& window)
{
    QStringList names;
    for (int r = 0; r < window.ListModel().rowCount(); ++r)
        names << window.ListModel().RowAt(r).name;
    return names;
}

// A small FAT12 image holding one file of that name, moved to the path.
bool MakeImage(const QString& folder, const QString& fileName, const QString& path)
{
    // MakeFatImage gives an empty name on failure, which makes this function return false, and
    // callers take that as a reason to skip.
    const QString image = MakeFatImage(folder, {{fileName, 100}}, {}, 4096, 12);
    // QFile::rename refuses to overwrite, so an older file at the target has to go first.
    QFile::remove(path);
    return !image.isEmpty() && QFile::rename(image, path);
}

// Runs a tool to its end and reports success only for a normal exit with code 0. Both waits are
// bounded, so a tool that hangs fails the step after a minute instead of blocking the test run.
bool Run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    process.write(input);
    // Ends the tool's standard input. One that reads its script until end of file, as sfdisk does,
    // would otherwise wait until the timeout.
    process.closeWriteChannel();
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Looks in PATH first and then in the system directories, which an ordinary user's PATH often
// leaves out. The result is empty when neither has the tool.
QString Tool(const QString& name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")});
    return found;
}

} // namespace

void OpenImageTest::init()
{
    // Replacing the pointer deletes the previous test's directory, so no test or data row sees
    // files left by another.
    dir_ = std::make_unique<QTemporaryDir>();
    UseFreshEnvironment(*dir_);
}

void OpenImageTest::dialogOffersImagesAndAllFiles()
{
    // A folder of its own, because the test compares complete listings and anything else put in
    // dir_ would show up in them.
    QDir folder(dir_->filePath(QStringLiteral("files")));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    // Empty files are enough, as the filter looks at names. Mixed case checks the matching; e.E02,
    // notes.txt and raw are the ones the image filter must hide.
    for (const char* name : {"a.img", "B.DSK", "c.Bin", "d.dat", "e.E01", "e.E02", "f.ex01", "g.VHD", "h.vhdx", "i.vmdk",
                             "j.qcow2", "notes.txt", "raw"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TdlgOpenImage dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Open Image file"));
    QCOMPARE(dialog.nameFilters(),
             QStringList({QStringLiteral("Image file (*.img; *.dsk; *.dat; *.bin; *.E01; *.Ex01; *.vhd; *.vhdx; *.vmdk; "
                                         "*.qcow2)"),
                          QStringLiteral("All Files (*.*)")}));
    dialog.setDirectory(folder.path());
    dialog.show();
    // The model is a child of Qt's own file dialog; a native dialog would not have one, and the
    // check below would fail.
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);
    const auto shown = [&] {
        QStringList names;
        const QModelIndex parent = model->index(folder.path());
        for (int r = 0; r < model->rowCount(parent); ++r)
            names << model->index(r, 0, parent).data().toString();
        // The model's order is not relied on. This sort is case-sensitive, so capitals come first:
        // B.DSK stands before a.img in the expected list too.
        names.sort();
        return names;
    };
    // The image extensions in any case (an E01's further segments are opened through the first);
    // then, chosen by the user, every file.
    const QStringList images = {"B.DSK", "a.img", "c.Bin", "d.dat", "e.E01", "f.ex01", "g.VHD", "h.vhdx", "i.vmdk", "j.qcow2"};
    // QFileSystemModel reads folders in the background, so the listing is polled until it matches
    // or the time runs out.
    QTRY_COMPARE(shown(), images);
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types != nullptr);
    // A key press counts as the user's choice and makes the box send activated, which the dialog
    // filters on; setting the index from code would change the text without that signal.
    QTest::keyClick(types, Qt::Key_Down);
    QCOMPARE(types->currentText(), QStringLiteral("All Files (*.*)"));
    QStringList everything = images + QStringList({"e.E02", "notes.txt", "raw"});
    everything.sort();
    QTRY_COMPARE(shown(), everything);

    // Chosen through the window's command, a file is opened and scanned.
    const QString image = folder.filePath(QStringLiteral("disk.img"));
    // Made only after the listings were compared, since disk.img would have been an extra name in
    // both.
    if (!MakeImage(dir_->path(), QStringLiteral("chosen.txt"), image))
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(FakeDrives);
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    // Queued before the command is triggered, because the dialog is modal: trigger() does not
    // return until it closes, and this runs inside the dialog's own event loop.
    QTimer::singleShot(0, &window, [image] {
        if (auto* open = qobject_cast<TdlgOpenImage*>(QApplication::activeModalWidget())) {
            open->selectFile(image);
            // QFileDialog makes accept() protected, so it is called through the public QDialog
            // slot, which still reaches the override.
            QMetaObject::invokeMethod(open, &QDialog::accept);
        }
    });
    window.actOpenDiksImage->trigger();
    // wait() sees only signals sent after it is called, so a scan that has already ended is
    // recognised by the count first.
    QVERIFY(ended.count() > 0 || ended.wait(60000));
    QCOMPARE(window.CmbBxDrives->currentText(), QStringLiteral("Image file: \"%1\"").arg(image));
    QVERIFY(ListNames(window).contains(QStringLiteral("chosen.txt")));
}

void OpenImageTest::anotherImageReplacesTheEntry()
{
    const QString disk1 = dir_->filePath(QStringLiteral("disk1.dsk"));
    const QString disk2 = dir_->filePath(QStringLiteral("disk2.img"));
    const QString tail = dir_->filePath(QStringLiteral("tail.bin"));
    if (!MakeImage(dir_->path(), QStringLiteral("one.txt"), disk1) ||
        !MakeImage(dir_->path(), QStringLiteral("two.txt"), disk2) ||
        !MakeImage(dir_->path(), QStringLiteral("tail.txt"), tail))
        QSKIP("mkfs.fat and mtools are needed");
    {
        // An image whose size is no multiple of 512 bytes.
        QFile file(tail);
        QVERIFY(file.open(QIODevice::Append));
        // The image is whole 512-byte sectors, so the added 300 bytes leave a last sector that is
        // only partly there. The end of the block closes the file, which writes the data out
        // before the window reads it.
        file.write(QByteArray(300, '\x5a'));
    }
    const QString zeros = dir_->filePath(QStringLiteral("zeros.img"));
    {
        QFile file(zeros);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, '\0'));
    }

    // An evidence file of disk2, read through libewf, where ewfacquire is at hand.
    const QString evidence = dir_->filePath(QStringLiteral("evidence.E01"));
    const QString ewfacquire = Tool(QStringLiteral("ewfacquire"));
    // The target is given without its extension because ewfacquire adds .E01 itself. If this
    // fails, the evidence file is left out of the list and the other images are still tested.
    const bool haveEvidence =
        !ewfacquire.isEmpty() && Run(ewfacquire, {"-u", "-q", "-t", dir_->filePath(QStringLiteral("evidence")), disk2});

    TFrmMain window(FakeDrives);
    // The current directory belongs to the whole process, so it is kept here and put back after
    // the loop.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir_->path()); // names given relative to it are listed in full
    // One image to open: the name passed in, the absolute path expected in the caption, and a file
    // its scan must find.
    struct Opened {
        QString given;
        QString full;
        QString listed;
    };
    std::vector<Opened> opened = {
        {QStringLiteral("disk1.dsk"), disk1, QStringLiteral("one.txt")},
        {QStringLiteral("disk2.img"), disk2, QStringLiteral("two.txt")},
    };
    if (haveEvidence)
        opened.push_back({QStringLiteral("evidence.E01"), evidence, QStringLiteral("two.txt")});
    // Opened last, so this is the entry and the scan result that the refused image further down
    // must leave alone.
    opened.push_back({tail, tail, QStringLiteral("tail.txt")});
    for (const auto& o : opened) {
        // A new spy for each round starts at zero, so the end of the previous scan cannot be taken
        // for this one's.
        QSignalSpy ended(&window, &TFrmMain::ScanEnded);
        QVERIFY(window.OpenImage(o.given));
        QCOMPARE(Captions(window), QStringList({"DATA (sda1) : NTFS", "Local Disk (sda2) : FAT32",
                                                QStringLiteral("Image file: \"%1\"").arg(o.full)}));
        QCOMPARE(window.CmbBxDrives->currentIndex(), 2);
        QCOMPARE(window.CmbBxDrives->itemData(2).toInt(), kImageImageFile);
        QVERIFY(ended.count() > 0 || ended.wait(60000));
        QCOMPARE(window.ScannedDriveIndex(), 2);
        QVERIFY2(ListNames(window).contains(o.listed), qPrintable(ListNames(window).join(u',')));
    }
    QDir::setCurrent(previous);

    // A file that holds no volume and no partition table is refused; the list stays as it was,
    // and so do the results.
    window.CmbBxDrives->setCurrentIndex(0);
    QString shown;
    // Set up before the call, as the message box is modal and OpenImage would not return to a
    // later answer.
    AnswerNextMessageBox(QMessageBox::Ok, &shown);
    QVERIFY(!window.OpenImage(zeros));
    QCOMPARE(shown, QStringLiteral("Quendel|No FAT, NTFS or exFAT file system was recognised at the start of the image \"%1\".")
                        .arg(zeros));
    QCOMPARE(window.CmbBxDrives->count(), 3);
    QCOMPARE(window.CmbBxDrives->itemText(2), QStringLiteral("Image file: \"%1\"").arg(tail));
    QCOMPARE(window.CmbBxDrives->currentIndex(), 0);
    QCOMPARE(window.ScannedDriveIndex(), 2);
    window.CmbBxDrives->setCurrentIndex(2);
    // No scan is waited for: going back to the entry must bring the kept results up at once.
    QVERIFY(ListNames(window).contains(QStringLiteral("tail.txt")));
}

void OpenImageTest::partitionedImageListsItsPartitions()
{
    const QString sfdisk = Tool(QStringLiteral("sfdisk"));
    const QString mkfs = Tool(QStringLiteral("mkfs.fat"));
    const QString plain = dir_->filePath(QStringLiteral("plain.img"));
    if (sfdisk.isEmpty() || mkfs.isEmpty() || !MakeImage(dir_->path(), QStringLiteral("plain.txt"), plain))
        QSKIP("sfdisk, mkfs.fat and mtools are needed");
    // Partition 1 unformatted, 2 a FAT16 holding part.txt, 5 (a logical one) a FAT12.
    const QString disk = dir_->filePath(QStringLiteral("disk.img"));
    {
        QFile file(disk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 40 MiB are 81920 sectors; the last partition ends at 45056 + 20480 = 65536, so the table
        // fits.
        QVERIFY(file.resize(40 << 20));
    }
    // Starts and sizes are in 512-byte sectors. The third entry is an extended partition, 45056 to
    // 65535, that encloses the logical one at 47104. Logical partitions are numbered from 5, so
    // the expected captions go from 2 to 5 and omit the container.
    QVERIFY(Run(sfdisk, {QStringLiteral("-q"), disk}, "label: dos\nstart=2048, size=2048, type=83\n"
                                                        "start=4096, size=40960, type=6\n"
                                                        "start=45056, size=20480, type=5\n"
                                                        "start=47104, size=4096, type=1\n"));
    // The units differ: --offset counts sectors, while the last number counts blocks of 1024
    // bytes. 20480 blocks are the 40960 sectors of partition 2, and 2048 blocks are the 4096
    // sectors of partition 5.
    QVERIFY(Run(mkfs, {"-F", "16", "--offset", "4096", disk, "20480"}));
    QVERIFY(Run(mkfs, {"-F", "12", "--offset", "47104", disk, "2048"}));
    QFile part(dir_->filePath(QStringLiteral("part.txt")));
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.write("inside the second partition\n");
    // Closed before mcopy runs, because another process would not see data still in the buffer.
    part.close();
    // mtools takes the offset after @@ in bytes, so sector 4096 becomes 2097152.
    QVERIFY(Run(QStringLiteral("mcopy"), {"-i", disk + QStringLiteral("@@%1").arg(4096 * 512), part.fileName(), "::/"}));

    TFrmMain window(FakeDrives);
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    QVERIFY(window.OpenImage(disk));
    const QString caption = QStringLiteral("Image file: \"%1\" partition ").arg(disk);
    // The sizes follow from the table: 2048 sectors are 1024 kb, 40960 are 20 Mb and 4096 are 2
    // Mb. The unformatted partition is listed without a file system name.
    QCOMPARE(Captions(window), QStringList({"DATA (sda1) : NTFS", "Local Disk (sda2) : FAT32",
                                            caption + QStringLiteral("1 (1024.00 kb)"),
                                            caption + QStringLiteral("2 (FAT16, 20.00 Mb)"),
                                            caption + QStringLiteral("5 (FAT12, 2.00 Mb)")}));
    for (int i = 2; i < 5; ++i)
        QCOMPARE(window.CmbBxDrives->itemData(i).toInt(), kImageImageFile);
    // The first partition with a FAT or NTFS volume is scanned, where it begins.
    QCOMPARE(window.CmbBxDrives->currentIndex(), 3);
    QVERIFY(ended.count() > 0 || ended.wait(60000));
    QCOMPARE(window.ScannedDriveIndex(), 3);
    QCOMPARE(ListNames(window), QStringList({"part.txt"}));

    // The partitions count as one image: the next image replaces them all.
    QVERIFY(window.OpenImage(plain));
    QCOMPARE(Captions(window), QStringList({"DATA (sda1) : NTFS", "Local Disk (sda2) : FAT32",
                                            QStringLiteral("Image file: \"%1\"").arg(plain)}));
    // The spy has been counting since the first image, so the second scan has ended once the count
    // is above 1, and the third once it is above 2.
    QVERIFY(ended.count() > 1 || ended.wait(60000));
    QCOMPARE(window.ScannedDriveIndex(), 2);
    QVERIFY(ListNames(window).contains(QStringLiteral("plain.txt")));

    // The same disk as a qcow2 lists the same partitions, and its scan reads the same volume.
    const QString qemu = Tool(QStringLiteral("qemu-img"));
    const QString qcow = dir_->filePath(QStringLiteral("disk.qcow2"));
    // Returns rather than skips, so the test still counts as passed for the raw image when
    // qemu-img is missing.
    if (qemu.isEmpty() || !Run(qemu, {"convert", "-f", "raw", "-O", "qcow2", disk, qcow}))
        return;
    QVERIFY(window.OpenImage(qcow));
    const QString qcowCaption = QStringLiteral("Image file: \"%1\" partition ").arg(qcow);
    // The sizes must be those inside the virtual disk, not anything derived from the smaller qcow2
    // file.
    QCOMPARE(Captions(window), QStringList({"DATA (sda1) : NTFS", "Local Disk (sda2) : FAT32",
                                            qcowCaption + QStringLiteral("1 (1024.00 kb)"),
                                            qcowCaption + QStringLiteral("2 (FAT16, 20.00 Mb)"),
                                            qcowCaption + QStringLiteral("5 (FAT12, 2.00 Mb)")}));
    QVERIFY(ended.count() > 2 || ended.wait(60000));
    QCOMPARE(window.ScannedDriveIndex(), 3);
    QCOMPARE(ListNames(window), QStringList({"part.txt"}));
}

void OpenImageTest::imageHandedOverOrDropped_data()
{
    // Each row is a full run of the test below with a fresh directory; both must end in the same
    // state of the first window.
    QTest::addColumn<bool>("dropped");
    QTest::newRow("a later start with the image") << false;
    QTest::newRow("dropped on the window") << true;
}

void OpenImageTest::imageHandedOverOrDropped()
{
    QFETCH(bool, dropped);
    // A path with a line break: the request carries any name whole.
    const QString image = dir_->filePath(QStringLiteral("handed\nover.img"));
    if (!MakeImage(dir_->path(), QStringLiteral("handed.txt"), image))
        QSKIP("mkfs.fat and mtools are needed");
    // Has to exist before the second window and stay alive to the end, as it is the one that
    // receives the image in both rows.
    TFrmMain first(FakeDrives);
    first.show();
    QSignalSpy ended(&first, &TFrmMain::ScanEnded);
    if (dropped) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(image)});
        // Both events are sent by hand in the order of a real drag. Qt creates them as not
        // accepted, so isAccepted() shows that the window took them. They keep only a pointer to
        // the data, which therefore has to outlive them.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&first, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&first, &drop);
        QVERIFY(drop.isAccepted());
    } else {
        // A second window in the same process plays the later start. It must give up during
        // construction and stay hidden, and it is gone before the wait below, so the scan can only
        // be the first window's.
        TFrmMain second(FakeDrives, nullptr, image);
        QVERIFY(second.Abandoned());
        QVERIFY(!second.isVisible());
    }
    QVERIFY(ended.count() > 0 || ended.wait(60000));
    QCOMPARE(first.CmbBxDrives->currentText(), QStringLiteral("Image file: \"%1\"").arg(image));
    QVERIFY(ListNames(first).contains(QStringLiteral("handed.txt")));
}

} // namespace quendel::gui::test
