/*
 * Takes the search for lost partitions from its smallest widget to the finished scan. The
 * two-thumb track bar and the edits of the dialog set a range in GB, which the dialog turns into
 * sectors; the search window reads those sectors and hands its finds to a callback, through which
 * the main window adds them to its drive list, where they can be scanned. Real volumes are made
 * with mkfs.fat, mtools, mkntfs and ntfscp, and the tests that need them are skipped when no disk
 * could be built. Several tests change the default locale, so init() and cleanup() both put it
 * back.
 */
#include "lost_partitions_test.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <set>
#include <tuple>
#include <utility>

#include "core/support/failing_source.h"
#include "dialogs/lost_partitions_dialog.h"
#include "dialogs/search_lost_dialog.h"
#include "disk/sector_source.h"
#include "main_window.h"
#include "test_support.h"
#include "widgets/double_track_bar.h"

namespace quendel::gui::test {

namespace {

constexpr std::uint64_t kFat16Sector = 63;
// The volumes must not overlap. The FAT16 takes 40960 sectors from 63 on and ends at 41022; the
// NTFS takes 32768 from 100000 on and ends at 132767, inside the disk's 163840 sectors.
constexpr std::uint64_t kNtfsSector = 100000;
constexpr qint64 kNtfsBytes = 16 << 20;
constexpr qint64 kDiskBytes = 80 << 20;

// A disk of 500 GB as drives report it (976,773,168 sectors): 465.76 GB of 2^30 bytes.
constexpr std::uint64_t k500GB = 500107862016ULL;
// 74.53 GB.
constexpr std::uint64_t k80GB = 80026361856ULL;

// The sbin folders are searched first because they are often not on an ordinary user's PATH; after
// them the PATH is tried. The result is empty when the tool is in neither.
QString Tool(const QString& name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty()
               ? QStandardPaths::findExecutable(name)
               : QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

bool Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started, runs longer than two minutes, crashes or returns a code
    // other than 0 counts as failure.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file of the size that reads as zeros, without taking the room.
bool SparseFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(bytes);
}

// The loader owns the list and returns a copy at each call, so it can be called again and again
// with the same result.
SearchDiskLoader Disks(std::vector<SearchDisk> disks)
{
    return [disks = std::move(disks)] { return disks; };
}

std::vector<SearchDisk> TwoDisks()
{
    return {{"sda", "/dev/sda", k80GB, "Disk sda (74.53 Gb)"}, {"sdb", "/dev/sdb", k500GB, "Disk 1 (465.76 Gb)"}};
}

// Delivers the event directly and synchronously, so the widget needs neither to be shown nor the
// real pointer. button is the one that caused the event, buttons those held afterwards; that is
// why a move passes NoButton for the first.
void Send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Presses the left button at from, moves to to with it held, and lets go there.
void Drag(QWidget* target, QPoint from, QPoint to)
{
    Send(target, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Send(target, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    Send(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Runs call once the next modal window of type W is up.
template <typename W>
void WhenModal(std::function<void(W&)> call)
{
    // Has to be set up before the call that opens the window, since that call blocks. The timer
    // polls in the window's own event loop and ignores modal windows of other types.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, call] {
        if (auto* window = qobject_cast<W*>(QApplication::activeModalWidget())) {
            // Stopped before call runs, because call may start an event loop of its own in which
            // the timer would fire again. deleteLater keeps the timer, and this lambda with it,
            // alive until control is back in an event loop.
            timer->stop();
            timer->deleteLater();
            call(*window);
        }
    });
    timer->start();
}

// True means that the scan ended, not that it succeeded; callers that need more look at
// LastReport().
bool ScanItem(TFrmMain& window, int index)
{
    // The spy is connected before the trigger, as a scan may end inside trigger(). For the same
    // reason the count is looked at first: wait() would wait for a further signal.
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    window.CmbBxDrives->setCurrentIndex(index);
    window.actAnalyze->trigger();
    return ended.count() > 0 || ended.wait(60000);
}

// Collects the names from the whole tree without their folders, so a name that occurs in two
// folders counts once.
std::set<std::string> FileNames(const ResultsModel& results)
{
    std::set<std::string> names;
    results.ForEachNode([&](FolderHandle node) {
        for (FileHandle file = results.FirstFile(node); file != kNoFile; file = results.NextFile(file))
            names.emplace(results.FileName(file));
    });
    return names;
}

// The found-partition items of the drive list: start sector, file system and the sector of a
// backup boot sector (0 for none), in list order.
using FoundItem = std::tuple<std::uint64_t, std::string, std::uint64_t>;
// The index in the combo box serves as the index in Drives(), so both must keep the same order. An
// entry whose icon and tag disagree is left out and shows as a difference from the expected list.
std::vector<FoundItem> FoundItems(const TFrmMain& window)
{
    std::vector<FoundItem> found;
    for (int i = 0; i < window.CmbBxDrives->count(); ++i)
        if (window.CmbBxDrives->itemData(i).toInt() == kImageFoundPartition) {
            const TLogicalDisk& disk = window.Drives()[static_cast<std::size_t>(i)];
            if (disk.Tag == kTagFoundPartition)
                found.emplace_back(disk.StartSector, disk.FileSystem, disk.BootCopySector);
        }
    return found;
}

QStringList Captions(const QComboBox& list)
{
    QStringList captions;
    for (int i = 0; i < list.count(); ++i)
        captions << list.itemText(i);
    return captions;
}

QStringList Lines(const QListWidget& list)
{
    QStringList lines;
    for (int i = 0; i < list.count(); ++i)
        lines << list.item(i)->text();
    return lines;
}

} // namespace

void LostPartitionsTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    UseFreshEnvironment(*dir_);
    // The expected texts are written with a decimal point, so the locale of the machine must not
    // decide the separator.
    QLocale::setDefault(QLocale::c());
}

// Runs after a failed test too, so a German locale set by one test does not reach the next.
void LostPartitionsTest::cleanup() { QLocale::setDefault(QLocale::c()); }

// Builds the disk once and hands out the same path afterwards, so tests must only read it. It lies
// in shared_ and not in dir_, which init() replaces before each test. The result is empty if a
// tool is missing or a step fails.
QString LostPartitionsTest::FixtureDisk()
{
    if (!disk_.isEmpty())
        return disk_;
    const QString mkfsFat = Tool(QStringLiteral("mkfs.fat"));
    const QString mkntfs = Tool(QStringLiteral("mkntfs"));
    const QString ntfscp = Tool(QStringLiteral("ntfscp"));
    const QString mcopy = Tool(QStringLiteral("mcopy"));
    if (mkfsFat.isEmpty() || mkntfs.isEmpty() || ntfscp.isEmpty() || mcopy.isEmpty())
        return {};
    const QDir folder(shared_.path());
    const QString disk = folder.filePath(QStringLiteral("disk.img"));
    const QString ntfs = folder.filePath(QStringLiteral("ntfs.img"));
    const QString keep = folder.filePath(QStringLiteral("KEEP.TXT"));
    const QString hello = folder.filePath(QStringLiteral("hello.txt"));
    if (!SparseFile(disk, kDiskBytes) || !SparseFile(ntfs, kNtfsBytes) || !WriteFile(keep, "kept\n") ||
        !WriteFile(hello, "hello\n"))
        return {};
    // The FAT16 straight onto the disk; the NTFS in a file of its own, copied in.
    if (!Run(mkfsFat, {"-F", "16", "-S", "512", "--offset", QString::number(kFat16Sector), "-n", "LOST16", disk, "20480"}) ||
        !Run(mcopy, {"-i", QStringLiteral("%1@@%2").arg(disk).arg(kFat16Sector * 512), keep, "::/"}) ||
        !Run(mkntfs, {"-F", "-Q", "-q", "-L", "LOSTNTFS", ntfs}) || !Run(ntfscp, {"-f", ntfs, hello, "hello.txt"}))
        return {};
    QFile from(ntfs);
    QFile to(disk);
    // ReadWrite keeps what the disk already holds; WriteOnly alone would truncate it and lose the
    // FAT16. The NTFS goes to byte 100000 * 512 = 51200000.
    if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::ReadWrite) || !to.seek(kNtfsSector * 512) ||
        to.write(from.readAll()) != kNtfsBytes)
        return {};
    // Remembered only after the last step, so a disk left half built is never handed out; the next
    // call starts over.
    disk_ = disk;
    return disk_;
}

