#include "dialogs/recover_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <system_error>

#include "config/options.h"
#include "helper.h"
#include "images.h"

namespace quendel::gui {

namespace {

std::string ToLocal(const QString& text) { return QFile::encodeName(text).toStdString(); }

QString FromLocal(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

// Blanks off both ends, as the folder check takes them off.
QString TrimBlanks(QString text)
{
    while (text.startsWith(QLatin1Char(' ')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

} // namespace

QString TFrmRecover::DefaultFolder() { return QDir::homePath() + QStringLiteral("/Undelete files/"); }

TFrmRecover::TFrmRecover(std::string sourcePath, TOptions* options, QWidget* parent)
    : QDialog(parent), sourcePath_(std::move(sourcePath)), options_(options), check_(CheckOutputFolder)
{
    setObjectName(QStringLiteral("FrmRecover"));
    setWindowTitle(QStringLiteral("Recover"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setPixmap(ToolIcon(ToolImage::Recover).pixmap(32, 32));
    Image->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    lblFolder = new QLabel(QStringLiteral("Output folder:"), this);
    lblFolder->setObjectName(QStringLiteral("lblFolder"));
    edtPath = new QLineEdit(this);
    edtPath->setObjectName(QStringLiteral("edtPath"));
    edtPath->setMinimumWidth(300);
    lblFolder->setBuddy(edtPath);
    Browse = new QPushButton(QStringLiteral("Browse..."), this);
    Browse->setObjectName(QStringLiteral("Browse"));
    Browse->setAutoDefault(false);
    chStructure = new QCheckBox(QStringLiteral("Restore folder structure"), this);
    chStructure->setObjectName(QStringLiteral("chStructure"));
    chAllFiles = new QCheckBox(QStringLiteral("Recover all files"), this);
    chAllFiles->setObjectName(QStringLiteral("chAllFiles"));
    chAllFiles->setChecked(true);
    chManifest = new QCheckBox(QStringLiteral("Write a recovery manifest"), this);
    chManifest->setObjectName(QStringLiteral("chManifest"));
    chManifest->setToolTip(QStringLiteral("recovery-manifest.csv in the output folder: each written file's path on the "
                                          "volume, its output path, size, condition, damage and SHA-256"));
    chManifest->setChecked(true);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto* fields = new QGridLayout();
    fields->addWidget(lblFolder, 0, 0, 1, 2);
    fields->addWidget(edtPath, 1, 0);
    fields->addWidget(Browse, 1, 1);
    fields->addWidget(chStructure, 2, 0, 1, 2);
    fields->addWidget(chAllFiles, 3, 0, 1, 2);
    fields->addWidget(chManifest, 4, 0, 1, 2);
    auto* top = new QHBoxLayout();
    top->addWidget(Image);
    top->addLayout(fields, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(Browse, &QPushButton::clicked, this, &TFrmRecover::BrowseClick);
    connect(btnOK, &QPushButton::clicked, this, &TFrmRecover::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    edtPath->setText(DefaultFolder());
    if (options_ != nullptr) {
        try {
            edtPath->setText(FromLocal(options_->Find("PathRecover").GetString()));
            chAllFiles->setChecked(options_->Find("CheckRecoverAll").GetBoolean());
            chStructure->setChecked(options_->Find("CheckRestoreStructure").GetBoolean());
            chManifest->setChecked(options_->Find("CheckRecoveryManifest").GetBoolean());
        } catch (const OptionError&) {
            // Undeclared options leave the defaults.
        }
    }
}

TFrmRecover::~TFrmRecover()
{
    if (options_ == nullptr)
        return;
    try {
        options_->Find("PathRecover").SetString(ToLocal(edtPath->text()));
        options_->Find("CheckRecoverAll").SetBoolean(chAllFiles->isChecked());
        options_->Find("CheckRestoreStructure").SetBoolean(chStructure->isChecked());
        options_->Find("CheckRecoveryManifest").SetBoolean(chManifest->isChecked());
    } catch (const OptionError&) {
        // The options are declared by the program; nothing else can fail here.
    }
}

void TFrmRecover::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A path typed at once replaces the one shown.
    edtPath->setFocus(Qt::OtherFocusReason);
    edtPath->selectAll();
}

bool TFrmRecover::RestoreStructure() const { return chStructure->isChecked(); }

bool TFrmRecover::RecoverAll() const { return chAllFiles->isChecked(); }

bool TFrmRecover::WriteManifest() const { return chManifest->isChecked(); }

void TFrmRecover::BrowseClick()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose path for recovery"), QString(),
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        edtPath->setText(folder);
}

void TFrmRecover::btnOKClick()
{
    OutputChoice choice;
    std::string error;
    const bool typed = check_(ToLocal(edtPath->text()), sourcePath_, choice, error);
    edtPath->setText(TrimBlanks(edtPath->text()));
    if (!typed) {
        MsgBoxEx(this, FromLocal(error));
        return;
    }
    if (!edtPath->text().endsWith(QLatin1Char('/')))
        edtPath->setText(edtPath->text() + QLatin1Char('/'));

    const QString shown = FromLocal(choice.path.string());
    if (choice.onSourceVolume &&
        MsgBoxEx(this,
                 QStringLiteral("The folder \"%1\" lies on the volume being recovered from. Writing there may "
                                "overwrite the very deleted files you are recovering. Use it anyway?")
                     .arg(shown),
                 QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    std::error_code ec;
    if (!std::filesystem::exists(choice.path, ec) &&
        MsgBoxEx(this, QStringLiteral("The specified folder does not exist. Do you want to create it?"),
                 QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    if (!MakeOutputFolder(choice.path, error)) {
        MsgBoxEx(this, FromLocal(error), QMessageBox::Warning);
        return;
    }
    chosen_ = choice.path;
    accept();
}

} // namespace quendel::gui
