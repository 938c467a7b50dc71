#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace quendel::gui {

// Message boxes titled "Quendel" that stay on top of other windows. defaultButton is the one
// Enter presses (NoButton: the box picks).
QMessageBox::StandardButton MsgBoxEx(QWidget* owner, const QString& text, QMessageBox::Icon icon = QMessageBox::NoIcon,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton MsgBox(const QString& text, QMessageBox::Icon icon = QMessageBox::NoIcon,
                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// A plain OK box without icon: the system's error texts.
void ShowMsg(const QString& text);

} // namespace quendel::gui