void LostPartitionsTest::trackBarGeometry_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<int>("thumb");
    QTest::addColumn<int>("leftX");
    QTest::addColumn<int>("rightX");
    // t = height / 3 + 2, s = width - 2t, a = Round(left / max * s), b = width - Round((1 - right / max) * s + t).
    QTest::newRow("whole range") << QSize(160, 21) << 100.0 << 0.0 << 100.0 << 9 << 0 << 151;
    // Here t = 21 / 3 + 2 = 9 and s = 160 - 18 = 142. The left thumb is at Round(0.3 * 142) =
    // Round(42.6) = 43, the right one at 160 - Round(0.4 * 142 + 9) = 160 - 66 = 94.
    QTest::newRow("inner range") << QSize(160, 21) << 100.0 << 30.0 << 60.0 << 9 << 43 << 94;
    // Both values are the same, yet the thumbs do not cover each other: the left one takes 71 to
    // 79 and the right one starts at 80. The span s leaves out both thumb widths for this.
    QTest::newRow("equal values side by side") << QSize(160, 21) << 100.0 << 50.0 << 50.0 << 9 << 71 << 80;
    QTest::newRow("taller and wider") << QSize(200, 30) << 465.76 << 100.0 << 200.0 << 12 << 38 << 88;
    // With a max of 0 the quotient left / max has no value, so the bar must place its thumbs
    // without it, at the two ends nearest to 0.
    QTest::newRow("track of no length") << QSize(160, 21) << 0.0 << 0.0 << 0.0 << 9 << 0 << 9;
}

void LostPartitionsTest::trackBarGeometry()
{
    QFETCH(QSize, size);
    QFETCH(double, max);
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(int, thumb);
    QFETCH(int, leftX);
    QFETCH(int, rightX);
    TDoubleTrackBar bar;
    QCOMPARE(bar.size(), QSize(160, 21));
    bar.resize(size);
    // Goes first because a new maximum resets the range to 0..max and would undo values set before
    // it.
    bar.SetMaxValue(max);
    bar.SetRightValue(right);
    bar.SetLeftValue(left);
    QCOMPARE(bar.ThumbWidth(), thumb);
    QCOMPARE(bar.LeftThumb(), QRect(leftX, 0, thumb, size.height()));
    QCOMPARE(bar.RightThumb(), QRect(rightX, 0, thumb, size.height()));
}

// A thumb is held back by the other one and does not push it along, so left <= right holds after
// each setter. The signalled column stands for ChangeValue, which is expected only when a value
// setter really changes something.
void LostPartitionsTest::trackBarSetters_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<double>("max");
    QTest::addColumn<bool>("signalled");
    // From max 100, left 20, right 60.
    QTest::newRow("left inside") << "left" << 30.0 << 30.0 << 60.0 << 100.0 << true;
    QTest::newRow("left past the right stops there") << "left" << 70.0 << 60.0 << 60.0 << 100.0 << true;
    // 150 is past the maximum of 100 as well, but the right thumb at 60 is the nearer limit.
    QTest::newRow("left past the end") << "left" << 150.0 << 60.0 << 60.0 << 100.0 << true;
    QTest::newRow("left below 0") << "left" << -5.0 << 0.0 << 60.0 << 100.0 << true;
    QTest::newRow("left unchanged") << "left" << 20.0 << 20.0 << 60.0 << 100.0 << false;
    QTest::newRow("right below the left stops there") << "right" << 10.0 << 20.0 << 20.0 << 100.0 << true;
    QTest::newRow("right past the end") << "right" << 150.0 << 20.0 << 100.0 << 100.0 << true;
    QTest::newRow("right below 0") << "right" << -1.0 << 20.0 << 20.0 << 100.0 << true;
    // The old right value of 60 would lie outside the new maximum, so the range becomes 0..50. No
    // ChangeValue tells of it, so whoever sets the maximum must refresh what depends on the
    // values.
    QTest::newRow("max resets the range silently") << "max" << 50.0 << 0.0 << 50.0 << 50.0 << false;
    QTest::newRow("negative max ignored") << "max" << -1.0 << 20.0 << 60.0 << 100.0 << false;
}

