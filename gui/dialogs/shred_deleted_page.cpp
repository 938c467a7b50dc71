#include "dialogs/shred_deleted_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "helper.h"
#include "run_command.h"
#include "running_operations.h"
#include "shred/mounted_volumes.h"

namespace quendel::gui {

namespace {

QLabel* BoldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// How many of the tool's last lines stay in view after a run.
constexpr int kLinesKept = 200;

} // namespace

TShredDeletedPage::TShredDeletedPage(RunningOperations* operations, QWidget* parent)
    : QWidget(parent), operations_(operations), tool_(TRunComm::DefaultTool())
{
    if (!operations_) {
        ownOperations_ = std::make_unique<RunningOperations>();
        operations_ = ownOperations_.get();
    }
    Label1 = new QLabel(tr("This process allows you to shred the deleted files of a selected drive. Doing this "
                           "means that deleted files will be unrecoverable and unreadable after the completion of "
                           "this process."),
                        this);
    Label1->setWordWrap(true);
    Label2 = BoldLabel(tr("This process can take a long time to complete, so please be patient"), this);
    Label2->setWordWrap(true);
    Label4 = BoldLabel(tr("Select drive:"), this);
    DriveComboBox1 = new QComboBox(this);
    DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
    BitBtn1 = new QPushButton(tr("Process"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    StopButton = new QPushButton(tr("Stop"), this);
    StopButton->setEnabled(false);
    Progress = new QProgressBar(this);
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Output = new QPlainTextEdit(this);
    Output->setReadOnly(true);
    Output->setMaximumBlockCount(kLinesKept);
    Output->setAccessibleName(QStringLiteral("Output"));
    Output->setAccessibleDescription(QStringLiteral("What the shredding tool reports"));
    StatusLabel = new QLabel(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    auto* driveRow = new QHBoxLayout;
    driveRow->addWidget(Label4);
    driveRow->addWidget(DriveComboBox1, 1);
    layout->addLayout(driveRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(StopButton);
    layout->addLayout(buttons);
    layout->addWidget(Progress);
    layout->addWidget(Output, 1);
    layout->addWidget(StatusLabel);

    connect(BitBtn1, &QPushButton::clicked, this, &TShredDeletedPage::Process);
    connect(StopButton, &QPushButton::clicked, this, &TShredDeletedPage::StopWipe);
    RefreshDrives();
}

TShredDeletedPage::~TShredDeletedPage() = default; // the runner stops a wipe under way

void TShredDeletedPage::RefreshDrives()
{
    const QString chosen = ChosenMountPoint();
    DriveComboBox1->clear();
    for (const MountedVolume& volume : WritableMounts())
        DriveComboBox1->addItem(QString::fromStdString(MountedVolumeText(volume)),
                                QString::fromStdString(volume.mountPoint));
    const int index = DriveComboBox1->findData(chosen);
    if (index >= 0)
        DriveComboBox1->setCurrentIndex(index);
}

QString TShredDeletedPage::ChosenMountPoint() const { return DriveComboBox1->currentData().toString(); }

void TShredDeletedPage::Process()
{
    if (!operations_->IsEmpty()) {
        MsgBoxEx(this, tr("An operation is currently in progress"), QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    const QString mountPoint = ChosenMountPoint();
    if (mountPoint.isEmpty())
        return;
    if (MsgBoxEx(this,
                 tr("While its free space is wiped, the file system of %1 is full: other programs that write to it "
                    "meanwhile may fail. Do you want to continue?")
                     .arg(mountPoint),
                 QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    runner_ = std::make_unique<TRunComm>(QStringLiteral("freespace"),
                                         QStringList{QStringLiteral("-p"), QStringLiteral("5"), QStringLiteral("-c"),
                                                     mountPoint},
                                         operations_);
    runner_->SetTool(tool_);
    Output->clear();
    Progress->setValue(0);
    connect(runner_.get(), &TRunComm::LineAdded, Output, &QPlainTextEdit::appendPlainText);
    connect(runner_.get(), &TRunComm::ProgressChanged, Progress, &QProgressBar::setValue);
    connect(runner_.get(), &TRunComm::Finished, this, &TShredDeletedPage::RunEnded);
    if (!runner_->Start()) {
        for (const QString& line : runner_->OutputLines())
            Output->appendPlainText(line);
        RunEnded(runner_->Status());
        return;
    }
    StatusLabel->setText(runner_->Status());
    BitBtn1->setEnabled(false);
    DriveComboBox1->setEnabled(false);
    StopButton->setEnabled(true);
}

void TShredDeletedPage::StopWipe()
{
    if (runner_)
        runner_->Stop();
}

void TShredDeletedPage::RunEnded(const QString& status)
{
    StatusLabel->setText(status);
    if (status == QLatin1String("done"))
        Progress->setValue(100);
    BitBtn1->setEnabled(true);
    DriveComboBox1->setEnabled(true);
    StopButton->setEnabled(false);
    RefreshDrives();
    emit WipeFinished(status);
}

} // namespace quendel::gui
