#include "dialogs/delete_process_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>

#include "results/size_text.h"

namespace quendel::gui {

namespace {

QLabel* BoldLabel(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

TuDeleteProcess::TuDeleteProcess(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("uDeleteProcess"));
    setWindowTitle(QStringLiteral("Deletion process"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    Label1 = BoldLabel(QStringLiteral("Files to delete:"), "Label1", this);
    Label2 = new QLabel(QStringLiteral("1 / 3"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3 = BoldLabel(QStringLiteral("Current file:"), "Label3", this);
    Label4 = new QLabel(QStringLiteral("Label4"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setMinimumWidth(280);
    prog = new QProgressBar(this);
    prog->setObjectName(QStringLiteral("prog"));
    prog->setRange(0, 20);
    prog->setTextVisible(false);
    lblBytes = new QLabel(this);
    lblBytes->setObjectName(QStringLiteral("lblBytes"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(Label2, 0, 1);
    layout->addWidget(Label3, 1, 0);
    layout->addWidget(Label4, 1, 1);
    layout->addWidget(prog, 2, 0, 1, 2);
    layout->addWidget(lblBytes, 3, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TuDeleteProcess::ShowFile(std::size_t n, std::size_t count, const QString& name)
{
    Label2->setText(QStringLiteral("%1 / %2").arg(n).arg(count));
    Label4->setText(name);
    prog->setValue(0);
    lblBytes->clear();
    emit FileShown(Label2->text());
}

void TuDeleteProcess::ShowPass(int pass) { prog->setValue(4 * pass); }

void TuDeleteProcess::ShowBytes(std::uint64_t written, std::uint64_t length, int pass)
{
    lblBytes->setText(QStringLiteral("Pass %1 of 5: %2 of %3")
                          .arg(pass)
                          .arg(QString::fromStdString(FormatSize(static_cast<std::int64_t>(written))),
                               QString::fromStdString(FormatSize(static_cast<std::int64_t>(length)))));
}

void TuDeleteProcess::reject()
{
    if (!shredding_)
        QDialog::reject();
}

void TuDeleteProcess::closeEvent(QCloseEvent* event)
{
    if (shredding_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

} // namespace quendel::gui