void LostPartitionsTest::trackBarSetters()
{
    QFETCH(QString, setter);
    QFETCH(double, value);
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(double, max);
    QFETCH(bool, signalled);
    TDoubleTrackBar bar;
    QCOMPARE(bar.LeftValue(), 0.0);
    QCOMPARE(bar.RightValue(), 100.0);
    QCOMPARE(bar.MaxValue(), 100.0);
    bar.SetLeftValue(20);
    bar.SetRightValue(60);
    // The spies are connected after the starting values are set, so the signals of that setup are
    // not counted.
    QSignalSpy changed(&bar, &TDoubleTrackBar::ChangeValue);
    QSignalSpy moved(&bar, &TDoubleTrackBar::PosValue);
    if (setter == QLatin1String("left"))
        bar.SetLeftValue(value);
    else if (setter == QLatin1String("right"))
        bar.SetRightValue(value);
    else
        bar.SetMaxValue(value);
    QCOMPARE(bar.LeftValue(), left);
    QCOMPARE(bar.RightValue(), right);
    QCOMPARE(bar.MaxValue(), max);
    // Checks only whether there was a signal, not how many.
    QCOMPARE(changed.count() > 0, signalled);
    QCOMPARE(moved.count(), 0); // only the user moves thumbs
}

void LostPartitionsTest::trackBarDragging()
{
    TDoubleTrackBar bar; // 160 x 21: thumbs 9 wide, span 142
    bar.SetRightValue(60);
    QSignalSpy moved(&bar, &TDoubleTrackBar::PosValue);

    // Grabbed 4 pixels into the left thumb, moved 71 pixels: half the span.
    Send(&bar, QEvent::MouseButtonPress, {4, 10}, Qt::LeftButton, Qt::LeftButton);
    // The bar remembers where in the thumb it was grabbed: 75 - 4 puts the thumb's left edge at
    // 71, and 71 / 142 * 100 = 50.
    Send(&bar, QEvent::MouseMove, {75, 10}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(bar.LeftValue(), 50.0);
    QCOMPARE(moved.count(), 1);
    // Past the right thumb it stops at the right thumb's value.
    Send(&bar, QEvent::MouseMove, {140, 10}, Qt::NoButton, Qt::LeftButton);
    // Without the limit the move would give (140 - 4) / 142 * 100, about 95.8.
    QCOMPARE(bar.LeftValue(), 60.0);
    QCOMPARE(bar.RightValue(), 60.0);
    Send(&bar, QEvent::MouseButtonRelease, {140, 10}, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(bar.FocusedThumb(), TDoubleTrackBar::Thumb::Left);

    // After the release a move drags nothing; the cursor shows where a thumb can be taken.
    const QRect right = bar.RightThumb();
    // Both values are 60 now, so the thumbs cover 85 to 93 and 94 to 102. Position 20 is bare
    // track, where no cursor may be set.
    Send(&bar, QEvent::MouseMove, {20, 10}, Qt::NoButton, Qt::NoButton);
    QCOMPARE(bar.LeftValue(), 60.0);
    QVERIFY(!bar.testAttribute(Qt::WA_SetCursor));
    Send(&bar, QEvent::MouseMove, right.center(), Qt::NoButton, Qt::NoButton);
    QVERIFY(bar.testAttribute(Qt::WA_SetCursor));
    QCOMPARE(bar.cursor().shape(), Qt::SizeHorCursor);

    // A press beside the thumbs does nothing.
    moved.clear();
    Drag(&bar, {20, 10}, {60, 10});
    QCOMPARE(bar.LeftValue(), 60.0);
    QCOMPARE(moved.count(), 0);

    // The right thumb, grabbed 4 pixels in, to the end of the track; it is now the focused one.
    Drag(&bar, {right.left() + 4, 10}, {4 + 9 + 142, 10});
    // The drag ended at 155; less the 4 pixels of the grab, the thumb's left edge is at 151 = 9 +
    // 142, the last place it can take. This also shows that with both thumbs at 60 the right one
    // can still be grabbed.
    QCOMPARE(bar.RightValue(), 100.0);
    QCOMPARE(bar.LeftValue(), 60.0);
    QCOMPARE(bar.FocusedThumb(), TDoubleTrackBar::Thumb::Right);
}

// Steps are parts of the maximum, not fixed amounts: with 200, an arrow key moves by 2 and a page
// key by 20. The limits are those of dragging, so End on the left thumb stops at 150 and Home on
// the right one at 50.
void LostPartitionsTest::trackBarKeys_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    // From max 200, left 50, right 150, the left thumb chosen.
    QTest::newRow("right arrow: 1%") << QList<int>{Qt::Key_Right} << 52.0 << 150.0;
    QTest::newRow("left arrow") << QList<int>{Qt::Key_Left} << 48.0 << 150.0;
    QTest::newRow("page up: 10%") << QList<int>{Qt::Key_PageUp} << 70.0 << 150.0;
    QTest::newRow("page down") << QList<int>{Qt::Key_PageDown} << 30.0 << 150.0;
    QTest::newRow("home") << QList<int>{Qt::Key_Home} << 0.0 << 150.0;
    QTest::newRow("end stops at the right thumb") << QList<int>{Qt::Key_End} << 150.0 << 150.0;
    // Tab first changes the thumb inside the bar, so the arrow after it moves the right thumb from
    // 150 to 148 and leaves the left one alone.
    QTest::newRow("tab chooses the right thumb") << QList<int>{Qt::Key_Tab, Qt::Key_Left} << 50.0 << 148.0;
    QTest::newRow("end of the right thumb") << QList<int>{Qt::Key_Tab, Qt::Key_End} << 50.0 << 200.0;
    QTest::newRow("home stops at the left thumb") << QList<int>{Qt::Key_Tab, Qt::Key_Home} << 50.0 << 50.0;
    QTest::newRow("shift+tab goes back") << QList<int>{Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Right} << 52.0 << 150.0;
}

void LostPartitionsTest::trackBarKeys()
{
    QFETCH(QList<int>, keys);
    QFETCH(double, left);
    QFETCH(double, right);
    TDoubleTrackBar bar;
    QCOMPARE(bar.focusPolicy(), Qt::StrongFocus);
    QVERIFY(!bar.accessibleName().isEmpty());
    // The maximum comes first, since setting it resets both values.
    bar.SetMaxValue(200);
    bar.SetRightValue(150);
    bar.SetLeftValue(50);
    QSignalSpy moved(&bar, &TDoubleTrackBar::PosValue);
    int moves = 0;
    for (const int key : keys) {
        QTest::keyClick(&bar, static_cast<Qt::Key>(key));
        // Tab and Shift+Tab only choose a thumb, so they must not add a PosValue signal.
        moves += key == Qt::Key_Tab || key == Qt::Key_Backtab ? 0 : 1;
    }
    QCOMPARE(bar.LeftValue(), left);
    QCOMPARE(bar.RightValue(), right);
    // A key moves a thumb as a drag does.
    QCOMPARE(moved.count(), moves);
}

// Values travel both ways between bar and edits: a drag writes rounded numbers into the edits, and
// the edits then set the bar to what they show. The bar's value therefore has two decimals after a
// drag, while its maximum keeps the exact size.
void LostPartitionsTest::dialogDiskChoiceAndDraggedValue()
{
    // The edits write and read numbers with the locale's decimal separator.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::vector<SearchDisk> disks = TwoDisks();
    // 123.456 GB: a track of 100 pixels makes every pixel 1.23456 GB.
    disks.push_back({"sdc", "/dev/sdc", 132559300854ULL, "Disk sdc (123.46 Gb)"});
    TfrmLostPart dialog(Disks(disks));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Find Lost Partitions"));
    QCOMPARE(dialog.lblSelect->text(), QStringLiteral("Select disk:"));
    QCOMPARE(dialog.chkRemove->text(), QStringLiteral("Remove previously found partitions from the list"));
    QVERIFY(!dialog.chkRemove->isChecked());
    QCOMPARE(dialog.cmbDisk->currentIndex(), 0);
    QCOMPARE(dialog.lblMax->text(), QStringLiteral("74,53 GB"));
    QCOMPARE(dialog.edtStartSize->text(), QStringLiteral("0,00"));
    QCOMPARE(dialog.edtSize->text(), QStringLiteral("74,53"));
    QVERIFY(dialog.btnOK->isEnabled());

    dialog.cmbDisk->setCurrentIndex(1);
    QCOMPARE(dialog.cmbDisk->currentText(), QStringLiteral("Disk 1 (465.76 Gb)"));
    // The exact size, about 465.763, not the rounded one of the label. The right value below is
    // 465.76, so the maximum and the right thumb differ slightly even when the whole disk is
    // chosen.
    QCOMPARE(dialog.DoubleTrackBar->MaxValue(), static_cast<double>(k500GB) / (1 << 30));
    QCOMPARE(dialog.lblMax->text(), QStringLiteral("465,76 GB"));
    QCOMPARE(dialog.DoubleTrackBar->LeftValue(), 0.0);
    // After the refresh the bar holds what the edits show.
    QCOMPARE(dialog.DoubleTrackBar->RightValue(), 465.76);
    QCOMPARE(dialog.edtSize->text(), QStringLiteral("465,76"));

    dialog.cmbDisk->setCurrentIndex(2);
    dialog.DoubleTrackBar->setFixedSize(118, 21); // span 100
    // The left thumb grabbed 2 pixels in and moved by 10 pixels: 12.3456 GB.
    Drag(dialog.DoubleTrackBar, {2, 10}, {12, 10});
    // 10 of 100 pixels are a tenth of 123.456, 12.3456, which the edit rounds to 12.35; the bar
    // then takes over the rounded number.
    QCOMPARE(dialog.edtStartSize->text(), QStringLiteral("12,35"));
    QCOMPARE(dialog.DoubleTrackBar->LeftValue(), 12.35);
    // The size is the distance between the thumbs, not the position of the right one: about 123.46
    // - 12.35 = 111.11.
    QCOMPARE(dialog.edtSize->text(), QStringLiteral("111,11"));
}

// A key is judged by the text it would produce, and a refused key leaves the edit as it was. With
// the start at 70, sizes up to 4.53 fit.
void LostPartitionsTest::keystrokeFilter_data()
{
    QTest::addColumn<bool>("german");
    QTest::addColumn<bool>("sizeField");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("after");
    // "Start from:" 70 on a disk of 74.53 GB.
    QTest::newRow("5 + 70 > 74.53: swallowed") << false << true << "" << 0 << int(Qt::Key_5) << "";
    QTest::newRow("4 + 70 <= 74.53: accepted") << false << true << "" << 0 << int(Qt::Key_4) << "4";
    QTest::newRow("the digit goes in at the caret") << false << true << "4" << 0 << int(Qt::Key_9) << "4";
    QTest::newRow("first separator") << false << true << "4" << 1 << int(Qt::Key_Period) << "4.";
    QTest::newRow("second separator") << false << true << "4.5" << 3 << int(Qt::Key_Period) << "4.5";
    QTest::newRow("letter") << false << true << "4" << 1 << int(Qt::Key_A) << "4";
    QTest::newRow("minus") << false << true << "4" << 0 << int(Qt::Key_Minus) << "4";
    // Backspace is no digit or separator but has to pass the filter, or a typed number could not
    // be corrected.
    QTest::newRow("backspace") << false << true << "4.5" << 3 << int(Qt::Key_Backspace) << "4.";
    // A start is measured against the disk's size: 75 is more than 74.53, while 74 in the next row
    // still fits.
    QTest::newRow("start: 75 > 74.53") << false << false << "7" << 1 << int(Qt::Key_5) << "7";
    QTest::newRow("start: 74 accepted") << false << false << "7" << 1 << int(Qt::Key_4) << "74";
    QTest::newRow("comma is the German separator") << true << true << "4" << 1 << int(Qt::Key_Comma) << "4,";
    QTest::newRow("period is not") << true << true << "4" << 1 << int(Qt::Key_Period) << "4";
}

void LostPartitionsTest::keystrokeFilter()
{
    QFETCH(bool, german);
    QFETCH(bool, sizeField);
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(int, key);
    QFETCH(QString, after);
    if (german)
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TfrmLostPart dialog(Disks({{"sda", "/dev/sda", k80GB, "Disk sda (74.53 Gb)"}}));
    // Leaves 74.53 - 70 = 4.53 GB for the size. The check after it shows that text set from code
    // reaches the bar as typed text does.
    dialog.edtStartSize->setText(QStringLiteral("70"));
    QCOMPARE(dialog.DoubleTrackBar->LeftValue(), 70.0);
    QLineEdit* edit = sizeField ? dialog.edtSize : dialog.edtStartSize;
    edit->setText(before);
    edit->setCursorPosition(caret);
    // The text before was put in directly; only this key press is under test, at the caret
    // position set above.
    QTest::keyClick(edit, static_cast<Qt::Key>(key), Qt::NoModifier);
    QCOMPARE(edit->text(), after);
}

void LostPartitionsTest::pastedTextIsCheckedAsItArrives()
{
    TfrmLostPart dialog(Disks({{"sda", "/dev/sda", k80GB, "Disk sda (74.53 Gb)"}}));
    dialog.edtStartSize->setText(QStringLiteral("70"));
    // Selects the old text first, so the pasted text replaces it and is judged as the whole
    // number. A paste does not come as single key presses, so a filter on keys alone would not
    // catch it.
    const auto paste = [&](const QString& text) {
        QApplication::clipboard()->setText(text);
        dialog.edtSize->selectAll();
        dialog.edtSize->paste();
    };
    paste(QStringLiteral("3"));
    QCOMPARE(dialog.edtSize->text(), QStringLiteral("3"));
    // The right thumb stands at start plus size: 70 + 3.
    QCOMPARE(dialog.DoubleTrackBar->RightValue(), 73.0);
    // Out of range, or no number: the edit keeps its text and the bar its value, without a box.
    for (const char* refused : {"9", "abc", "-1"}) {
        // 9 is refused for its value, as 70 + 9 = 79 lies beyond 74.53; the other two are no valid
        // sizes at all.
        paste(QString::fromLatin1(refused));
        QCOMPARE(dialog.edtSize->text(), QStringLiteral("3"));
        QCOMPARE(dialog.DoubleTrackBar->RightValue(), 73.0);
    }
    // A lone separator typed is no number yet: the bar keeps its value until one follows.
    dialog.edtStartSize->clear();
    QTest::keyClick(dialog.edtStartSize, Qt::Key_Period);
    QCOMPARE(dialog.edtStartSize->text(), QStringLiteral("."));
    // Neither the cleared edit nor the lone separator moved the thumb from 70. The digit that
    // follows makes ".5", which counts as 0.5.
    QCOMPARE(dialog.DoubleTrackBar->LeftValue(), 70.0);
    QTest::keyClick(dialog.edtStartSize, Qt::Key_5);
    QCOMPARE(dialog.DoubleTrackBar->LeftValue(), 0.5);
}

void LostPartitionsTest::rangeInSectors_data()
{
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("size");
    QTest::addColumn<qulonglong>("first");
    QTest::addColumn<qulonglong>("last");
    // A GB of 2^30 bytes has 2097152 sectors of 512 bytes. The range starts at one times that and
    // ends at 1 + 2 = 3 times that, 6291456.
    QTest::newRow("start 1, size 2") << qulonglong(k500GB) << "1" << "2" << 2097152ULL << 6291456ULL;
    // The edits show 465.76 of 465.763 GB: the range still reaches the disk's last sector.
    QTest::newRow("to the disk's end") << qulonglong(k500GB) << "0" << "465.76" << 0ULL << 976773167ULL;
    // 2500 * 2097152 = 5242880000 and 2510 * 2097152 = 5263851520. Both exceed 2^32, so sector
    // numbers kept in 32 bits would wrap around here.
    QTest::newRow("past 2 TiB") << 3000592982016ULL << "2500" << "10" << 5242880000ULL << 5263851520ULL;
}

void LostPartitionsTest::rangeInSectors()
{
    QFETCH(qulonglong, bytes);
    QFETCH(QString, start);
    QFETCH(QString, size);
    QFETCH(qulonglong, first);
    QFETCH(qulonglong, last);
    TfrmLostPart dialog(Disks({{"sdb", "/dev/sdb", bytes, "Disk sdb"}}));
    // The size counts from the start, so the start is set first.
    dialog.edtStartSize->setText(start);
    dialog.edtSize->setText(size);
    const LostPartitionRange range = dialog.Range();
    QCOMPARE(range.devicePath, std::string("/dev/sdb"));
    QCOMPARE(qulonglong(range.firstSector), first);
    QCOMPARE(qulonglong(range.lastSector), last);
}

// With no disk to choose there is nothing to search, so OK stays disabled until an image file is
// added. The added file becomes the current entry at once.
void LostPartitionsTest::imageFilesAndAnEmptyList()
{
    TfrmLostPart dialog(Disks({}));
    QCOMPARE(dialog.cmbDisk->count(), 0);
    QVERIFY(!dialog.btnOK->isEnabled());
    QCOMPARE(dialog.btnImage->text(), QStringLiteral("Choose image file..."));

    const QString image = dir_->filePath(QStringLiteral("whole-disk.img"));
    QVERIFY(SparseFile(image, 3 << 20));
    QVERIFY(dialog.AddImageFile(image));
    QCOMPARE(dialog.cmbDisk->currentText(), QStringLiteral("Image %1 (3.00 Mb)").arg(image));
    QVERIFY(dialog.btnOK->isEnabled());
    QCOMPARE(dialog.lblMax->text(), QStringLiteral("0.00 GB"));
    // 3 MB are about 0.0029 GB. The label rounds that to 0.00, but the bar keeps the exact
    // maximum.
    QCOMPARE(dialog.DoubleTrackBar->MaxValue(), 3.0 / 1024);
    QCOMPARE(dialog.Range().devicePath, image.toStdString());
    // The small file is covered to its last sector, 6144 - 1 = 6143, although its size in GB
    // rounds to 0.00.
    QCOMPARE(qulonglong(dialog.Range().lastSector), qulonglong((3 << 20) / 512 - 1));

    // Chosen again, not listed twice; a file that is not there is refused with the reason.
    QVERIFY(dialog.AddImageFile(image));
    QCOMPARE(dialog.cmbDisk->count(), 1);
    QString message;
    // Arranged before the call, because the message box blocks AddImageFile until it is answered.
    AnswerNextMessageBox(QMessageBox::Ok, &message);
    QVERIFY(!dialog.AddImageFile(dir_->filePath(QStringLiteral("missing.img"))));
    QVERIFY2(message.contains(QStringLiteral("No such file or directory")), qPrintable(message));
    QCOMPARE(dialog.cmbDisk->count(), 1);
}

void LostPartitionsTest::removingFoundPartitionsKeepsTheBookkeeping()
{
    const QString image = MakeFatImage(dir_->path(), {{QStringLiteral("a.txt"), 10}}, {});
    if (image.isEmpty())
        QSKIP("mkfs.fat or mtools missing");
    // Builds a found partition that differs from the others in caption and start only. These
    // entries are never scanned here, so the device need not exist.
    const auto found = [](const char* caption, std::uint64_t start) {
        return DriveItem{caption, kImageFoundPartition, {start, 100, "", "FAT16", "/dev/sdz", kTagFoundPartition}, {}};
    };
    TFrmMain window([&](int& selected) {
        selected = 1;
        return std::vector<DriveItem>{found("FAT16 (1.00 kb - 51.00 kb) Size: 50.00 kb", 2),
                                      {"DATA (sda1) : NTFS", kImageFixedDrive, {0, 0, "DATA", "NTFS", "/dev/sda1", kTagDevice}, {}},
                                      found("FAT16 (2.00 kb - 52.00 kb) Size: 50.00 kb", 4)};
    });
    // Goes to the end of the list, index 3, behind two found partitions and a device.
    window.AddImageItem(image);
    QVERIFY(ScanItem(window, 3));
    QVERIFY(window.actFilter->isEnabled()); // the scanned item's results are on show
    QVERIFY(window.AddFoundPartitionItem(found("FAT12 (3.00 kb - 53.00 kb) Size: 50.00 kb", 6)));
    // Letter case does not make another caption.
    QVERIFY(!window.AddFoundPartitionItem(found("fat12 (3.00 KB - 53.00 KB) size: 50.00 KB", 6)));

    // Two of the removed entries stand before the image, so its index falls from 3 to 1; the FAT12
    // added after it shifts nothing. The combo box, Drives(), the scanned index and the current
    // one must move together, or a later scan would read the wrong device. The results shown
    // belong to the image and stay.
    window.RemoveFoundPartitionItems();
    QCOMPARE(Captions(*window.CmbBxDrives),
             (QStringList{QStringLiteral("DATA (sda1) : NTFS"), QString::fromStdString(ImageFileCaption(image.toStdString()))}));
    QCOMPARE(window.Drives()[1].DevicePath, image.toStdString());
    QCOMPARE(window.ScannedDriveIndex(), 1);
    QCOMPARE(window.CmbBxDrives->currentIndex(), 1);
    QVERIFY(window.actFilter->isEnabled());
}

// Follows one disk through the dialog, the search, the drive list and the scans. The later steps
// rely on the list order that the first search leaves: the earlier find, the device, the FAT16,
// the NTFS and its backup.
void LostPartitionsTest::searchFromTheWindowAddsScannablePartitions()
{
    const QString disk = FixtureDisk();
    if (disk.isEmpty())
        QSKIP("mkfs.fat, mtools, mkntfs or ntfscp missing");
    // An entry from before, on another device. It must survive a search with the box unchecked and
    // go with the box checked.
    const DriveItem earlier{"FAT12 (0 b - 1.00 Mb) Size: 1.00 Mb", kImageFoundPartition,
                            {0, 2048, "", "FAT12", "/dev/sdz", kTagFoundPartition}, {}};
    TFrmMain window([&](int& selected) {
        selected = 1;
        return std::vector<DriveItem>{
            earlier, {"DATA (sda1) : NTFS", kImageFixedDrive, {0, 0, "DATA", "NTFS", "/dev/sda1", kTagDevice}, {}}};
    });
    window.SetSearchDiskLoader(Disks({{"disk", disk.toStdString(), kDiskBytes, "Disk disk (80.00 Mb)"}}));
    QVERIFY(window.actFindPartition->isEnabled());

    // The dialog, OK on the whole disk; the search window closes itself when it is done.
    QStringList lines;
    // trigger() opens the dialog modally, so the click on OK is arranged before it. When trigger()
    // returns, the search is over too, and the lines of the search window can be copied.
    const auto search = [&](bool removeFound) {
        WhenModal<TfrmLostPart>([removeFound](TfrmLostPart& dialog) {
            dialog.chkRemove->setChecked(removeFound);
            dialog.btnOK->click();
        });
        window.actFindPartition->trigger();
        lines = Lines(*window.SearchLostDialog().ListView);
    };
    search(false);
    QCOMPARE(window.SearchLostDialog().windowTitle(), QStringLiteral("Searching Lost Partitions"));
    QCOMPARE(window.SearchLostDialog().result(), int(QDialog::Accepted));
    // FAT16, NTFS and the NTFS's backup boot sector in its last sector, which stands for its
    // volume and says that it is the backup.
    const std::uint64_t copy = kNtfsSector + kNtfsBytes / 512 - 1;
    // The finds come in the order of the sectors they were read from: 63, 100000 and 100000 +
    // 32768 - 1 = 132767. The backup still carries start sector 100000, as it describes the volume
    // and not its own place.
    const std::vector<FoundItem> expected{
        {0, "FAT12", 0}, {kFat16Sector, "FAT16", 0}, {kNtfsSector, "NTFS", 0}, {kNtfsSector, "NTFS", copy}};
    QCOMPARE(FoundItems(window), expected);
    QStringList captions = Captions(*window.CmbBxDrives);
    QCOMPARE(captions.mid(0, 2), (QStringList{QString::fromStdString(earlier.caption), QStringLiteral("DATA (sda1) : NTFS")}));
    // The search window and the drive list show the finds with the same text and in the same
    // order.
    QCOMPARE(captions.mid(2), lines);
    for (std::size_t i = 2; i < window.Drives().size(); ++i)
        QCOMPARE(window.Drives()[i].DevicePath, disk.toStdString());

    // The same range again adds nothing: every caption stands in the list already.
    search(false);
    QCOMPARE(Captions(*window.CmbBxDrives), captions);
    QCOMPARE(lines, QStringList());

    // Volume and backup have the same range, so only this ending keeps the captions apart; without
    // it the backup would be turned away as a duplicate.
    QCOMPARE(captions.back(), captions[3] + QStringLiteral(" (backup boot sector)"));

    // Each volume scans where it was found; the backup scans the volume it describes.
    const std::pair<int, const char*> volumes[] = {{2, "KEEP.TXT"}, {4, "hello.txt"}, {3, "hello.txt"}};
    // Index 3 is scanned last, and the checks after the loop rely on that.
    for (const auto& [index, name] : volumes) {
        QVERIFY(ScanItem(window, index));
        QCOMPARE(window.LastReport().outcome, ScanReport::Outcome::Complete);
        QVERIFY2(FileNames(window.Results()).count(name) == 1, name);
    }
    QCOMPARE(window.ScannedDriveIndex(), 3);
    // The scan source counts in bytes, the drive list in sectors.
    QCOMPARE(window.ScanSource().offset, kNtfsSector * 512);

    // With the box checked the earlier finds go first, the scanned one too; this search's
    // finds come back as new items, whose results have not been seen.
    search(true);
    captions = Captions(*window.CmbBxDrives);
    QCOMPARE(captions.front(), QStringLiteral("DATA (sda1) : NTFS"));
    QCOMPARE(captions.mid(1), lines);
    // The first expected entry, the FAT12 on the other device, was removed and does not lie on
    // this disk, so the search cannot bring it back.
    QCOMPARE(FoundItems(window), std::vector(expected.begin() + 1, expected.end()));
    // The entry for the same volume is in the list again, but as a new one, so the old results
    // must not be tied to it by its caption or sector.
    QCOMPARE(window.ScannedDriveIndex(), -1);
    QVERIFY(!window.actFilter->isEnabled());
    QVERIFY(window.actFindPartition->isEnabled());
}

// Builds a disk whose two volumes have lost their first boot sector and keep only the backup. It
// is made anew in dir_ and not taken from FixtureDisk(), whose disk other tests share. An empty
// result means that a tool is missing or a step failed.
QString LostPartitionsTest::DamagedDisk()
{
    const QString mkfsFat = Tool(QStringLiteral("mkfs.fat"));
    const QString mkntfs = Tool(QStringLiteral("mkntfs"));
    const QString ntfscp = Tool(QStringLiteral("ntfscp"));
    const QString mcopy = Tool(QStringLiteral("mcopy"));
    if (mkfsFat.isEmpty() || mkntfs.isEmpty() || ntfscp.isEmpty() || mcopy.isEmpty())
        return {};
    const QDir folder(dir_->path());
    const QString disk = folder.filePath(QStringLiteral("damaged.img"));
    const QString ntfs = folder.filePath(QStringLiteral("ntfs.img"));
    const QString keep = folder.filePath(QStringLiteral("KEEP.TXT"));
    const QString hello = folder.filePath(QStringLiteral("hello.txt"));
    constexpr std::uint64_t kFat32Sector = 2048;
    if (!SparseFile(disk, kDiskBytes) || !SparseFile(ntfs, kNtfsBytes) || !WriteFile(keep, "kept\n") ||
        !WriteFile(hello, "hello\n"))
        return {};
    // 40960 blocks of 1 KB are 81920 sectors, so the FAT32 ends at 83967, before the NTFS. One
    // sector per cluster gives the volume more than the 65525 clusters that set FAT32 apart from
    // FAT16; two sectors per cluster would give too few. mkfs.fat takes the offset in sectors,
    // mcopy in bytes.
    if (!Run(mkfsFat, {"-F", "32", "-s", "1", "-S", "512", "--offset", QString::number(kFat32Sector), "-n", "LOST32",
                       disk, "40960"}) ||
        !Run(mcopy, {"-i", QStringLiteral("%1@@%2").arg(disk).arg(kFat32Sector * 512), keep, "::/"}) ||
        !Run(mkntfs, {"-F", "-Q", "-q", "-L", "LOSTNTFS", ntfs}) || !Run(ntfscp, {"-f", ntfs, hello, "hello.txt"}))
        return {};
    QFile from(ntfs);
    QFile to(disk);
    if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::ReadWrite) || !to.seek(kNtfsSector * 512) ||
        to.write(from.readAll()) != kNtfsBytes)
        return {};
    // The wiping comes last, since mcopy and ntfscp need the first boot sector to open the
    // volumes.
    for (const std::uint64_t sector : {kFat32Sector, kNtfsSector})
        if (!to.seek(static_cast<qint64>(sector * 512)) || to.write(QByteArray(512, '\0')) != 512)
            return {};
    return disk;
}

