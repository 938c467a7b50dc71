#include "image_test.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "dialogs/write_image_dialog.h"
#include "job_runner.h"
#include "main_window.h"
#include "test_support.h"

namespace quendel::gui::test {

namespace {

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(42);
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

ImageRequest MakeRequest(const QString& source, const QString& target)
{
    ImageRequest request;
    request.source = source.toStdString();
    request.target = target.toStdString();
    return request;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList Names(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Bytes in memory whose reads wait until they are let go.
class HeldSource final : public SectorSource {
public:
    explicit HeldSource(const QByteArray& bytes)
        : base_(std::vector<std::byte>(reinterpret_cast<const std::byte*>(bytes.data()),
                                       reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()))
    {
    }
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override
    {
        while (!released)
            std::this_thread::yield();
        return base_.ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return base_.Size(); }

    std::atomic<bool> released{false};

private:
    MemorySource base_;
};

} // namespace

void ImageTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    UseFreshEnvironment(*dir_);
}

void ImageTest::saveDialogNamesTheImage()
{
    const QString folder = dir_->filePath(QStringLiteral("images"));
    QDir().mkpath(folder);
    QVERIFY(WriteFile(folder + QStringLiteral("/old.dsk"), "earlier"));
    const struct {
        const char* typed;
        QMessageBox::StandardButton answer; // to the overwrite question, NoButton when none comes
        const char* final;                  // nullptr: the dialog stays open
        bool replace;
    } cases[] = {
        {"backup", QMessageBox::NoButton, "backup.dsk", false},
        {"backup.DSK", QMessageBox::NoButton, "backup.DSK", false},
        {"disk1.img", QMessageBox::NoButton, "disk1.img.dsk", false},
        {"backupdsk", QMessageBox::NoButton, "backupdsk", false},
        // The question is about the name the image gets, not the one typed.
        {"old", QMessageBox::No, nullptr, false},
        {"old", QMessageBox::Yes, "old.dsk", true},
    };
    for (const auto& c : cases) {
        TdlgSaveImage dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Save Image to"));
        QCOMPARE(dialog.nameFilters(), QStringList{QStringLiteral("Image file (*.dsk)")});
        dialog.setDirectory(folder);
        dialog.show(); // as the user sees it: the name typed into its field
        dialog.selectFile(QString::fromLatin1(c.typed));
        QString question;
        if (c.answer != QMessageBox::NoButton)
            AnswerNextMessageBox(c.answer, &question);
        dialog.accept();
        if (c.answer != QMessageBox::NoButton)
            QVERIFY2(question.contains(QStringLiteral("old.dsk already exists")), qPrintable(question));
        QCOMPARE(dialog.result() == QDialog::Accepted, c.final != nullptr);
        if (c.final != nullptr) {
            QCOMPARE(dialog.FinalName(), QDir(folder).filePath(QString::fromLatin1(c.final)));
            QCOMPARE(dialog.Replace(), c.replace);
        }
    }
}

void ImageTest::writeWindowCopiesToTheEnd()
{
    const QByteArray bytes = RandomBytes(ImageSaver::kBlockSize + 3000);
    const QString source = dir_->filePath(QStringLiteral("source.img"));
    const QString target = dir_->filePath(QStringLiteral("copy.dsk"));
    QVERIFY(WriteFile(source, bytes));
    ImageFailure failure;
    auto saver = ImageSaver::Open(MakeRequest(source, target), failure);
    QVERIFY2(saver, failure.message.c_str());

    JobRunner runner;
    TfrmWriteImage window(runner);
    QCOMPARE(window.windowTitle(), QStringLiteral("Writing Image..."));
    QVERIFY(!(window.windowFlags() & Qt::WindowCloseButtonHint));
    const ImageReport report = window.Execute(std::move(saver));
    QCOMPARE(report.outcome, ImageReport::Outcome::Complete);
    QVERIFY(!window.isVisible());
    QCOMPARE(window.ProgressBar->value(), 100);
    QVERIFY(!window.lblTimeElapsed->text().isEmpty());
    QVERIFY(ReadFile(target) == bytes);
    QVERIFY(!runner.Running());
}

void ImageTest::writeWindowStopAsksFirst()
{
    const QByteArray bytes = RandomBytes(2 * ImageSaver::kBlockSize);
    const struct {
        QMessageBox::StandardButton answer;
        ImageReport::Outcome outcome;
        QStringList left;
    } cases[] = {
        {QMessageBox::No, ImageReport::Outcome::Complete, {QStringLiteral("copy.dsk")}},
        {QMessageBox::Yes, ImageReport::Outcome::Stopped, {}},
    };
    for (const auto& c : cases) {
        const QString folder = dir_->filePath(QStringLiteral("out%1").arg(c.answer));
        QDir().mkpath(folder);
        auto source = std::make_shared<HeldSource>(bytes);
        ImageFailure failure;
        auto saver = ImageSaver::Open(MakeRequest(QStringLiteral("disk"), folder + QStringLiteral("/copy.dsk")),
                                      source, failure);
        QVERIFY2(saver, failure.message.c_str());
        JobRunner runner;
        TfrmWriteImage window(runner);
        // Stop while the first read is held, answer the question, then let the reads go.
        QString question;
        QTimer::singleShot(0, &window, [&] {
            AnswerNextMessageBox(c.answer, &question);
            window.btnStop->click();
            source->released = true;
        });
        const ImageReport report = window.Execute(std::move(saver));
        QVERIFY2(question.contains(QStringLiteral("Stop writing the image?")), qPrintable(question));
        QCOMPARE(report.outcome, c.outcome);
        QCOMPARE(Names(folder), c.left);
    }
}

void ImageTest::saveDiskImageFromTheDriveList()
{
    // A disk image with a partition found at sector 8, 16 sectors long, and one of its
    // partition table's entries at sector 40, 8 sectors long (as opening the image lists it).
    const QByteArray bytes = RandomBytes(64 * 512);
    const QString disk = dir_->filePath(QStringLiteral("disk.img"));
    QVERIFY(WriteFile(disk, bytes));
    const auto drives = [disk](int& selected) {
        std::vector<DriveItem> items(3);
        items[0].caption = "Image";
        items[0].disk.DevicePath = disk.toStdString();
        items[0].disk.Tag = kTagImage;
        items[1].caption = "FAT16 (4.00 kb - 12.00 kb)";
        items[1].disk = items[0].disk;
        items[1].disk.Tag = kTagFoundPartition;
        items[1].disk.StartSector = 8;
        items[1].disk.SectorCount = 16;
        items[2].caption = "Image partition 1";
        items[2].disk = items[0].disk;
        items[2].disk.StartSector = 40;
        items[2].disk.SectorCount = 8;
        selected = 0;
        return items;
    };
    TFrmMain window(drives);
    window.SetShowImageReport(false);
    QVERIFY(window.actSaveDiskImage->isEnabled());

    const struct {
        int index;
        QByteArray expected;
    } cases[] = {{0, bytes}, {1, bytes.mid(8 * 512, 16 * 512)}, {2, bytes.mid(40 * 512, 8 * 512)}};
    for (const auto& c : cases) {
        window.CmbBxDrives->setCurrentIndex(c.index);
        const QString target = dir_->filePath(QStringLiteral("saved%1.dsk").arg(c.index));
        QVERIFY(window.SaveDiskImage(target, false));
        QCOMPARE(window.LastImage().outcome, ImageReport::Outcome::Complete);
        QVERIFY(ReadFile(target) == c.expected);
    }
    // The disk itself is no place for its image.
    QString message;
    AnswerNextMessageBox(QMessageBox::Ok, &message);
    QVERIFY(!window.SaveDiskImage(disk, true));
    QVERIFY2(message.contains(QStringLiteral("its own source")), qPrintable(message));
    QVERIFY(ReadFile(disk) == bytes);
}

} // namespace quendel::gui::test
