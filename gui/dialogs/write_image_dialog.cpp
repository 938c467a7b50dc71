#include "dialogs/write_image_dialog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "helper.h"
#include "job_runner.h"

namespace quendel::gui {

QString ImageFileName(const QString& chosen)
{
    if (chosen.right(3).toUpper() == QLatin1String("DSK"))
        return chosen;
    return chosen + QStringLiteral(".dsk");
}

TdlgSaveImage::TdlgSaveImage(QWidget* parent) : QFileDialog(parent)
{
    setObjectName(QStringLiteral("dlgSaveImage"));
    setWindowTitle(QStringLiteral("Save Image to"));
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilter(QStringLiteral("Image file (*.dsk)"));
    // The overwrite question is asked here, about the name the image gets.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::DontConfirmOverwrite, true);
}

void TdlgSaveImage::accept()
{
    const QStringList files = selectedFiles();
    if (files.isEmpty() || files.first().isEmpty() || QFileInfo(files.first()).isDir()) {
        QFileDialog::accept(); // a folder typed in is opened
        return;
    }
    const QString name = ImageFileName(files.first());
    const QFileInfo info(name);
    const bool exists = info.exists() || info.isSymLink();
    if (exists) {
        QMessageBox question(QMessageBox::Warning, windowTitle(),
                             QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                             QMessageBox::Yes | QMessageBox::No, this);
        question.setDefaultButton(QMessageBox::No);
        if (question.exec() != QMessageBox::Yes)
            return;
    }
    finalName_ = name;
    replace_ = exists;
    QDialog::accept();
}

QString DurationText(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

TfrmWriteImage::TfrmWriteImage(JobRunner& runner, QWidget* parent) : QDialog(parent), runner_(runner)
{
    setObjectName(QStringLiteral("frmWriteImage"));
    setWindowTitle(QStringLiteral("Writing Image..."));
    // No close box and no system menu: Stop is the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setMinimumWidth(320);
    auto* elapsedCaption = new QLabel(QStringLiteral("Time elapsed:"), this);
    lblTimeElapsed = new QLabel(this);
    lblTimeElapsed->setObjectName(QStringLiteral("lblTimeElapsed"));
    auto* leftCaption = new QLabel(QStringLiteral("Time left:"), this);
    lblTimeLeft = new QLabel(this);
    lblTimeLeft->setObjectName(QStringLiteral("lblTimeLeft"));
    btnStop = new QPushButton(QStringLiteral("Stop"), this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(50);

    auto* layout = new QGridLayout(this);
    layout->addWidget(ProgressBar, 0, 0, 1, 3);
    layout->addWidget(elapsedCaption, 1, 0);
    layout->addWidget(lblTimeElapsed, 1, 1);
    layout->addWidget(leftCaption, 2, 0);
    layout->addWidget(lblTimeLeft, 2, 1);
    layout->addWidget(btnStop, 2, 2);
    layout->setColumnStretch(1, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnStop, &QPushButton::clicked, this, &TfrmWriteImage::btnStopClick);
    connect(Timer, &QTimer::timeout, this, &TfrmWriteImage::TimerTimer);
}

ImageReport TfrmWriteImage::Execute(std::unique_ptr<ImageSaver> saver)
{
    saver_ = std::move(saver);
    report_ = ImageReport{};
    ProgressBar->setValue(0);
    lblTimeElapsed->clear();
    lblTimeLeft->clear();
    running_ = true;
    clock_.start();
    ImageSaver* copying = saver_.get();
    runner_.Start([this, copying](WorkerControl& control) { report_ = copying->Run(control); },
                  [this] { Finished(); });
    Timer->start();
    exec();
    Timer->stop();
    saver_.reset();
    return report_;
}

void TfrmWriteImage::Finished()
{
    running_ = false;
    TimerTimer();
    accept();
}

void TfrmWriteImage::reject()
{
    if (!running_)
        QDialog::reject();
}

void TfrmWriteImage::btnStopClick()
{
    if (!running_)
        return;
    // The copy waits while the question is open; No lets it go on.
    WorkerControl& control = runner_.Control();
    control.Pause();
    const auto answer = MsgBoxEx(this, QStringLiteral("Stop writing the image? The incomplete image will be removed."),
                                 QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        control.RequestStop(); // Finished follows once the copy has removed its file
    else
        control.Resume();
}

void TfrmWriteImage::TimerTimer()
{
    const int percent = running_ ? runner_.Control().Progress() : ProgressBar->value();
    const qint64 elapsed = clock_.elapsed();
    ProgressBar->setValue(running_ ? percent : (report_.outcome == ImageReport::Outcome::Complete ? 100 : percent));
    lblTimeElapsed->setText(DurationText(elapsed));
    if (percent > 0)
        lblTimeLeft->setText(DurationText(elapsed * (100 - percent) / percent));
}

} // namespace quendel::gui
