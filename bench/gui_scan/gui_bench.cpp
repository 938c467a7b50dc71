// Scans an image in the main window, as a user's Scan Now does, and reports:
//   scan      seconds from Scan Now to ScanFinished, and the entries found (each run; the
//             window shown and painting)
//   stall     the longest gap between two ticks of a 10 ms timer during the scans: how long
//             the window went without repainting or answering input
//   stop      seconds from Stop to ScanFinished, Stop pressed at several points of a scan
//   filter    seconds the end of a scan takes in the results pane (the filtered tree built,
//             its folders opened as their sources are, the columns fitted)
//   swap      seconds to show the filtered tree and the full one again, selection carried
//   find      seconds a search for a name that is nowhere takes, from the first folder
//   recover   seconds from Scan Now to the end of recovering every deleted file, top-level
//             folder by top-level folder with their paths, the files written, and the
//             seconds of that the scan took (only with OUTPUT)
//
//   quendel_gui_bench IMAGE [RUNS [OUTPUT]]
//
// Settings and the instance lock go to a temporary folder, so a running program is not
// disturbed. Prints "key value" lines for bench/gui_scan/run.sh.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <algorithm>
#include <cstdio>

#include "folder_tree_model.h"
#include "main_window.h"
#include "results_pane.h"

namespace {

std::vector<quendel::DriveItem> NoDrives(int& selected)
{
    selected = 0;
    return {};
}

// Runs the event loop until the window's scan has ended.
void WaitForScanEnd(quendel::gui::TFrmMain& window)
{
    QEventLoop loop;
    QObject::connect(&window, &quendel::gui::TFrmMain::ScanEnded, &loop, &QEventLoop::quit);
    if (window.ScanState() != 0)
        loop.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: quendel_gui_bench IMAGE [RUNS]\n");
        return 2;
    }
    const QString image = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    quendel::gui::TFrmMain window(NoDrives);
    window.show();
    window.AddImageItem(image);

    // The event loop's heartbeat: the longest gap between two ticks.
    QElapsedTimer beat;
    qint64 longestGap = 0;
    bool watching = false;
    QTimer heart;
    heart.setInterval(10);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        if (watching)
            longestGap = std::max(longestGap, beat.restart());
    });
    heart.start();
    const auto watch = [&](bool on) {
        watching = on;
        beat.restart();
    };

    std::vector<double> scans;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        watch(true);
        window.actAnalyze->trigger();
        if (window.ScanState() == 0 && window.ScannedDriveIndex() < 0) {
            std::fprintf(stderr, "quendel_gui_bench: the scan could not start\n");
            return 1;
        }
        WaitForScanEnd(window);
        watch(false);
        scans.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        std::size_t entries = 0;
        const quendel::ResultsModel& results = window.Results();
        results.ForEachNode([&](quendel::FolderHandle node) {
            entries += (results.IsRoot(node) ? 0 : 1) + results.FileCount(node);
        });
        std::printf("scan %.3f %zu\n", scans.back(), entries);
    }

    // Stop at a tenth, a third and two thirds of a full scan's time.
    const double full = *std::min_element(scans.begin(), scans.end());
    for (const double part : {0.1, 0.33, 0.66}) {
        watch(true);
        window.actAnalyze->trigger();
        QElapsedTimer clock;
        QTimer stopper;
        stopper.setSingleShot(true);
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            clock.start();
            window.actStop->trigger();
        });
        stopper.start(static_cast<int>(full * part * 1000));
        WaitForScanEnd(window);
        stopper.stop(); // a scan that ended first is not stopped, nor the next one
        watch(false);
        if (clock.isValid())
            std::printf("stop %.3f %.2f\n", static_cast<double>(clock.nsecsElapsed()) / 1e9, part);
    }
    std::printf("stall %.3f\n", static_cast<double>(longestGap) / 1e3);

    // A whole scan again, then what the window does with its results.
    window.actAnalyze->trigger();
    WaitForScanEnd(window);
    quendel::gui::ResultsPane& pane = window.Pane();
    QElapsedTimer clock;
    clock.start();
    pane.EndScan();
    std::printf("filter %.4f %zu\n", static_cast<double>(clock.nsecsElapsed()) / 1e9, pane.Filter().model.NodeCount());
    clock.restart();
    window.actFilter->trigger();
    window.actFilter->trigger();
    std::printf("swap %.4f\n", static_cast<double>(clock.nsecsElapsed()) / 1e9);
    std::string error;
    const auto pattern = quendel::NamePattern::Make("no such name anywhere*", error);
    window.TrVwNoFilter->setCurrentIndex(window.TreeModel().index(0, 0));
    clock.restart();
    const bool found = pane.FindNext(*pattern, false).has_value();
    std::printf("find %.4f %d\n", static_cast<double>(clock.nsecsElapsed()) / 1e9, found ? 1 : 0);

    if (argc > 3) {
        // Every deleted file, as a user would take them: each top-level folder in turn through
        // Recover with the folder structure, a lost first letter answered with "_".
        const std::filesystem::path output = argv[3];
        std::error_code made;
        std::filesystem::create_directories(output, made); // the window recovers into a folder that exists
        window.SetShowRecoverySummary(false);
        window.SetBrokenNameAsker([](const std::string& oldName) {
            return quendel::BrokenNameAnswer{quendel::BrokenNameAnswer::Kind::Rename, "_" + oldName.substr(1), ""};
        });
        clock.restart();
        window.actAnalyze->trigger();
        WaitForScanEnd(window);
        const double scanned = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        std::size_t written = 0;
        for (int top = 0; top < window.TreeModel().rowCount(); ++top) {
            window.TrVwNoFilter->setCurrentIndex(window.TreeModel().index(top, 0));
            if (!window.actRecover->isEnabled())
                continue;
            QEventLoop loop;
            QObject::connect(&window, &quendel::gui::TFrmMain::RecoveryEnded, &loop, &QEventLoop::quit);
            if (window.StartRecovery(output, false, true) && window.ScanState() == 2)
                loop.exec();
            written += window.LastRecovery().recovered + window.LastRecovery().damaged;
        }
        std::printf("recover %.3f %zu %.3f\n", static_cast<double>(clock.nsecsElapsed()) / 1e9, written, scanned);
    }
    return 0;
}