void LostPartitionsTest::backupBootSectorsScanTheVolumesWhoseFirstOneIsGone()
{
    // What a user with a damaged first boot sector needs: the search finds only the copies,
    // lists each as the backup of its volume, and scanning one shows that volume's files.
    const QString disk = DamagedDisk();
    if (disk.isEmpty())
        QSKIP("mkfs.fat, mtools, mkntfs or ntfscp missing");
    TFrmMain window(NoDrives);
    TfrmSearchLost& search = window.SearchLostDialog();
    // The last sector is part of the range, so it is the disk's sector count less 1. Finds go
    // straight into the main window's list through the callback, without the dialog.
    search.SetSearch(disk.toStdString(), 0, kDiskBytes / 512 - 1,
                     [&](DriveItem item) { return window.AddFoundPartitionItem(std::move(item)); });
    QCOMPARE(search.exec(), int(QDialog::Accepted));
    const std::uint64_t ntfsCopy = kNtfsSector + kNtfsBytes / 512 - 1;
    // FAT32 keeps its backup 6 sectors after the volume's start, NTFS in the volume's last sector.
    // Both entries give the start of the volume, worked out from where the copy was found.
    QCOMPARE(FoundItems(window), (std::vector<FoundItem>{{2048, "FAT32", 2048 + 6}, {kNtfsSector, "NTFS", ntfsCopy}}));
    QCOMPARE(Captions(*window.CmbBxDrives),
             (QStringList{QStringLiteral("FAT32 (1024.00 kb - 41.00 Mb) Size: 40.00 Mb (backup boot sector)"),
                          QStringLiteral("NTFS (48.83 Mb - 64.83 Mb) Size: 16.00 Mb (backup boot sector)")}));
    const std::pair<int, const char*> volumes[] = {{0, "KEEP.TXT"}, {1, "hello.txt"}};
    for (const auto& [index, name] : volumes) {
        QVERIFY(ScanItem(window, index));
        QCOMPARE(window.LastReport().outcome, ScanReport::Outcome::Complete);
        QVERIFY2(FileNames(window.Results()).count(name) == 1, name);
        // Shows that the files were reached through the backup, not through a first boot sector
        // left intact by mistake.
        QVERIFY(window.ScanSource().job->ReadsBootCopy());
    }
}

