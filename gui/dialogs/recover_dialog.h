#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "recover/recovery_job.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quendel {
class TOptions;
}

namespace quendel::gui {

// The Recover dialog: the output folder and the two options of a recovery. OK checks the
// folder (nothing typed, a folder on the volume being recovered from, a missing folder that
// is then made) and closes only when it can be written to; the chosen values are then read
// through the accessors. With options, the values are read from "PathRecover",
// "CheckRecoverAll", "CheckRestoreStructure" and "CheckRecoveryManifest" when the dialog is
// made and written back when it is destroyed, also after a cancel. It opens with the folder
// field focused and its text selected, whatever was clicked the time before.
class TFrmRecover final : public QDialog {
    Q_OBJECT
public:
    // How the typed folder is checked; CheckOutputFolder unless replaced.
    using FolderCheck = std::function<bool(std::string_view typed, const std::string& sourcePath, OutputChoice& choice,
                                           std::string& error)>;

    explicit TFrmRecover(std::string sourcePath, TOptions* options = nullptr, QWidget* parent = nullptr);
    ~TFrmRecover() override;

    // The device or image the next recovery reads from.
    void SetSourcePath(std::string sourcePath) { sourcePath_ = std::move(sourcePath); }
    void SetFolderCheck(FolderCheck check) { check_ = std::move(check); }

    // After OK: the output folder, which exists.
    const std::filesystem::path& ChosenFolder() const { return chosen_; }
    bool RestoreStructure() const;
    bool RecoverAll() const;
    bool WriteManifest() const;

    // The default output folder: "Undelete files" in the user's home.
    static QString DefaultFolder();

    QLabel* Image = nullptr;
    QLabel* lblFolder = nullptr;
    QLineEdit* edtPath = nullptr;
    QPushButton* Browse = nullptr;
    QCheckBox* chStructure = nullptr;
    QCheckBox* chAllFiles = nullptr;
    QCheckBox* chManifest = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BrowseClick();
    void btnOKClick();

    std::string sourcePath_;
    TOptions* options_;
    FolderCheck check_;
    std::filesystem::path chosen_;
};

} // namespace quendel::gui
