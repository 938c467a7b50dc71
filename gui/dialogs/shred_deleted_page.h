#pragma once

#include <QWidget>
#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace quendel::gui {

class RunningOperations;
class TRunComm;

// The " Shred Deleted Files " page: wipes the free space of a chosen mounted file system
// with the carried wiping tool, five passes, showing its progress and output.
class TShredDeletedPage final : public QWidget {
    Q_OBJECT
public:
    // operations: shared with the rest of the Shred Files window; the page keeps its own
    // list when none is given.
    explicit TShredDeletedPage(RunningOperations* operations = nullptr, QWidget* parent = nullptr);
    ~TShredDeletedPage() override;

    // Reads the mounted file systems again into the drive box.
    void RefreshDrives();
    // The mount point chosen in the drive box, or empty.
    QString ChosenMountPoint() const;
    // The tool the next run writes out (tests put another file in its place).
    void SetTool(const QString& path) { tool_ = path; }
    // Stops a wipe under way; the window calls it when it closes.
    void StopWipe();
    // The runner of the wipe under way or of the last one, or null.
    TRunComm* Runner() const { return runner_.get(); }

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* DriveComboBox1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* StopButton = nullptr;
    QProgressBar* Progress = nullptr;
    QPlainTextEdit* Output = nullptr;
    QLabel* StatusLabel = nullptr;

signals:
    void WipeFinished(const QString& status);

private:
    void Process();
    void RunEnded(const QString& status);

    std::unique_ptr<RunningOperations> ownOperations_;
    RunningOperations* operations_;
    std::unique_ptr<TRunComm> runner_;
    QString tool_;
};

} // namespace quendel::gui
