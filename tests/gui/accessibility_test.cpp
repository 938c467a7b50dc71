#include "accessibility_test.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>
#include <algorithm>
#include <memory>

#include "config/options.h"
#include "dialogs/broken_dialog.h"
#include "dialogs/delete_process_dialog.h"
#include "dialogs/find_dialog.h"
#include "dialogs/help_dialog.h"
#include "dialogs/lost_partitions_dialog.h"
#include "dialogs/open_image_dialog.h"
#include "dialogs/properties_dialog.h"
#include "dialogs/recover_dialog.h"
#include "dialogs/recovery_summary_dialog.h"
#include "dialogs/search_lost_dialog.h"
#include "dialogs/settings_dialog.h"
#include "dialogs/shred_dialog.h"
#include "dialogs/write_image_dialog.h"
#include "job_runner.h"
#include "main_window.h"
#include "test_support.h"
#include "widgets/double_track_bar.h"

namespace quendel::gui::test {

namespace {

std::vector<DriveItem> OneDrive(int& selected)
{
    std::vector<DriveItem> items(1);
    items[0] = {"DATA (sdb1) : FAT32", kImageRemovableDrive, {0, 0, "DATA", "FAT32", "/dev/sdb1", kTagDevice}, {}};
    selected = 0;
    return items;
}

std::vector<SearchDisk> OneDisk() { return {{"sdb", "/dev/sdb", 80 * 1024 * 1024, "Disk sdb (80.00 Mb)"}}; }

// A control a user acts on: what a screen reader announces by its name.
bool Interactive(const QWidget* widget)
{
    if (widget->objectName().startsWith(QLatin1String("qt_")))
        return false; // the parts Qt adds by itself (scroll area corners, tool bar extension)
    if (qobject_cast<const QScrollBar*>(widget) != nullptr)
        return false; // part of the view it scrolls
    if (qobject_cast<const QLineEdit*>(widget) != nullptr &&
        (qobject_cast<const QComboBox*>(widget->parentWidget()) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) != nullptr))
        return false; // the edit inside an editable combo or spin box, named with it
    if (qobject_cast<const QAbstractButton*>(widget) != nullptr)
        return true; // tool bar buttons take no focus but are read and pressed all the same
    if (widget->focusPolicy() == Qt::NoFocus)
        return false;
    return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractItemView*>(widget) != nullptr ||
           qobject_cast<const QTabBar*>(widget) != nullptr || qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const TDoubleTrackBar*>(widget) != nullptr;
}

QString Describe(const QWidget* widget)
{
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
}

// The controls of window (itself included) whose accessible name is empty.
QStringList Unnamed(QWidget* window)
{
    QStringList unnamed;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        if (widget->window() != window || !Interactive(widget))
            continue; // a dialog or popup of its own is walked as a window
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        if (face == nullptr || face->text(QAccessible::Name).trimmed().isEmpty())
            unnamed.append(Describe(widget));
    }
    return unnamed;
}

// Where a widget stands in its window.
QRect Place(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Whether a reader of the window meets a before b: a stands above b, or on the same line
// (their heights overlap) to its left.
bool ReadBefore(const QRect& a, const QRect& b)
{
    if (a.bottom() < b.top())
        return true;
    const bool sameLine = a.top() <= b.bottom() && b.top() <= a.bottom();
    return sameLine && a.right() < b.left();
}

// Whether Tab from a to b goes back against the reading order: to the left on one line, or up
// within one column. (Up to another column is how a column of buttons beside the fields is
// reached.)
bool TabsBack(const QRect& a, const QRect& b)
{
    const bool sameLine = a.top() <= b.bottom() && b.top() <= a.bottom();
    const bool sameColumn = a.left() <= b.right() && b.left() <= a.right();
    return (sameLine && b.right() < a.left()) || (sameColumn && b.bottom() < a.top());
}

// The steps of window's Tab chain that go back against the reading order, one "A -> B" each.
// The chain is followed from the control a reader meets first.
QStringList TabAgainstTheLayout(QWidget* window)
{
    QList<QWidget*> chain;
    QWidget* widget = window;
    do {
        if (widget->window() == window && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus) != 0 && Interactive(widget))
            chain.append(widget);
        widget = widget->nextInFocusChain();
    } while (widget != window && widget != nullptr);
    if (chain.size() < 2)
        return {};
    qsizetype first = 0;
    for (qsizetype i = 1; i < chain.size(); ++i)
        if (ReadBefore(Place(chain[i]), Place(chain[first])))
            first = i;
    std::rotate(chain.begin(), chain.begin() + first, chain.end());
    QStringList faults;
    for (qsizetype i = 1; i < chain.size(); ++i)
        if (TabsBack(Place(chain[i - 1]), Place(chain[i])))
            faults.append(Describe(chain[i - 1]) + QStringLiteral(" -> ") + Describe(chain[i]));
    return faults;
}

} // namespace

void AccessibilityTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    UseFreshEnvironment(*dir_);
}

void AccessibilityTest::namesAndTabOrderInEveryWindow()
{
    TFrmMain window(OneDrive);
    window.SetSearchDiskLoader(OneDisk);
    window.ApplyAdvancedCommands(true);

    RecoverySummary summary;
    summary.recovered = 1;
    summary.failed = 1;
    summary.problems = {"Failed: /a.txt"};
    TFrmBroken broken;
    TfrmRecoverySummary summaryDialog(summary, dir_->path());
    TfrmAbout about;
    TfrmHelp help;
    TuDeleteProcess deleting;
    JobRunner runner;
    TfrmWriteImage writing(runner);
    TdlgOpenImage openImage;
    TdlgSaveImage saveImage;
    TfrmProperties properties;
    EntryProperties entry;
    entry.fileSystem = FileSystemType::NTFS;
    entry.path = "docs/a.bin";
    entry.found = true;
    entry.runs = {{0, 100, 4, false}, {4, 0, 2, true}};
    properties.ShowProperties(entry);

    const QList<QWidget*> windows = {&window,
                                     &window.RecoverDialog(),
                                     &window.FindDialog(),
                                     &window.Settings(),
                                     &window.LostPartDialog(),
                                     &window.SearchLostDialog(),
                                     &window.ShredFilesDialog(),
                                     &broken,
                                     &summaryDialog,
                                     &about,
                                     &help,
                                     &deleting,
                                     &writing,
                                     &openImage,
                                     &saveImage,
                                     &properties};
    QStringList faults;
    for (QWidget* shown : windows) {
        // Some parts are made when a window first shows; a screen reader meets them then.
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        const QStringList unnamed = Unnamed(shown);
        const QStringList backwards = TabAgainstTheLayout(shown);
        shown->hide();
        if (!unnamed.isEmpty())
            faults.append(Describe(shown) + QStringLiteral(" has unnamed controls: ") + unnamed.join(QStringLiteral(", ")));
        if (!backwards.isEmpty())
            faults.append(Describe(shown) + QStringLiteral(" tabs against its layout: ") +
                          backwards.join(QStringLiteral(", ")));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void AccessibilityTest::theDriveBoxTreeAndListAreReachedByTab()
{
    const QString image = MakeFatImage(dir_->path(), {{"a.txt", 6}, {"docs/gone.txt", 100}}, {"docs/gone.txt"});
    if (image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(OneDrive);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    QVERIFY(window.OpenImage(image));
    QVERIFY(ended.count() > 0 || ended.wait(60000));
    window.activateWindow();
    window.CmbBxDrives->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return window.CmbBxDrives->hasFocus(); }));

    // Tab from the drive box goes through the folder tree to the file list and back round.
    QList<QWidget*> reached;
    for (int step = 0; step < 8 && (reached.isEmpty() || reached.back() != window.CmbBxDrives); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget());
    }
    QWidget* tree = window.TrVwFilter->isVisible() ? window.TrVwFilter : window.TrVwNoFilter;
    QVERIFY2(reached.contains(tree), "the folder tree is not reached by Tab");
    QVERIFY2(reached.contains(window.LstVwList), "the file list is not reached by Tab");
    QVERIFY(reached.indexOf(tree) < reached.indexOf(window.LstVwList));
    QCOMPARE(reached.back(), window.CmbBxDrives);
}

} // namespace quendel::gui::test
