#pragma once

#include <QDialog>
#include <string>

#include "recover/broken_names.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quendel::gui {

// The "Broken File Name" dialog: a name that begins with "?" is renamed, skipped, or every
// such name skipped; "Change all unknown symbols to:" chooses one letter or digit for the
// first character of this name and of all later broken names of the run (any script's letter,
// given on as UTF-8). Rename takes only a valid name.
class TFrmBroken final : public QDialog {
    Q_OBJECT
public:
    explicit TFrmBroken(QWidget* parent = nullptr);

    // Shows the dialog modally for one name and gives the user's answer.
    BrokenNameAnswer Ask(const std::string& oldName);
    // A new run: no replacement character chosen.
    void ResetChangeAll();

    QLabel* lblBroken = nullptr;
    QLineEdit* edtOldName = nullptr;
    QLabel* lblNew = nullptr;
    QLineEdit* edtNewName = nullptr;
    QCheckBox* chkChangeAll = nullptr;
    QLineEdit* edtSymbol = nullptr;
    QPushButton* btnSkip = nullptr;
    QPushButton* btnSkipAll = nullptr;
    QPushButton* btnRename = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The chosen letter or digit; empty when none is.
    QString Replacement() const;
    // The new name with a leading unknown "?" replaced by the chosen character.
    QString ChosenName() const;
    void btnRenameClick();
};

// Asks about one broken name on the GUI thread, modally over parent. The dialog is kept as a
// child of parent, so the replacement box keeps its state from one name to the next;
// ResetBrokenName starts a new run with it cleared.
BrokenNameAnswer AskBrokenName(QWidget* parent, const std::string& oldName);
void ResetBrokenName(QWidget* parent);

} // namespace quendel::gui
