/*
 * Prepares what the GUI tests stand on: disk images made by outside tools, a scan awaited to its
 * end, an answer for a modal message box, and private settings folders. The image helpers run
 * their tools as child processes and turn a failed step into an empty string. AnswerNextMessageBox
 * has to be called before the code that opens the box, because a modal box holds up its caller.
 */
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

#include "main_window.h"

namespace quendel::gui::test {

namespace {

// A program that cannot be started makes waitForFinished return false, so it counts as a failure
// just like a crash, a non-zero exit code or a run of over 60 seconds.
bool Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

QString MakeFatImage(const QString& folder, const QList<QPair<QString, int>>& files, const QStringList& deleted,
                     int kilobytes, int fatBits)
{
    QList<QPair<QString, QByteArray>> contents;
    for (const auto& [path, size] : files)
        contents.append({path, QByteArray(size, 'x')});
    return MakeFatImageOf(folder, contents, deleted, kilobytes, fatBits);
}

QString MakeFatImageOf(const QString& folder, const QList<QPair<QString, QByteArray>>& files,
                       const QStringList& deleted, int kilobytes, int fatBits)
{
    if (QStandardPaths::findExecutable(QStringLiteral("mkfs.fat")).isEmpty() &&
        !QFile::exists(QStringLiteral("/sbin/mkfs.fat")))
        return {};
    if (QStandardPaths::findExecutable(QStringLiteral("mcopy")).isEmpty())
        return {};
    // An ordinary user's PATH may lack /sbin, so the full path is tried first.
    const QString mkfs = QFile::exists(QStringLiteral("/sbin/mkfs.fat")) ? QStringLiteral("/sbin/mkfs.fat")
                                                                         : QStringLiteral("mkfs.fat");
    const QString image = QDir(folder).filePath(QStringLiteral("volume.img"));
    // mkfs.fat -C creates the image itself and refuses a file that already exists.
    QFile::remove(image);
    if (!Run(mkfs, {"-C", "-F", QString::number(fatBits), "-n", "TESTVOL", image, QString::number(kilobytes)}))
        return {};
    const QString tree = QDir(folder).filePath(QStringLiteral("tree"));
    // Files left by an earlier call with the same folder would otherwise be copied into the new
    // image.
    QDir(tree).removeRecursively();
    for (const auto& [path, bytes] : files) {
        const QString local = QDir(tree).filePath(path);
        QDir().mkpath(QFileInfo(local).path());
        // The file closes at the end of each round, which flushes its buffer before mcopy reads
        // it.
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
    }
    QStringList copy = {"-s", "-i", image};
    // The entries are passed one by one, so that "Photos/a.jpg" lands in ::/Photos and not under a
    // folder named tree.
    for (const QString& entry : QDir(tree).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        copy << QDir(tree).filePath(entry);
    copy << QStringLiteral("::");
    if (!Run(QStringLiteral("mcopy"), copy))
        return {};
    // Deleting in a FAT volume marks the directory entry and frees the clusters without clearing
    // the data.
    for (const QString& path : deleted)
        if (!Run(QStringLiteral("mdel"), {"-i", image, "::/" + path}))
            return {};
    return image;
}

QString Unpack(const QString& compressed, const QString& folder)
{
    // Only the last suffix goes: "disk.img.xz" becomes "disk.img".
    const QString image = folder + QLatin1Char('/') + QFileInfo(compressed).completeBaseName();
    QProcess xz;
    xz.setStandardOutputFile(image);
    xz.start(QStringLiteral("xz"), {QStringLiteral("-dc"), compressed});
    if (!xz.waitForFinished(60000) || xz.exitStatus() != QProcess::NormalExit || xz.exitCode() != 0)
        return {};
    return image;
}

std::vector<DriveItem> NoDrives(int& selected)
{
    selected = 0;
    return {};
}

bool ScanSelected(TFrmMain& window)
{
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    window.actAnalyze->trigger();
    // The scan may already end inside trigger(), and wait() sees only later signals, so the count
    // is checked first.
    return ended.count() > 0 || ended.wait(120000);
}

void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text)
{
    // The timer keeps firing in the box's own event loop, where the caller is stuck. The text
    // pointer must stay valid until a box has been answered.
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        if (text != nullptr)
            *text = box->windowTitle() + QLatin1Char('|') + box->text();
        box->done(button);
        // One answer ends the polling. The timer is inside its own signal here, so it is deleted
        // later, not at once.
        timer->deleteLater();
    });
    timer->start();
}

void UseFreshEnvironment(const QTemporaryDir& dir)
{
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    const QString run = dir.filePath(QStringLiteral("run"));
    QDir().mkpath(run);
    // A runtime directory must be open to its owner alone, and Qt checks this.
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", run.toUtf8());
}

} // namespace quendel::gui::test