void LostPartitionsTest::stopKeepsWhatWasFound()
{
    const QString disk = FixtureDisk();
    if (disk.isEmpty())
        QSKIP("mkfs.fat, mtools, mkntfs or ntfscp missing");
    TfrmSearchLost window;
    std::vector<std::uint64_t> added;
    // Stop pressed as the first find arrives: the search ends after that sector.
    window.SetSearch(disk.toStdString(), 0, kDiskBytes / 512 - 1, [&](DriveItem item) {
        // Returning true tells the window that the find was taken, and it gets its line in the
        // list. The click comes from inside the callback, while the search is still going on.
        added.push_back(item.disk.StartSector);
        window.btnStop->click();
        return true;
    });
    QCOMPARE(window.exec(), int(QDialog::Accepted)); // it closed itself: something was found
    // The NTFS further on must not be reported any more.
    QCOMPARE(added, std::vector<std::uint64_t>{kFat16Sector});
    QCOMPARE(window.Report().outcome, PartitionSearchReport::Outcome::Stopped);
    QCOMPARE(Lines(*window.ListView).size(), 1);
    QVERIFY(!window.Running());
}

// The window closes itself only after a search with finds and no trouble. These rows keep it open:
// no find, a find along with an unreadable sector, and a disk that cannot be opened.
void LostPartitionsTest::windowStaysOpenWhenThereIsNothingToShow_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qulonglong>("last");
    QTest::addColumn<int>("badSector"); // -1: none
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("lines");
    // The only boot sector is at 63, so a range that ends at 62 stops just before it.
    QTest::newRow("nothing found") << "disk.img" << 62ULL << -1
                                   << "Search complete: 0 partitions found in sectors 0-62 (63 sectors examined)"
                                   << QStringList();
    // Sector 100 starts at byte 100 * 512 = 51200. It is left out of the count, 2048 - 1 = 2047,
    // and does not end the search. The volume is listed although its end at 1.03 Mb lies past the
    // end of the 1 MiB file.
    QTest::newRow("unreadable sector")
        << "disk.img" << 2047ULL << 100
        << "Search complete: 1 partition found in sectors 0-2047 (2047 sectors examined); 1 unreadable range (512 "
           "bytes, first at byte 51200: Input/output error)"
        << QStringList{QStringLiteral("FAT16 (31.50 kb - 1.03 Mb) Size: 1024.00 kb")};
    QTest::newRow("disk not there") << "missing.img" << 62ULL << -1 << "Cannot open " << QStringList();
}

