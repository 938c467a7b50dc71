// Saves pictures of the Recover dialog and of the recovery summary, drawn off screen, for
// the documentation: dialog_screenshots FOLDER writes recover-dialog.png and
// recovery-summary.png there.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <cstdio>

#include "dialogs/recover_dialog.h"
#include "dialogs/recovery_summary_dialog.h"

namespace {

bool Save(QWidget& widget, const QString& path)
{
    widget.show();
    QApplication::processEvents();
    const bool saved = widget.grab().save(path);
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_screenshots FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    quendel::gui::TFrmRecover recover("/dev/sdb1");
    recover.edtPath->setText(QStringLiteral("/home/alice/Undelete files/"));
    bool ok = Save(recover, folder.filePath(QStringLiteral("recover-dialog.png")));

    quendel::RecoverySummary summary;
    summary.recovered = 12;
    summary.damaged = 1;
    summary.bad = 1;
    summary.badFiles = {{"/home/alice/Undelete files/Photos/party.jpg", "clusters in use again"}};
    summary.renamed = 2;
    summary.skipped = 1;
    summary.failed = 0;
    summary.bytes = 48'213'504;
    summary.manifest = "/home/alice/Undelete files/recovery-manifest.csv";
    summary.problems = {"Photos/beach.jpg: damaged: 3 unreadable ranges written as zeros",
                        "?OTES.TXT: skipped (broken name)"};
    quendel::gui::TfrmRecoverySummary done(summary, QStringLiteral("/home/alice/Undelete files"));
    ok = Save(done, folder.filePath(QStringLiteral("recovery-summary.png"))) && ok;
    return ok ? 0 : 1;
}
