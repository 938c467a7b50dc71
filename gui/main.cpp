#include <QApplication>
#include <QTimer>

#include "main_window.h"

// The program reads no command-line arguments. QUENDEL_AUTOSCAN=<image or device> scans that
// source at start and ends once the scan has finished (QUENDEL_AUTOSCAN_STAY=1 keeps the
// window open instead): a hook for benchmarks and screenshots.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick Quendel"));
    quendel::gui::TFrmMain window;
    if (window.Abandoned())
        return 0;
    window.show();

    const QString autoscan = qEnvironmentVariable("QUENDEL_AUTOSCAN");
    if (!autoscan.isEmpty()) {
        const bool stay = qEnvironmentVariable("QUENDEL_AUTOSCAN_STAY") == QStringLiteral("1");
        QObject::connect(&window, &quendel::gui::TFrmMain::ScanEnded, &app, [stay] {
            if (!stay)
                QApplication::exit(0);
        });
        QTimer::singleShot(0, &window, [&window, autoscan] {
            window.AddImageItem(autoscan);
            window.actAnalyzeExecute();
            if (window.ScanState() == 0 && window.ScannedDriveIndex() < 0)
                QApplication::exit(1); // the scan could not start
        });
    }
    return QApplication::exec();
}
