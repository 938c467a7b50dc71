#include "settings_dialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "config/options.h"
#include "images.h"

namespace quendel::gui {

QString NoticeText() { return QStringLiteral("Copyright \u00A9 Tarnwick. All rights reserved."); }

QString WebPageAddress() { return QStringLiteral("https://tarnwick.example/quendel/"); }

TfrmSettings::TfrmSettings(TOptions& options, QWidget* parent) : QDialog(parent), options_(options)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* pageControl = new QTabWidget(this);
    pageControl->setObjectName(QStringLiteral("PageControl"));
    auto* tabMain = new QWidget(pageControl);
    tabMain->setObjectName(QStringLiteral("TabMain"));
    auto* tabLayout = new QVBoxLayout(tabMain);
    chkDeterminate = new QCheckBox(QStringLiteral("Determinate file's recovery probability"), tabMain);
    chkDeterminate->setObjectName(QStringLiteral("chkDeterminate"));
    chkMountPoint = new QCheckBox(QStringLiteral("Show \"Mount Point\" prompt"), tabMain);
    chkMountPoint->setObjectName(QStringLiteral("chkMountPoint"));
    chkMountPoint->setVisible(false);
    chkAdvanced = new QCheckBox(QStringLiteral("Show advanced commands"), tabMain);
    chkAdvanced->setObjectName(QStringLiteral("chkAdvanced"));
    tabLayout->addWidget(chkDeterminate);
    tabLayout->addWidget(chkMountPoint);
    tabLayout->addWidget(chkAdvanced);
    tabLayout->addStretch();
    pageControl->addTab(tabMain, QStringLiteral("Main"));
    layout->addWidget(pageControl);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    chkDeterminate->setChecked(options_.Find("CheckDeterminate").GetBoolean());
    chkMountPoint->setChecked(options_.Find("CheckMountPoint").GetBoolean());
    chkAdvanced->setChecked(options_.Find("ShowAdvancedCommands").GetBoolean());
}

TfrmSettings::~TfrmSettings()
{
    try {
        options_.Find("CheckDeterminate").SetBoolean(chkDeterminate->isChecked());
        options_.Find("CheckMountPoint").SetBoolean(chkMountPoint->isChecked());
        options_.Find("ShowAdvancedCommands").SetBoolean(chkAdvanced->isChecked());
    } catch (const OptionError&) {
        // The options are declared by the main window; nothing else can fail here.
    }
}

void TfrmSettings::showEvent(QShowEvent* event)
{
    shownDeterminate_ = chkDeterminate->isChecked();
    shownMountPoint_ = chkMountPoint->isChecked();
    shownAdvanced_ = chkAdvanced->isChecked();
    QDialog::showEvent(event);
}

void TfrmSettings::done(int result)
{
    if (result != QDialog::Accepted) {
        chkDeterminate->setChecked(shownDeterminate_);
        chkMountPoint->setChecked(shownMountPoint_);
        chkAdvanced->setChecked(shownAdvanced_);
    }
    QDialog::done(result);
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setPixmap(DriveImage(1).pixmap(48, 48));
    top->addWidget(image);
    auto* texts = new QVBoxLayout();
    auto* name = new QLabel(QStringLiteral("Quendel 1.0"), this);
    name->setObjectName(QStringLiteral("lbName"));
    QFont nameFont(QStringLiteral("Tahoma"));
    nameFont.setPixelSize(16);
    name->setFont(nameFont);
    auto* copyright = new QLabel(NoticeText(), this);
    copyright->setObjectName(QStringLiteral("lbCopyright"));
    auto* url = new QLabel(this);
    url->setObjectName(QStringLiteral("stURL"));
    url->setText(QStringLiteral("<a href=\"%1\" style=\"color: blue; text-decoration: underline\">%1</a>")
                     .arg(WebPageAddress().toHtmlEscaped()));
    url->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    url->setCursor(Qt::PointingHandCursor);
    connect(url, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    texts->addWidget(name);
    texts->addWidget(copyright);
    texts->addWidget(url);
    top->addLayout(texts);
    layout->addLayout(top);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Panel1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("Button1"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace quendel::gui
