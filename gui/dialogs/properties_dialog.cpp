#include "dialogs/properties_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "volume/entry_reader.h"

namespace quendel::gui {

std::vector<std::pair<std::string, std::string>> PropertyRows(const EntryProperties& entry, const Explanation* why,
                                                               const EntryReadCheck* data)
{
    const bool ntfs = entry.fileSystem == FileSystemType::NTFS;
    std::vector<std::pair<std::string, std::string>> rows = {
        {"path", entry.path},
        {ntfs ? "record" : "first cluster", std::to_string(entry.id)},
        {"type", entry.folder ? "folder" : "file"},
        {"deleted", entry.deleted ? "yes" : "no"},
    };
    if (!entry.folder)
        rows.emplace_back("size", std::to_string(entry.size));
    for (auto& line : PropertyLines(entry))
        rows.push_back(std::move(line));
    const std::uint8_t condition = why != nullptr ? why->judgement.condition : entry.condition;
    if (condition != kConditionNotJudged)
        rows.emplace_back("condition", std::string(condition == kConditionGood ? "Good" : "Bad") +
                                           (data != nullptr ? UnreadableClause(*data) : ""));
    const std::string reason = why != nullptr ? why->ReasonDetails()
                               : entry.condition != kConditionNotJudged && entry.reason != kReasonNone
                                   ? ReasonText(entry.reason)
                                   : std::string();
    if (!reason.empty())
        rows.emplace_back("reason", reason);
    if (why != nullptr) {
        if (const std::string owner = why->OwnerText(); !owner.empty())
            rows.emplace_back("owner", owner);
        if (!why->error.empty())
            rows.emplace_back("error", why->error);
    }
    return rows;
}

namespace {

QString Heading(const QString& field)
{
    return field.isEmpty() ? field : field.front().toUpper() + field.mid(1) + QLatin1Char(':');
}

} // namespace

TfrmProperties::TfrmProperties(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmProperties"));
    setWindowTitle(QStringLiteral("Properties"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setWordWrap(true);
    form_ = new QFormLayout;
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    txtRuns = new QPlainTextEdit(this);
    txtRuns->setObjectName(QStringLiteral("txtRuns"));
    txtRuns->setAccessibleName(QStringLiteral("Runs"));
    txtRuns->setReadOnly(true);
    txtRuns->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtRuns->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    txtRuns->setTabChangesFocus(true);
    txtRuns->hide();

    btnCopy = new QPushButton(QStringLiteral("&Copy"), this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnCopy->setAccessibleName(QStringLiteral("Copy"));
    btnCopy->setEnabled(false);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAccessibleName(QStringLiteral("Close"));
    btnClose->setDefault(true);
    connect(btnCopy, &QPushButton::clicked, this, &TfrmProperties::CopyClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCopy);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStatus);
    layout->addLayout(form_);
    layout->addWidget(txtRuns, 1);
    layout->addLayout(buttons);
    resize(520, 480);
}

void TfrmProperties::ClearForm()
{
    while (form_->rowCount() > 0)
        form_->removeRow(0);
    txtRuns->clear();
    txtRuns->hide();
    text_.clear();
    btnCopy->setEnabled(false);
}

void TfrmProperties::AddRow(const QString& field, const QString& value)
{
    auto* label = new QLabel(Heading(field), this);
    auto* shown = new QLabel(value, this);
    shown->setObjectName(QStringLiteral("val_") + QString(field).replace(QLatin1Char(' '), QLatin1Char('_')));
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    shown->setAccessibleName(Heading(field).chopped(1));
    label->setBuddy(shown);
    form_->addRow(label, shown);
}

void TfrmProperties::ShowReading(const QString& path)
{
    ClearForm();
    lblStatus->setText(QStringLiteral("Reading the properties of %1...").arg(path));
    lblStatus->show();
}

void TfrmProperties::ShowProperties(const EntryProperties& entry, const Explanation* why, const EntryReadCheck* check)
{
    ClearForm();
    lblStatus->hide();
    lblStatus->clear();
    for (const auto& [field, value] : PropertyRows(entry, why, check)) {
        AddRow(QString::fromStdString(field), QString::fromStdString(value));
        text_ += QString::fromStdString(field) + QStringLiteral(": ") + QString::fromStdString(value) + QLatin1Char('\n');
    }
    const QString runs = QString::fromStdString(RunsTable(entry));
    if (!runs.isEmpty()) {
        txtRuns->setPlainText(runs);
        txtRuns->show();
        text_ += runs;
    }
    setWindowTitle(QStringLiteral("Properties of %1").arg(QString::fromStdString(entry.path)));
    btnCopy->setEnabled(true);
    // The rows were made after the controls below them: Tab goes down the form first.
    QWidget* previous = nullptr;
    for (int row = 0; row < form_->rowCount(); ++row) {
        QWidget* value = form_->itemAt(row, QFormLayout::FieldRole)->widget();
        if (previous != nullptr)
            setTabOrder(previous, value);
        previous = value;
    }
    for (QWidget* next : {static_cast<QWidget*>(txtRuns), static_cast<QWidget*>(btnCopy), static_cast<QWidget*>(btnClose)}) {
        if (previous != nullptr)
            setTabOrder(previous, next);
        previous = next;
    }
}

QString TfrmProperties::Value(const QString& field) const
{
    const auto* shown = findChild<QLabel*>(QStringLiteral("val_") + QString(field).replace(QLatin1Char(' '), QLatin1Char('_')));
    return shown != nullptr ? shown->text() : QString();
}

void TfrmProperties::CopyClick() { QApplication::clipboard()->setText(text_); }

} // namespace quendel::gui
