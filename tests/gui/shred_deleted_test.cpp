// Wiping free space from the window: the runner writes out the carried tool, judges the
// run by its output and cleans up after itself; the " Shred Deleted Files " page asks
// first and refuses to start while another operation runs.

#include "shred_deleted_test.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <unistd.h>

#include "dialogs/shred_deleted_page.h"
#include "run_command.h"
#include "running_operations.h"
#include "test_support.h"

namespace quendel::gui::test {

namespace {

// Runs a helper program to its end and tells whether it succeeded. It blocks without an event
// loop, so it serves only for short commands such as mount and umount.
bool Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that could not be started, or that is still running after 60 seconds, counts as
    // failed. The exit code means something only after a normal exit, so a crash is ruled out
    // before the code is compared.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Waits up to two minutes for a started runner. The spy sees only signals emitted after it was
// made, so a runner that has already ended is recognised by Running(); waiting for its signal
// would use up the whole timeout and report a failure.
bool WaitForEnd(TRunComm& runner)
{
    QSignalSpy finished(&runner, &TRunComm::Finished);
    return !runner.Running() || finished.wait(120000);
}

} // namespace

void ShredDeletedTest::init() { dir_ = std::make_unique<QTemporaryDir>(); }

// Qt Test calls this after each test and each data row, also when one failed or was skipped. The
// volume has to be unmounted before the folder goes, since removing the folder first would reach
// into the mounted volume and could not remove the busy mount point.
void ShredDeletedTest::cleanup()
{
    if (!mounted_.isEmpty())
        Run(QStringLiteral("umount"), {mounted_});
    mounted_.clear();
    dir_.reset();
}

// Callers skip their test on an empty result. Mounting needs root, so other users get the empty
// string before anything is created.
QString ShredDeletedTest::MountVolume()
{
    if (::geteuid() != 0)
        return {};
    const QString image = dir_->filePath(QStringLiteral("volume.img"));
    const QString point = dir_->filePath(QStringLiteral("mnt"));
    QDir().mkpath(point);
    // The image does not exist yet: mke2fs creates it, and 2048 without a unit means kilobytes, so
    // the volume is 2 MiB and quick to fill. -F keeps mke2fs from asking about a target that is no
    // block device. If it fails, mount is not tried.
    if (!Run(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"),
                                         QStringLiteral("ext2"), image, QStringLiteral("2048")}) ||
        !Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, point}))
        return {};
    // Set only once the mount has succeeded, so that cleanup() unmounts nothing that was never
    // mounted.
    mounted_ = point;
    return point;
}

