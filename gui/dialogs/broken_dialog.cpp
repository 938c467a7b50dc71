#include "dialogs/broken_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "helper.h"

namespace quendel::gui {

TFrmBroken::TFrmBroken(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmBroken"));
    setWindowTitle(QStringLiteral("Broken File Name"));
    // A title bar without buttons: the dialog ends only through its own buttons (or Esc, Skip).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    lblBroken = new QLabel(QStringLiteral("Broken file name:"), this);
    lblBroken->setObjectName(QStringLiteral("lblBroken"));
    edtOldName = new QLineEdit(this);
    edtOldName->setObjectName(QStringLiteral("edtOldName"));
    edtOldName->setReadOnly(true);
    edtOldName->setEnabled(false);
    lblBroken->setBuddy(edtOldName);
    lblNew = new QLabel(QStringLiteral("New file name:"), this);
    lblNew->setObjectName(QStringLiteral("lblNew"));
    edtNewName = new QLineEdit(this);
    edtNewName->setObjectName(QStringLiteral("edtNewName"));
    edtNewName->setMinimumWidth(280);
    lblNew->setBuddy(edtNewName);
    chkChangeAll = new QCheckBox(QStringLiteral("Change all unknown symbols to:"), this);
    chkChangeAll->setObjectName(QStringLiteral("chkChangeAll"));
    edtSymbol = new QLineEdit(this);
    edtSymbol->setObjectName(QStringLiteral("edtSymbol"));
    // One letter or digit; the blank shows as "_".
    edtSymbol->setInputMask(QStringLiteral("N;_"));
    edtSymbol->setFixedWidth(edtSymbol->fontMetrics().horizontalAdvance(QStringLiteral("WW")) + 12);
    edtSymbol->setEnabled(false);
    edtSymbol->setAccessibleName(QStringLiteral("Symbol"));
    edtSymbol->setAccessibleDescription(QStringLiteral("The letter or digit each unknown symbol of the name becomes"));
    btnSkip = new QPushButton(QStringLiteral("Skip"), this);
    btnSkip->setObjectName(QStringLiteral("btnSkip"));
    btnSkip->setAutoDefault(false);
    btnSkipAll = new QPushButton(QStringLiteral("Skip All"), this);
    btnSkipAll->setObjectName(QStringLiteral("btnSkipAll"));
    btnSkipAll->setAutoDefault(false);
    btnRename = new QPushButton(QStringLiteral("Rename"), this);
    btnRename->setObjectName(QStringLiteral("btnRename"));
    btnRename->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblBroken);
    layout->addWidget(edtOldName);
    layout->addWidget(lblNew);
    layout->addWidget(edtNewName);
    auto* change = new QHBoxLayout();
    change->addWidget(chkChangeAll);
    change->addWidget(edtSymbol);
    change->addStretch();
    layout->addLayout(change);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(btnRename);
    buttons->addWidget(btnSkip);
    buttons->addWidget(btnSkipAll);
    layout->addLayout(buttons);
    // Tab as the buttons stand, not as they were made.
    setTabOrder(edtSymbol, btnRename);
    setTabOrder(btnRename, btnSkip);
    setTabOrder(btnSkip, btnSkipAll);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(chkChangeAll, &QCheckBox::toggled, edtSymbol, &QWidget::setEnabled);
    // The caret stays before the one character, so each key typed replaces it.
    connect(edtSymbol, &QLineEdit::cursorPositionChanged, this, [this](int, int position) {
        if (position != 0)
            edtSymbol->setCursorPosition(0);
    });
    connect(btnRename, &QPushButton::clicked, this, &TFrmBroken::btnRenameClick);
    connect(btnSkip, &QPushButton::clicked, this, [this] { done(QMessageBox::No); });
    connect(btnSkipAll, &QPushButton::clicked, this, [this] { done(QMessageBox::NoToAll); });
}

void TFrmBroken::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    edtNewName->setFocus();
}

QString TFrmBroken::Replacement() const
{
    // The mask's blank shows as "_".
    const QString symbol = edtSymbol->text().trimmed();
    if (!chkChangeAll->isChecked() || symbol == QStringLiteral("_"))
        return {};
    return symbol;
}

QString TFrmBroken::ChosenName() const
{
    QString name = edtNewName->text();
    const QString symbol = Replacement();
    if (!symbol.isEmpty() && name.startsWith(QLatin1Char('?')))
        name.replace(0, 1, symbol);
    return name;
}

void TFrmBroken::btnRenameClick()
{
    const QString name = ChosenName();
    if (!name.isEmpty() && IsValidFileName(name.toStdString())) {
        done(QMessageBox::Yes);
        return;
    }
    MsgBoxEx(this, QStringLiteral("Invalid file name: \"%1\"").arg(name));
}

void TFrmBroken::ResetChangeAll()
{
    edtSymbol->clear();
    chkChangeAll->setChecked(false);
}

BrokenNameAnswer TFrmBroken::Ask(const std::string& oldName)
{
    const QString name = QString::fromStdString(oldName);
    edtOldName->setText(name);
    edtNewName->setText(name);
    BrokenNameAnswer answer;
    // Esc and anything else than the three buttons count as Skip.
    switch (exec()) {
    case QMessageBox::Yes: {
        answer.kind = BrokenNameAnswer::Kind::Rename;
        answer.newName = ChosenName().toStdString();
        answer.replacement = Replacement().toStdString();
        break;
    }
    case QMessageBox::NoToAll: answer.kind = BrokenNameAnswer::Kind::SkipAll; break;
    default: answer.kind = BrokenNameAnswer::Kind::Skip; break;
    }
    return answer;
}

namespace {

TFrmBroken* KeptDialog(QWidget* parent)
{
    return parent != nullptr ? parent->findChild<TFrmBroken*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

BrokenNameAnswer AskBrokenName(QWidget* parent, const std::string& oldName)
{
    if (TFrmBroken* dialog = KeptDialog(parent))
        return dialog->Ask(oldName);
    if (parent == nullptr) {
        TFrmBroken dialog;
        return dialog.Ask(oldName);
    }
    return (new TFrmBroken(parent))->Ask(oldName);
}

void ResetBrokenName(QWidget* parent)
{
    if (TFrmBroken* dialog = KeptDialog(parent))
        dialog->ResetChangeAll();
}

} // namespace quendel::gui