void LostPartitionsTest::windowStaysOpenWhenThereIsNothingToShow()
{
    QFETCH(QString, file);
    QFETCH(qulonglong, last);
    QFETCH(int, badSector);
    QFETCH(QString, summary);
    QFETCH(QStringList, lines);
    // 1 MiB of zeros but for a FAT16 boot sector at sector 63 that counts 2048 sectors.
    const QString disk = dir_->filePath(QStringLiteral("disk.img"));
    QVERIFY(SparseFile(disk, 1 << 20));
    {
        // The inner block closes the file, so the bytes are on disk before the search opens it.
        QFile bytes(disk);
        QVERIFY(bytes.open(QIODevice::ReadWrite));
        // Offset 19 holds the 16-bit sector count, low byte first: 00 08 is 0x0800 = 2048. The
        // length of 2 is given because the leading zero byte would otherwise end the string.
        QVERIFY(bytes.seek(63 * 512 + 19) && bytes.write(QByteArray("\x00\x08", 2)) == 2);
        QVERIFY(bytes.seek(63 * 512 + 54) && bytes.write("FAT16   ") == 8);
    }
    TfrmSearchLost window;
    window.SetSearch(dir_->filePath(file).toStdString(), 0, last, [](DriveItem) { return true; });
    // Only a row with a bad sector replaces the opener. It wraps the real file in a source that
    // fails at that sector; a file that does not open is still passed on as null with its error.
    if (badSector >= 0)
        window.SetDiskOpener([badSector](const std::string& path, int& error) -> std::shared_ptr<SectorSource> {
            std::shared_ptr<FileSource> base = FileSource::Open(path, error);
            if (!base)
                return nullptr;
            auto failing = std::make_shared<quendel::test::FailingSource>(std::move(base));
            failing->Fail(static_cast<std::uint64_t>(badSector));
            return failing;
        });
    QString shown;
    WhenModal<TfrmSearchLost>([&](TfrmSearchLost& open) {
        // The window waits with the reason until Close is pressed.
        const auto poll = [&open, &shown] {
            // Until the search has ended the same button means Stop, and a click would break the
            // search off. So its text is checked before it is pressed.
            if (open.btnStop->text() != QLatin1String("Close"))
                return false;
            shown = open.lblSummary->text();
            open.btnStop->click();
            return true;
        };
        // The window may come up before its search is done, so a second timer waits for the end.
        // It belongs to the window and goes with it.
        auto* timer = new QTimer(&open);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, poll] {
            if (poll())
                timer->stop();
        });
        timer->start(10);
    });
    window.exec();
    // Compares the beginning only, as the text after "Cannot open " is not spelled out in the row.
    QVERIFY2(shown.startsWith(summary), qPrintable(shown));
    // The window is closed by now and isVisible() would be false for anything in it; isVisibleTo
    // asks whether the label would show if the window did.
    QVERIFY(window.lblSummary->isVisibleTo(&window));
    QCOMPARE(Lines(*window.ListView), lines);
}

} // namespace quendel::gui::test