// The script stands in for the tool through SetTool(), which lets a test choose output and exit
// code freely. Each call overwrites the previous script, as the name is fixed.
QString ShredDeletedTest::FakeTool(const QString& text, int code)
{
    const QString path = dir_->filePath(QStringLiteral("fake-tool"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The text lands between single quotes in the shell script, so it must not contain one, nor a
    // place marker such as %2, which the second arg() would replace. With "all went well" and 0
    // the script prints that line and exits with 0.
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' '%1'\nexit %2\n").arg(text).arg(code).toUtf8());
    return path;
}

void ShredDeletedTest::carriedToolWipesAMountedFolder()
{
    const QString point = MountVolume();
    if (point.isEmpty())
        QSKIP("needs root, mke2fs and a loop mount");
    RunningOperations operations;
    TRunComm runner(QStringLiteral("freespace"), {QStringLiteral("-p"), QStringLiteral("2"), QStringLiteral("-c"), point},
                    &operations);
    QSignalSpy progress(&runner, &TRunComm::ProgressChanged);
    QVERIFY(runner.Start());
    QCOMPARE(runner.Status(), QStringLiteral("starting"));
    QCOMPARE(operations.Names(), QStringList{runner.OperationName()});
    // The path is kept while the tool is in place, because the checks after the end need it to
    // show that both the file and its folder are gone.
    const QString tool = runner.ToolPath();
    QVERIFY(QFileInfo(tool).isExecutable());
    // The mask keeps just the three bits that would let others look in. A folder with mode 0700
    // leaves none of them and passes, one with 0755 leaves all three and fails.
    QCOMPARE(QFileInfo(QFileInfo(tool).path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
             QFile::Permissions());
    QVERIFY(WaitForEnd(runner));

    QCOMPARE(runner.Status(), QStringLiteral("done"));
    QVERIFY(runner.OutputLines().join(QLatin1Char('\n')).contains(QStringLiteral("Free space cleaned on ") + point));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(runner.Progress(), 100);
    QVERIFY(operations.IsEmpty());
    QVERIFY(!QFile::exists(tool));
    QVERIFY(!QFileInfo::exists(QFileInfo(tool).path()));
    // mke2fs itself makes lost+found, so it is the one entry expected. A filler file left behind
    // by the wipe would show up here, even with a name that starts with a dot.
    QCOMPARE(QDir(point).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("lost+found")});
}

// Each row gives the runner's mode, the line the script prints, its exit code and the status
// expected from them.
void ShredDeletedTest::statusComesFromTheOutput_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("status");
    QTest::newRow("wiped") << "freespace" << "Free space cleaned on /mnt: 1 pass" << 0 << "done";
    QTest::newRow("failed") << "freespace" << "quendel-wipe: No space left on device" << 1 << "error";
    // Exit code 0 alone does not make a success: without the expected words in the output the
    // status is "error".
    QTest::newRow("exit code not judged") << "freespace" << "all went well" << 0 << "error";
    QTest::newRow("files deleted") << "filedel" << "file.txt..deleted." << 0 << "done";
    // The words that mean success for "freespace" do not count in another mode, so the same text
    // ends in "error" here.
    QTest::newRow("other mode") << "other" << "Free space cleaned on /mnt" << 0 << "error";
}

void ShredDeletedTest::statusComesFromTheOutput()
{
    QFETCH(QString, mode);
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(QString, status);
    // Declared before the runner, which holds a pointer to it, and so destroyed after it.
    RunningOperations operations;
    TRunComm runner(mode, {QStringLiteral("-p"), QStringLiteral("5"), QStringLiteral("-c"), QStringLiteral("/mnt")},
                    &operations);
    runner.SetTool(FakeTool(text, code));
    QVERIFY(runner.Start());
    const QString tool = runner.ToolPath();
    QVERIFY(WaitForEnd(runner));
    QCOMPARE(runner.Status(), status);
    QCOMPARE(runner.OutputLines(), QStringList{text});
    QVERIFY(operations.IsEmpty());
    QVERIFY(!QFileInfo::exists(QFileInfo(tool).path()));
}

// Covers two ways to fail: a tool that cannot be read, where Start() itself returns false, and one
// that can be written out but not executed. Both must leave the list of operations empty, or later
// operations would be refused.
void ShredDeletedTest::aToolThatCannotRunEndsInError()
{
    RunningOperations operations;
    TRunComm missing(QStringLiteral("freespace"), {}, &operations);
    missing.SetTool(dir_->filePath(QStringLiteral("no-such-tool")));
    QVERIFY(!missing.Start());
    QCOMPARE(missing.Status(), QStringLiteral("error"));
    QVERIFY(operations.IsEmpty());

    // A file that is no program is written out but cannot be started.
    QFile garbage(dir_->filePath(QStringLiteral("garbage")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("\x01\x02 not a program");
    garbage.close();
    TRunComm broken(QStringLiteral("freespace"), {}, &operations);
    broken.SetTool(garbage.fileName());
    // The failure may come from Start() at once or only with the end of the run, and either is
    // accepted. What counts is the status afterwards.
    if (broken.Start())
        QVERIFY(WaitForEnd(broken));
    QCOMPARE(broken.Status(), QStringLiteral("error"));
    QVERIFY(operations.IsEmpty());
}

void ShredDeletedTest::pageTexts()
{
    TShredDeletedPage page;
    QCOMPARE(page.Label1->text(),
             QStringLiteral("This process allows you to shred the deleted files of a selected drive. Doing this means "
                            "that deleted files will be unrecoverable and unreadable after the completion of this "
                            "process."));
    QCOMPARE(page.Label2->text(), QStringLiteral("This process can take a long time to complete, so please be patient"));
    QCOMPARE(page.Label4->text(), QStringLiteral("Select drive:"));
    QVERIFY(page.Label2->font().bold());
    QVERIFY(page.Label4->font().bold());
    QVERIFY(!page.Label1->font().bold());
    QCOMPARE(page.BitBtn1->text(), QStringLiteral("Process"));
}

void ShredDeletedTest::pageRefusesWhileAnOperationRuns()
{
    RunningOperations operations;
    operations.Add(QStringLiteral("shredding"));
    TShredDeletedPage page(&operations);
    // With the script in place, a click that wrongly got through would only print a line and wipe
    // nothing.
    page.SetTool(FakeTool(QStringLiteral("Free space cleaned on /"), 0));
    page.DriveComboBox1->addItem(QStringLiteral("/somewhere"), QStringLiteral("/somewhere"));
    page.DriveComboBox1->setCurrentIndex(page.DriveComboBox1->count() - 1);
    QString shown;
    // The answer is arranged before the click, because the message box keeps click() from
    // returning until it is closed. The text arrives as title and message joined by "|", hence the
    // endsWith() below.
    AnswerNextMessageBox(QMessageBox::Ok, &shown);
    page.BitBtn1->click();
    QVERIFY(shown.endsWith(QStringLiteral("|An operation is currently in progress")));
    QVERIFY(page.Runner() == nullptr);
    // The refused start has neither added an entry of its own nor removed the one that was
    // running.
    QCOMPARE(operations.Names(), QStringList{QStringLiteral("shredding")});
}

void ShredDeletedTest::pageAsksThenRunsOnTheChosenDrive()
{
    const QString point = MountVolume();
    if (point.isEmpty())
        QSKIP("needs root, mke2fs and a loop mount");
    // The page is made after the mount, so that its list of drives can include the new volume. The
    // mount point is the item's data, while the visible text also names the loop device.
    TShredDeletedPage page;
    const int index = page.DriveComboBox1->findData(point);
    QVERIFY2(index >= 0, "the mounted volume is not offered");
    QVERIFY(page.DriveComboBox1->itemText(index).startsWith(point + QStringLiteral(" (/dev/loop")));
    page.DriveComboBox1->setCurrentIndex(index);

    // No: nothing runs.
    QString question;
    AnswerNextMessageBox(QMessageBox::No, &question);
    page.BitBtn1->click();
    QVERIFY(question.contains(QStringLiteral("other programs")));
    QVERIFY(page.Runner() == nullptr);

    // Yes: the carried tool wipes it, and the page shows how it went. (The answerer of the
    // first question goes first, so that it cannot answer the second.)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    page.SetTool(TRunComm::DefaultTool());
    AnswerNextMessageBox(QMessageBox::Yes);
    // The spy is made before the click so that even a very quick end is caught. click() returns
    // while the wipe is still going, which is why the runner, its arguments and the disabled
    // button can be checked before the wait.
    QSignalSpy finished(&page, &TShredDeletedPage::WipeFinished);
    page.BitBtn1->click();
    QVERIFY(page.Runner() != nullptr);
    QCOMPARE(page.Runner()->Arguments(),
             (QStringList{QStringLiteral("-p"), QStringLiteral("5"), QStringLiteral("-c"), point}));
    QVERIFY(!page.BitBtn1->isEnabled());
    QVERIFY(finished.wait(240000));
    QCOMPARE(page.StatusLabel->text(), QStringLiteral("done"));
    QCOMPARE(page.Progress->value(), 100);
    QVERIFY(page.Output->toPlainText().contains(QStringLiteral("Free space cleaned on ") + point));
    QVERIFY(page.BitBtn1->isEnabled());
}

} // namespace quendel::gui::test
