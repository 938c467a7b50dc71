#pragma once

#include <QDialog>

class QCheckBox;

namespace quendel {
class TOptions;
}

namespace quendel::gui {

// The Settings dialog. Its check boxes hold the live settings while the program runs; they
// are read from the options when it is made and written back when it is destroyed.
class TfrmSettings final : public QDialog {
    Q_OBJECT
public:
    TfrmSettings(TOptions& options, QWidget* parent = nullptr);
    ~TfrmSettings() override;

    QCheckBox* chkDeterminate = nullptr;
    QCheckBox* chkMountPoint = nullptr;
    QCheckBox* chkAdvanced = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    TOptions& options_;
    bool shownDeterminate_ = true;
    bool shownMountPoint_ = true;
    bool shownAdvanced_ = false;
};

// The About box.
class TfrmAbout final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
};

// The maker's notice line and web page.
QString NoticeText();
QString WebPageAddress();

} // namespace quendel::gui
