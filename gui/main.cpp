#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "main_window.h"

// quendel [IMAGE]: with an image file of any format (or a whole-disk device), the program opens
// it at start as Open Disk Image does; when the program runs already, that window opens it
// instead.
// QUENDEL_AUTOSCAN=<image or device> scans that source at start and ends once the scan has
// finished (QUENDEL_AUTOSCAN_STAY=1 keeps the window open instead): a hook for benchmarks and
// screenshots.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick Quendel"));
    QApplication::setApplicationVersion(QStringLiteral(QUENDEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.tarnwick.Quendel"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finds deleted files on FAT12, FAT16, FAT32, NTFS and exFAT volumes and recovers them."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("IMAGE"),
                                 QStringLiteral("A disk image (raw, E01, VHD, VHDX, VMDK or qcow2) or a whole-disk device\n"
                                                "to open and scan at start."),
                                 QStringLiteral("[IMAGE]"));
    parser.process(app);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        parser.showHelp(2);
    const QString image = positional.isEmpty() ? QString() : positional.first();
    quendel::gui::TFrmMain window(quendel::LoadSystemDrives, nullptr, image);
    if (window.Abandoned())
        return 0;
    window.show();

    if (!image.isEmpty())
        QTimer::singleShot(0, &window, [&window, image] { window.OpenImage(image); });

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
