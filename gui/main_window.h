#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <filesystem>

#include "disk/drive_list.h"
#include "recover/broken_names.h"
#include "recover/recovery.h"
#include "disk/recognize.h"
#include "results/results_model.h"
#include "results/scan_batch.h"
#include "scan/scan_job.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QStackedWidget;
class QThread;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;

namespace quendel {
class TOptions;
class WorkerControl;
class ModelFeeder;
} // namespace quendel

namespace quendel::gui {

class FileListModel;
class FolderTreeModel;
class GuiScanSink;
class JobRunner;
class RecoveryController;
class SingleInstance;
class TfrmAbout;
class TfrmSettings;
class TFrmRecover;
class TfrmFind;

// Status panel 1: the progress of the running work, drawn as a bar of the highlight colour.
class ProgressPanel final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressPanel(const int& progress, QWidget* parent = nullptr);
    static int FilledWidth(int width, int progress) { return width * progress / 100; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const int& progress_;
};

// What the scan under way (or the last one) reads: the source, where its volume starts, its
// file system, and the job kept for recovery.
struct ScanSourceRecord {
    std::string path;
    std::uint64_t offset = 0;
    FileSystemType fileSystem = FileSystemType::FAT32;
    std::unique_ptr<ScanJob> job;
};

using DriveLoader = std::function<std::vector<DriveItem>(int& selected)>;

// The main window.
class TFrmMain final : public QMainWindow, private ResultsObserver {
    Q_OBJECT
public:
    explicit TFrmMain(DriveLoader loadDrives = LoadSystemDrives, QWidget* parent = nullptr);
    ~TFrmMain() override;

    // True when another instance runs: it has been asked to come to the front and this
    // one must end without showing anything.
    bool Abandoned() const { return abandoned_; }

    // Adds an image file to the drive list and selects it.
    void AddImageItem(const QString& path);

    // Recovery: the selected folder, or the rows chosen in its list, into the output folder
    // (which exists). False when no folder is selected.
    void actRecoverExecute();
    // Find: the dialog, "Find next file" with its values, and the search itself (false when
    // nothing was found; the message has been shown).
    void actFindFileExecute();
    void actFindnextfileExecute();
    bool FindNext(const QString& pattern, bool deletedOnly);
    TfrmFind& FindDialog() { return *frmFind_; }
    bool StartRecovery(const std::filesystem::path& output, bool all, bool structure);
    void RecoveryFinished();
    // The summary of the last recovery.
    const RecoverySummary& LastRecovery() const { return lastRecovery_; }
    // How a broken name is asked about (tests answer without the dialog).
    void SetBrokenNameAsker(std::function<BrokenNameAnswer(const std::string&)> ask) { askBrokenName_ = std::move(ask); }
    // Whether a recovery's end shows its summary (tests read LastRecovery instead).
    void SetShowRecoverySummary(bool show) { showRecoverySummary_ = show; }
    TFrmRecover& RecoverDialog() { return *frmRecover_; }

    // Scan control.
    void actAnalyzeExecute();
    void actStopExecute();
    void ScanFinished();
    void SetProgress(int percent);

    int ScanState() const { return scanState_; }
    int ScannedDriveIndex() const { return scannedDriveIndex_; }
    int Progress() const { return progress_; }
    const QString& StatusText() const { return statusText_; }
    ResultsModel& Results() { return results_; }
    // The folder whose contents the file list shows (ShownNode), or kNoFolder.
    FolderHandle ShownNode() const { return shown_; }
    FileListModel& ListModel() { return *listModel_; }
    FolderTreeModel& TreeModel() { return *treeModel_; }
    const ScanSourceRecord& ScanSource() const { return scanSource_; }
    // The report of the last scan that ran (empty before the first).
    const ScanReport& LastReport() const { return lastReport_; }
    WorkerControl* Control();
    TOptions& Options() { return *options_; }
    TfrmSettings& Settings() { return *frmSettings_; }
    // Called on the GUI thread after each batch has been applied (tests).
    void SetBatchHook(std::function<void()> hook) { batchHook_ = std::move(hook); }

    void CmbBxDrivesChange();
    void OpenRowFolder();
    void ApplyAdvancedCommands(bool show);

