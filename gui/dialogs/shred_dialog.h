#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

#include "shred/shredder.h"

class QComboBox;
class QFileSystemModel;
class QLabel;
class QListView;
class QModelIndex;
class QPushButton;
class QTabWidget;

namespace quendel::gui {

class JobRunner;
class RunningOperations;
class TuDeleteProcess;

// "Shred Files": a browser of the file system in which the user selects files and shreds them
// with "Process". The shredding runs on the job runner's thread while "Deletion process"
// follows it; the window is not modal, and closing it during a shredding only hides it.
class TfrmShredFiles final : public QDialog {
    Q_OBJECT
public:
    TfrmShredFiles(JobRunner& runner, RunningOperations& operations, QWidget* parent = nullptr);
    ~TfrmShredFiles() override;

    // Adds a page of another tool beside " Shred Files "; "Process" then works for the first page only.
    void AddPage(QWidget* page, const QString& title);

    // The folder the list shows.
    void SetFolder(const QString& path);
    QString Folder() const;

    // "Process": the files selected, bottom-up, shredded after a confirmation.
    void BitBtn1Click();
    bool Shredding() const { return shredding_; }
    const ShredReport& LastReport() const { return lastReport_; }
    // The confirmation (the text asked; true to go on) and whether the end shows its summary;
    // tests answer and read LastReport instead.
    void SetConfirm(std::function<bool(const QString&)> confirm) { confirm_ = std::move(confirm); }
    void SetShowSummary(bool show) { showSummary_ = show; }
    TuDeleteProcess& ProgressWindow() { return *progress_; }

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* ShellComboBox1 = nullptr;
    QListView* ShellListView1 = nullptr;
    QFileSystemModel* Model = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

signals:
    void ShreddingEnded();

private:
    void FillPlaces();
    void ListDoubleClicked(const QModelIndex& index);
    void Finished();

    JobRunner& runner_;
    RunningOperations& operations_;
    TuDeleteProcess* progress_ = nullptr;
    std::function<bool(const QString&)> confirm_;
    bool showSummary_ = true;
    bool shredding_ = false;
    std::vector<std::string> files_;
    ShredReport lastReport_;
    QStringList recent_;
};

} // namespace quendel::gui
