/*
 * Drives the shredding dialog through one complete run on real files in a temporary folder, from
 * an empty selection to the updated list. The dialog gets its job runner and the list of running
 * operations from the test, and a callback replaces its confirmation question. The run proceeds in
 * the background of the event loop, so the test first checks the state right after the click and
 * then waits for the end signal. The progress window's signal records the order of the files along
 * the way.
 */
#include "shred_test.h"

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "dialogs/delete_process_dialog.h"
#include "dialogs/shred_dialog.h"
#include "job_runner.h"
#include "running_operations.h"
#include "test_support.h"

namespace quendel::gui::test {

namespace {

// A failed open is recorded as a test failure, but QVERIFY returns only from this helper and the
// caller carries on.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

void ShredTest::init() { dir_ = std::make_unique<QTemporaryDir>(); }

// Two files and a folder selected in the list: nothing happens without a selection, the
// files go from the bottom of the list upwards while "Deletion process" counts them and
// cannot be closed, a second start is refused, the folder and the unselected file stay.
void ShredTest::processShredsTheSelectedFilesFromTheBottomUp()
{
    const QString folder = dir_->path();
    WriteFile(folder + "/a.txt", QByteArray(3000, 'a'));
    WriteFile(folder + "/b.txt", QByteArray(500, 'b'));
    WriteFile(folder + "/c.txt", QByteArray(10, 'c'));
    QVERIFY(QDir(folder).mkdir(QStringLiteral("sub")));

    JobRunner runner;
    RunningOperations operations;
    TfrmShredFiles dialog(runner, operations);
    QString asked;
    // Answers yes and keeps the question, so an empty string later proves that nothing was asked.
    dialog.SetConfirm([&asked](const QString& text) {
        asked = text;
        return true;
    });
    dialog.SetShowSummary(false);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Shred Files"));
    QCOMPARE(dialog.PageControl1->tabText(0), QStringLiteral(" Shred Files "));
    QCOMPARE(dialog.Label5->text(), QStringLiteral("Simply browse to and select the file(s) you want shredded  below."));
    dialog.SetFolder(folder);
    dialog.show();
    const QModelIndex root = dialog.ShellListView1->rootIndex();
    // The model reads the folder in the background, so the three files and the subfolder appear
    // only after a while.
    QTRY_COMPARE(dialog.Model->rowCount(root), 4);
    // Looks the row up anew on each call, since rows move while the model loads and sorts.
    const auto row = [&](const char* name) { return dialog.Model->index(folder + "/" + name).row(); };
    QTRY_VERIFY(row("sub") < row("a.txt") && row("a.txt") < row("b.txt") && row("b.txt") < row("c.txt")); // sorted
    QCOMPARE(dialog.Folder(), QDir(folder).absolutePath());

    dialog.BitBtn1->click(); // nothing selected
    QVERIFY(asked.isEmpty());
    QVERIFY(!dialog.Shredding());

    // Three entries are selected, but the folder is not counted: the question below speaks of 2
    // files.
    for (const char* name : {"a.txt", "b.txt", "sub"})
        dialog.ShellListView1->selectionModel()->select(dialog.Model->index(folder + "/" + name),
                                                        QItemSelectionModel::Select);
    TuDeleteProcess& progress = dialog.ProgressWindow();
    QCOMPARE(progress.windowTitle(), QStringLiteral("Deletion process"));
    QStringList shown;
    // Connected before the start so that the first file is not missed. Both labels are read at the
    // moment of the signal, as the next file overwrites them.
    connect(&progress, &TuDeleteProcess::FileShown, &dialog,
            [&] { shown << progress.Label2->text() + " " + progress.Label4->text(); });
    QSignalSpy ended(&dialog, &TfrmShredFiles::ShreddingEnded);

    dialog.BitBtn1->click();
    QVERIFY(asked.startsWith(QStringLiteral("Shred 2 files? They cannot be recovered afterwards.")));
    QVERIFY(dialog.Shredding());
    QVERIFY(!operations.IsEmpty());
    QVERIFY(progress.isVisible());
    // Pressing Escape in a dialog leads to reject() too, so the window has to stay open after it.
    progress.reject();
    QVERIFY(progress.isVisible());
    QString refusal;
    AnswerNextMessageBox(QMessageBox::Ok, &refusal);
    dialog.BitBtn1->click();
    QCOMPARE(refusal, QStringLiteral("Quendel|An operation is currently in progress"));

    QTRY_VERIFY(!ended.isEmpty()); // it may have ended while the refusal was open
    // b.txt stands below a.txt in the sorted list and therefore goes first.
    QCOMPARE(shown, QStringList({"1 / 2 b.txt", "2 / 2 a.txt"}));
    QCOMPARE(dialog.LastReport().Count(ShredFileResult::Outcome::Shredded), std::size_t{2});
    QVERIFY(!QFile::exists(folder + "/a.txt"));
    QVERIFY(!QFile::exists(folder + "/b.txt"));
    QVERIFY(QFile::exists(folder + "/c.txt"));
    QVERIFY(QDir(folder + "/sub").exists());
    // Of the four entries c.txt and the subfolder remain. The model learns of the deletions
    // through its file watcher, hence the retry.
    QTRY_COMPARE(dialog.Model->rowCount(dialog.ShellListView1->rootIndex()), 2); // the list follows
    QVERIFY(operations.IsEmpty());
    QVERIFY(!progress.isVisible());
    QCOMPARE(progress.prog->value(), 20);
}

} // namespace quendel::gui::test
