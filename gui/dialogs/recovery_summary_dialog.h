#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "recover/recovery.h"

class QLabel;
class QListWidget;
class QPushButton;
class QUrl;

namespace quendel::gui {

// What a recovery did: its counts, the bytes written, how it ended, the problems one per
// line, the files written that the scan judged Bad with their reasons, a link to the
// recovery manifest when one was written, and a button that opens the output folder in the
// file manager.
class TfrmRecoverySummary final : public QDialog {
    Q_OBJECT
public:
    // Opens a folder's or the manifest's file URL; QDesktopServices::openUrl unless replaced.
    using FolderOpener = std::function<bool(const QUrl& url)>;

    TfrmRecoverySummary(const RecoverySummary& summary, QString outputFolder, QWidget* parent = nullptr);

    void SetFolderOpener(FolderOpener opener) { opener_ = std::move(opener); }

    QLabel* lblRecovered = nullptr;
    QLabel* lblDamaged = nullptr;
    QLabel* lblRenamed = nullptr;
    QLabel* lblSkipped = nullptr;
    QLabel* lblFailed = nullptr;
    QLabel* lblBad = nullptr;
    QLabel* lblBytes = nullptr;
    QLabel* lblEnd = nullptr;
    QLabel* lblManifest = nullptr;
    QLabel* lblProblems = nullptr;
    QListWidget* lstProblems = nullptr;
    QLabel* lblBadFiles = nullptr;
    QListWidget* lstBadFiles = nullptr;
    QPushButton* btnOpenFolder = nullptr;
    QPushButton* btnClose = nullptr;

private:
    void OpenFolderClick();

    QString outputFolder_;
    QString manifest_;
    FolderOpener opener_;
};

// How a run ended, in words: "Stopped: 3 files were not written", "The output folder is
// full: ..."; for a run that went through every chosen file, "Every chosen file was handled.",
// and how many of the files written were judged Bad.
QString RecoveryEndText(const RecoverySummary& summary);

} // namespace quendel::gui
