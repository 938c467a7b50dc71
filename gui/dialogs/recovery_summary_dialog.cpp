#include "dialogs/recovery_summary_dialog.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "helper.h"
#include "results/size_text.h"

namespace quendel::gui {

namespace {

QString FilesWereNotWritten(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 file was not written")
                      : QStringLiteral("%1 files were not written").arg(count);
}

QString BytesText(std::uint64_t bytes)
{
    const QString exact = bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(qulonglong(bytes));
    if (bytes <= 1024)
        return QStringLiteral("Written: %1").arg(exact);
    const QString rounded = QString::fromStdString(FormatSize(static_cast<std::int64_t>(bytes)));
    return QStringLiteral("Written: %1 (%2)").arg(rounded, exact);
}

} // namespace

QString RecoveryEndText(const RecoverySummary& summary)
{
    QString text;
    switch (summary.end) {
    case RecoverySummary::End::Stopped:
        text = QStringLiteral("Stopped: %1").arg(FilesWereNotWritten(summary.notReached));
        break;
    case RecoverySummary::End::OutputFull:
        text = QStringLiteral("The output folder is full: %1; %2")
                   .arg(QString::fromStdString(summary.endReason), FilesWereNotWritten(summary.notReached));
        break;
    case RecoverySummary::End::Complete: text = QStringLiteral("Every chosen file was handled."); break;
    }
    if (summary.bad != 0 && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    if (summary.bad == 1)
        text += QStringLiteral(" 1 file written was judged Bad: parts of it may be another file's data.");
    else if (summary.bad > 1)
        text += QStringLiteral(" %1 files written were judged Bad: parts of them may be other files' data.")
                    .arg(summary.bad);
    return text;
}

TfrmRecoverySummary::TfrmRecoverySummary(const RecoverySummary& summary, QString outputFolder, QWidget* parent)
    : QDialog(parent), outputFolder_(std::move(outputFolder)),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("frmRecoverySummary"));
    setWindowTitle(QStringLiteral("Recovery finished"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    const auto count = [this](const char* name, const QString& text, std::size_t value) {
        auto* label = new QLabel(QStringLiteral("%1: %2").arg(text).arg(value), this);
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    auto* folder = new QLabel(this);
    folder->setObjectName(QStringLiteral("lblFolder"));
    folder->setTextFormat(Qt::PlainText);
    folder->setText(QStringLiteral("Output folder: %1").arg(outputFolder_));
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblRecovered = count("lblRecovered", QStringLiteral("Recovered"), summary.recovered);
    lblDamaged = count("lblDamaged", QStringLiteral("Damaged"), summary.damaged);
    lblRenamed = count("lblRenamed", QStringLiteral("Renamed"), summary.renamed);
    lblSkipped = count("lblSkipped", QStringLiteral("Skipped"), summary.skipped);
    lblFailed = count("lblFailed", QStringLiteral("Failed"), summary.failed);
    lblBad = count("lblBad", QStringLiteral("Judged Bad"), summary.bad);
    lblBytes = new QLabel(BytesText(summary.bytes), this);
    lblBytes->setObjectName(QStringLiteral("lblBytes"));
    lblEnd = new QLabel(RecoveryEndText(summary), this);
    lblEnd->setObjectName(QStringLiteral("lblEnd"));
    lblEnd->setTextFormat(Qt::PlainText);
    lblEnd->setWordWrap(true);

    // The manifest opens in the program the desktop has for it.
    manifest_ = QString::fromStdString(summary.manifest.string());
    lblManifest = new QLabel(this);
    lblManifest->setObjectName(QStringLiteral("lblManifest"));
    lblManifest->setTextFormat(Qt::RichText);
    lblManifest->setText(QStringLiteral("Manifest: <a href=\"%1\">%2</a>")
                             .arg(QUrl::fromLocalFile(manifest_).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                  manifest_.toHtmlEscaped()));
    lblManifest->setTextInteractionFlags(Qt::TextBrowserInteraction);
    lblManifest->setVisible(!manifest_.isEmpty());
    connect(lblManifest, &QLabel::linkActivated, this, [this] {
        if (!opener_(QUrl::fromLocalFile(manifest_)))
            MsgBoxEx(this, QStringLiteral("The file \"%1\" could not be opened.").arg(manifest_), QMessageBox::Warning);
    });

    lblProblems = new QLabel(QStringLiteral("Problems:"), this);
    lblProblems->setObjectName(QStringLiteral("lblProblems"));
    lstProblems = new QListWidget(this);
    lstProblems->setObjectName(QStringLiteral("lstProblems"));
    lstProblems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstProblems->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const std::string& problem : summary.problems)
        lstProblems->addItem(QString::fromStdString(problem));
    lblProblems->setBuddy(lstProblems);
    lstProblems->setAccessibleName(QStringLiteral("Problems")); // views take no name from a buddy
    lblProblems->setVisible(!summary.problems.empty());
    lstProblems->setVisible(!summary.problems.empty());

    lblBadFiles = new QLabel(QStringLiteral("Judged Bad (parts may be other files' data):"), this);
    lblBadFiles->setObjectName(QStringLiteral("lblBadFiles"));
    lstBadFiles = new QListWidget(this);
    lstBadFiles->setObjectName(QStringLiteral("lstBadFiles"));
    lstBadFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstBadFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const RecoverySummary::BadFile& file : summary.badFiles)
        lstBadFiles->addItem(QStringLiteral("%1: %2").arg(QString::fromStdString(file.path.string()),
                                                         QString::fromStdString(file.reason)));
    lblBadFiles->setBuddy(lstBadFiles);
    lstBadFiles->setAccessibleName(QStringLiteral("Judged Bad"));
    lblBadFiles->setVisible(!summary.badFiles.empty());
    lstBadFiles->setVisible(!summary.badFiles.empty());

    btnOpenFolder = new QPushButton(QStringLiteral("Open output folder"), this);
    btnOpenFolder->setObjectName(QStringLiteral("btnOpenFolder"));
    btnOpenFolder->setAutoDefault(false);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(folder);
    auto* counts = new QGridLayout();
    counts->addWidget(lblRecovered, 0, 0);
    counts->addWidget(lblDamaged, 0, 1);
    counts->addWidget(lblRenamed, 0, 2);
    counts->addWidget(lblSkipped, 1, 0);
    counts->addWidget(lblFailed, 1, 1);
    counts->addWidget(lblBad, 1, 2);
    layout->addLayout(counts);
    layout->addWidget(lblBytes);
    layout->addWidget(lblEnd);
    layout->addWidget(lblManifest);
    layout->addWidget(lblBadFiles);
    layout->addWidget(lstBadFiles, 1);
    layout->addWidget(lblProblems);
    layout->addWidget(lstProblems, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(btnOpenFolder);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    resize(520, summary.problems.empty() && summary.badFiles.empty() ? 0 : 360);

    connect(btnOpenFolder, &QPushButton::clicked, this, &TfrmRecoverySummary::OpenFolderClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmRecoverySummary::OpenFolderClick()
{
    if (!opener_(QUrl::fromLocalFile(outputFolder_)))
        MsgBoxEx(this, QStringLiteral("The folder \"%1\" could not be opened.").arg(outputFolder_), QMessageBox::Warning);
}

} // namespace quendel::gui
