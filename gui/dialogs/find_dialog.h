#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quendel::gui {

// The Find dialog: a name or mask and "Deleted only". Made once and kept, so its fields keep
// their values between uses; "Find next file" reads them without showing it. "Find Next"
// closes it with the OK result, "Cancel" with the Cancel result.
class TfrmFind final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFind(QWidget* parent = nullptr);

    QString Pattern() const;
    bool DeletedOnly() const;

    QLabel* Label1 = nullptr;
    QLineEdit* edtName = nullptr;
    QPushButton* btnFind = nullptr;
    QPushButton* btnCancel = nullptr;
    QCheckBox* chkDeleteonly = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace quendel::gui
