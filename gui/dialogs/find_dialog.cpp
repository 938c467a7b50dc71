#include "dialogs/find_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quendel::gui {

TfrmFind::TfrmFind(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmFind"));
    setWindowTitle(QStringLiteral("Find"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Label1 = new QLabel(QStringLiteral("Find what:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    edtName = new QLineEdit(this);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setMinimumWidth(200);
    Label1->setBuddy(edtName);
    chkDeleteonly = new QCheckBox(QStringLiteral("Deleted only"), this);
    chkDeleteonly->setObjectName(QStringLiteral("chkDeleteonly"));
    chkDeleteonly->setChecked(true);
    btnFind = new QPushButton(QStringLiteral("Find Next"), this);
    btnFind->setObjectName(QStringLiteral("btnFind"));
    btnFind->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(edtName, 0, 1);
    layout->addWidget(btnFind, 0, 2);
    layout->addWidget(chkDeleteonly, 1, 1);
    layout->addWidget(btnCancel, 1, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnFind, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TfrmFind::Pattern() const { return edtName->text(); }

bool TfrmFind::DeletedOnly() const { return chkDeleteonly->isChecked(); }

void TfrmFind::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    edtName->setFocus();
    edtName->selectAll();
}

} // namespace quendel::gui
