#include "helper.h"

namespace quendel::gui {

QMessageBox::StandardButton MsgBoxEx(QWidget* owner, const QString& text, QMessageBox::Icon icon,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, QStringLiteral("Quendel"), text, buttons, owner);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    box.setObjectName(QStringLiteral("QuendelMessageBox"));
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton MsgBox(const QString& text, QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    return MsgBoxEx(nullptr, text, icon, buttons);
}

void ShowMsg(const QString& text) { MsgBox(text); }

} // namespace quendel::gui
