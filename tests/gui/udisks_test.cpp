// Reading a device through udisks2. The checks run inside a setting that the script
// tests/fixtures/check_udisks.py prepares (a private system bus with udisksd on it, a loop
// device over a FAT image) and describes in the environment:
//   QUENDEL_UDISKS_DEVICE  the loop device, which this process may not open itself
//   QUENDEL_UDISKS_IMAGE   the image file behind it, which it may read
//   QUENDEL_UDISKS_EXPECT  "opened" (udisks2 hands the device over), "declined" (udisks2
//                          refuses this user), or "no-service" (no udisks2 on the bus)
// Without them every check is skipped.

#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "main_window.h"
#include "results/results_model.h"
#include "scan/scan_job.h"
#include "test_support.h"
#include "udisks_opener.h"
#include "util/worker_control.h"

namespace quendel::gui::test {

namespace {

using Names = std::set<std::string>;

struct Setting {
    QString device;
    QString image;
    QString expect;
};

Setting FromEnvironment()
{
    return {qEnvironmentVariable("QUENDEL_UDISKS_DEVICE"), qEnvironmentVariable("QUENDEL_UDISKS_IMAGE"),
            qEnvironmentVariable("QUENDEL_UDISKS_EXPECT")};
}

class DeletedNames final : public ScanSink {
public:
    void Deliver(std::vector<ScanItem>& batch) override
    {
        for (const ScanItem& item : batch)
            if (item.entry.Deleted && (item.kind == ScanItem::Kind::FileUnder || item.kind == ScanItem::Kind::FileByParentId))
                names.insert(item.entry.Name);
    }
    Names names;
};

// The deleted files a scan of the opened job finds; empty when it did not open.
Names ScanDeleted(std::unique_ptr<ScanJob> job)
{
    DeletedNames sink;
    if (!job)
        return sink.names;
    WorkerControl control;
    job->Run(sink, control);
    return sink.names;
}

Names ScanDeletedOfPath(const QString& path)
{
    ScanJob::Target target;
    target.path = path.toStdString();
    ScanJob::Failure failure;
    return ScanDeleted(ScanJob::Open(target, failure));
}

Names DeletedInResults(const ResultsModel& results)
{
    Names names;
    for (std::size_t i = 0; i < results.FileTotal(); ++i) {
        const FileHandle file{static_cast<std::uint32_t>(i)};
        if (results.FileDeleted(file))
            names.insert(std::string(results.FileName(file)));
    }
    return names;
}

} // namespace

class UdisksTest final : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        setting_ = FromEnvironment();
        if (setting_.device.isEmpty() || setting_.image.isEmpty() || setting_.expect.isEmpty())
            QSKIP("needs the setting of tests/fixtures/check_udisks.py");
    }

    // The opener on its own: the outcome the setting calls for, and when the device is handed
    // over, a scan through it finds the deleted files a scan of the image finds.
    void OpenerHandsOverTheDeviceOrSaysWhyNot()
    {
        UdisksOpener opener;
        std::optional<UdisksOpener::Result> answer;
        QVERIFY(opener.Open(setting_.device, [&](const UdisksOpener::Result& result) { answer = result; }));
        QVERIFY(opener.Busy());
        QVERIFY(!opener.Open(setting_.device, [](const UdisksOpener::Result&) {}));
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 60000);
        QVERIFY(!opener.Busy());

        const std::map<QString, UdisksOpener::Outcome> outcomes = {
            {QStringLiteral("opened"), UdisksOpener::Outcome::Opened},
            {QStringLiteral("declined"), UdisksOpener::Outcome::Declined},
            {QStringLiteral("no-service"), UdisksOpener::Outcome::NoService},
        };
        QVERIFY2(answer->outcome == outcomes.at(setting_.expect), qPrintable(answer->detail));
        QCOMPARE(answer->source != nullptr, setting_.expect == QStringLiteral("opened"));
        if (!answer->source)
            return;

        const Names expected = ScanDeletedOfPath(setting_.image);
        QVERIFY(!expected.empty());
        ScanJob::Target target;
        target.path = setting_.device.toStdString();
        ScanJob::Failure failure;
        std::unique_ptr<ScanJob> job = ScanJob::Open(answer->source, target, failure);
        QVERIFY2(job != nullptr, failure.message.c_str());
        QCOMPARE(ScanDeleted(std::move(job)), expected);
    }

    // "Scan Now" on the device: the scan reads it through udisks2, or the message names the
    // device and the ways forward.
    void ScanNowReadsThroughUdisksOrAdvises()
    {
        QTemporaryDir dir;
        UseFreshEnvironment(dir);
        const std::string device = setting_.device.toStdString();
        const std::string name = device.substr(device.rfind('/') + 1);
        TFrmMain window([&](int& selected) {
            selected = 0;
            return std::vector<DriveItem>{{"Local Disk (" + name + ") : FAT", kImageFixedDrive,
                                           TLogicalDisk{0, 0, "Local Disk", "FAT", device, kTagDevice}, {}}};
        });
        QSignalSpy ended(&window, &TFrmMain::ScanEnded);
        // Kept by the test object: an answer that is never needed still has its place.
        QString& shown = shown_;
        shown.clear();
        AnswerNextMessageBox(QMessageBox::Ok, &shown);
        window.actAnalyzeExecute();

        if (setting_.expect == QStringLiteral("opened")) {
            // The window does not wait for the answer: the scan begins when it comes.
            QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1 || !shown.isEmpty(), 60000);
            QVERIFY2(shown.isEmpty(), qPrintable(shown));
            const Names expected = ScanDeletedOfPath(setting_.image);
            QVERIFY(!expected.empty());
            QCOMPARE(DeletedInResults(window.Results()), expected);
            QCOMPARE(window.ScanSource().path, device);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 60000);
        QCOMPARE(ended.count(), 0);
        for (const QString& part : {QStringLiteral("\"%1\"").arg(setting_.device), QStringLiteral("Permission denied"),
                                    QStringLiteral("sudo usermod -aG disk $USER"),
                                    QStringLiteral("administrator rights"), QStringLiteral("udisks2")})
            QVERIFY2(shown.contains(part), qPrintable(part + QStringLiteral(" not in: ") + shown));
    }

private:
    Setting setting_;
    QString shown_;
};

} // namespace quendel::gui::test

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quendel::gui::test::UdisksTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "udisks_test.moc"