    // Widgets and actions, named as the window's parts are.
    QComboBox* CmbBxDrives = nullptr;
    QTreeView* TrVwNoFilter = nullptr;
    QTreeView* TrVwFilter = nullptr;
    QTreeView* TrVwHide = nullptr;
    QTreeView* LstVwList = nullptr;
    QTreeView* LstVwHide = nullptr;
    QToolBar* TlBrMainToolBar = nullptr;
    QToolButton* TlBtnFilter = nullptr;
    QLabel* StatusPanel0 = nullptr;
    ProgressPanel* StatusPanel1 = nullptr;
    QLabel* StatusPanel2 = nullptr;
    QTimer* Timer = nullptr;
    QMenu* HelpMenu = nullptr;

    QAction* actAnalyze = nullptr;
    QAction* actRecover = nullptr;
    QAction* actFindPartition = nullptr;
    QAction* actShredFiles = nullptr;
    QAction* actStop = nullptr;
    QAction* actOpenDiksImage = nullptr;
    QAction* actSaveDiskImage = nullptr;
    QAction* actVisitUs = nullptr;
    QAction* actFileExit = nullptr;
    QAction* actFindFile = nullptr;
    QAction* actFindnextfile = nullptr;
    QAction* actSettings = nullptr;
    QAction* actFilter = nullptr;
    QAction* actShowToolBar = nullptr;
    QAction* actShowStatusBar = nullptr;
    QAction* actContents = nullptr;
    QAction* actAbout = nullptr;

signals:
    void ScanEnded();
    void RecoveryEnded();
    void BroughtToFront();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ResultsObserver: the window decides what each change means for the views.
    void FolderCreated(FolderHandle folder) override;
    void FolderTakenOver(FolderHandle folder) override;
    void FileAdded(FolderHandle folder, FileHandle file) override;
    void DeletedContentGained(FolderHandle folder) override;
    void FolderNotRead(FolderHandle folder) override;
    void FolderPlaced(FolderHandle folder);
    void ExpandLater(FolderHandle folder);

    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateWidgets();
    void LoadDrives(const DriveLoader& loadDrives);
    void TrVwNoFilterChanging(FolderHandle node);
    void LstVwListColumnClick(int column);
    FolderHandle SelectedNode() const;
    void UpdateRecoverAction();
    void ApplyBatch(std::vector<ScanItem>& batch);
    void ShowReport();
    void StopScanThread();
    void TimerTimer();
    void WMUserShow();
    const TLogicalDisk* SelectedDrive() const;

    std::unique_ptr<TOptions> options_;
    SingleInstance* instance_ = nullptr;
    bool abandoned_ = false;
    TfrmSettings* frmSettings_ = nullptr;
    TfrmAbout* frmAbout_ = nullptr;
    std::vector<QAction*> advancedSeparators_;
    QAction* toolHelp_ = nullptr;
    QAction* toolFilter_ = nullptr;
    QStackedWidget* treeStack_ = nullptr;
    QStackedWidget* listStack_ = nullptr;

    std::vector<TLogicalDisk> drives_; // one per item of CmbBxDrives
    ResultsModel results_;
    FolderTreeModel* treeModel_ = nullptr;
    FileListModel* listModel_ = nullptr;
    FolderHandle shown_ = kNoFolder;
    // Folders the tree expands by itself (a folder named "." that gains a subfolder), and
    // those of them not expanded in the view yet.
    std::unordered_set<std::uint32_t> expanded_;
    std::vector<FolderHandle> pendingExpand_;
    bool clearing_ = false;

    int scanState_ = 0;
    int scannedDriveIndex_ = -1;
    int progress_ = 0;
    QString statusText_;
    ScanSourceRecord scanSource_;
    ScanReport report_;     // filled by the scan thread while it runs
    ScanReport lastReport_; // the last one finished
    JobRunner* scanRunner_ = nullptr;
    JobRunner* recoveryRunner_ = nullptr;
    RecoveryController* recovery_ = nullptr;
    RecoverySummary lastRecovery_;
    std::filesystem::path recoveryOutput_;
    bool showRecoverySummary_ = true;
    TFrmRecover* frmRecover_ = nullptr;
    TfrmFind* frmFind_ = nullptr;
    bool findUsed_ = false;
    std::function<BrokenNameAnswer(const std::string&)> askBrokenName_;
    std::unique_ptr<ModelFeeder> feeder_;
    std::unique_ptr<GuiScanSink> sink_;
    std::function<void()> batchHook_;
};

// The main window's caption: the product and a notice naming its maker.
QString MainCaption();

} // namespace quendel::gui
