#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <memory>

#include "image/save_image.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quendel::gui {

class JobRunner;

// The image's file name from the name chosen: ".dsk" is appended unless the name's last
// three characters, upper-cased, are "DSK" (backup -> backup.dsk, backup.DSK stays,
// disk1.img -> disk1.img.dsk).
QString ImageFileName(const QString& chosen);

// "Save Image to": a save dialog whose overwrite question is about the name the image will
// have, ".dsk" appended, not about the name typed.
class TdlgSaveImage final : public QFileDialog {
    Q_OBJECT
public:
    explicit TdlgSaveImage(QWidget* parent = nullptr);

    // The image's file name, once accepted.
    const QString& FinalName() const { return finalName_; }
    // Whether a file of that name exists and the user agreed to replace it.
    bool Replace() const { return replace_; }

    void accept() override;

private:
    QString finalName_;
    bool replace_ = false;
};

// "Writing Image...": the copy runs on the job runner's thread while this window shows how
// far it has come and how long it has still to go. Stop asks first; the window has no close
// box and closes itself when the copy ends.
class TfrmWriteImage final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWriteImage(JobRunner& runner, QWidget* parent = nullptr);

    // Shows the window modally while the saver copies; returns how the copy ended.
    ImageReport Execute(std::unique_ptr<ImageSaver> saver);

    QProgressBar* ProgressBar = nullptr;
    QLabel* lblTimeElapsed = nullptr;
    QLabel* lblTimeLeft = nullptr;
    QPushButton* btnStop = nullptr;
    QTimer* Timer = nullptr;

public slots:
    void reject() override; // Escape does not close the window while it copies

private:
    void btnStopClick();
    void TimerTimer();
    void Finished();

    JobRunner& runner_;
    std::unique_ptr<ImageSaver> saver_;
    ImageReport report_; // written by the worker; read once its thread has ended
    QElapsedTimer clock_;
    bool running_ = false;
};

// How long something takes, as a clock shows it: "0:01:05".
QString DurationText(qint64 ms);

} // namespace quendel::gui
