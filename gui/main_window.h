#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <filesystem>

#include "dialogs/lost_partitions_dialog.h"
#include "disk/drive_list.h"
#include "recover/broken_names.h"
#include "recover/recovery.h"
#include "disk/recognize.h"
#include "image/save_image.h"
#include "results/results_model.h"
#include "recovery_controller.h"
#include "running_operations.h"
#include "scan_controller.h"
#include "status_panels.h"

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
} // namespace quendel

namespace quendel::gui {

class FileListModel;
class FolderTreeModel;
class JobRunner;
class ContentController;
class ExplainController;
class PropertiesController;
class PreviewPane;
class RecoveryController;
class ResultsPane;
class SingleInstance;
class TfrmAbout;
class TfrmSettings;
class TFrmRecover;
class TfrmFind;
class DriveWatcher;
class TdlgOpenImage;
class TfrmSearchLost;
class TfrmShredFiles;
class UdisksOpener;

using DriveLoader = std::function<std::vector<DriveItem>(int& selected)>;

// The main window.
class TFrmMain final : public QMainWindow {
    Q_OBJECT
public:
    // imageToOpen: an image file the program was started with; when another instance runs,
    // that one is asked to open it.
    explicit TFrmMain(DriveLoader loadDrives = LoadSystemDrives, QWidget* parent = nullptr,
                      const QString& imageToOpen = {});
    ~TFrmMain() override;

    // True when another instance runs: it has been asked to come to the front and this
    // one must end without showing anything.
    bool Abandoned() const { return abandoned_; }

    // Puts an image file into the drive list as its one image entry (replacing the entries
    // of any image before it) and selects it; nothing is read.
    void AddImageItem(const QString& path);
    // Open Disk Image: the dialog, then OpenImage with the file chosen.
    void actOpenDiksImageExecute();
    // Opens an image file or a whole disk: a volume from its start becomes the image entry, a
    // partition table one image entry per partition; they replace the entries of the image
    // before, and the entry (the first partition with a FAT or NTFS volume) is selected and
    // scanned. A file that holds neither is refused with the scan's message and the list
    // stays as it was. False when refused, or while a scan or recovery runs.
    bool OpenImage(const QString& path);

    // Recovery: the selected folder, or the rows chosen in its list, into the output folder
    // (which exists). False when no folder is selected.
    void actRecoverExecute();
    // Find: the dialog, "Find next file" with its values, and the search itself (false when
    // nothing was found; the message has been shown).
    void actFindFileExecute();
    void actFindnextfileExecute();
    bool FindNext(const QString& pattern, bool deletedOnly);
    TfrmFind& FindDialog() { return *frmFind_; }
    // Recovers the selection into output. During a scan the scan is stopped first, and the
    // recovery begins once it has ended (what it found until then stays as it is).
    bool StartRecovery(const std::filesystem::path& output, bool all, bool structure, bool manifest = true);
    void RecoveryFinished();
    // The summary of the last recovery.
    const RecoverySummary& LastRecovery() const { return lastRecovery_; }
    // How a broken name is asked about (tests answer without the dialog).
    void SetBrokenNameAsker(std::function<BrokenNameAnswer(const std::string&)> ask) { askBrokenName_ = std::move(ask); }
    // Whether a recovery's end shows its summary (tests read LastRecovery instead).
    void SetShowRecoverySummary(bool show) { showRecoverySummary_ = show; }
    TFrmRecover& RecoverDialog() { return *frmRecover_; }

    // Lost partitions: the dialog, then the search of the range it chose; with removeFound
    // the partitions found before leave the drive list first. The dialog is made at its first
    // use, from the disks the loader gives, and kept.
    void actFindPartitionExecute();
    void FindLostPartitions(const LostPartitionRange& range, bool removeFound);
    void SetSearchDiskLoader(SearchDiskLoader loader) { loadSearchDisks_ = std::move(loader); }
    TfrmLostPart& LostPartDialog();
    TfrmSearchLost& SearchLostDialog();
    // Takes every found partition out of the drive list, wherever it stands.
    void RemoveFoundPartitionItems();
    // Adds a found partition's item unless the list holds its caption; true when added.
    bool AddFoundPartitionItem(DriveItem item);
    // The records of the drive list's items, one per item.
    const std::vector<TLogicalDisk>& Drives() const { return drives_; }
    // Reads the system's volumes again (plugged in, pulled out): they lead the list, images
    // and found partitions stay after them, and the selection and the shown results stay with
    // the volumes they belong to. Waits while a scan, a recovery or an image copy runs.
    void RefreshDrives();
    // Whether plugged and pulled devices are seen as they come and go.
    bool WatchingDevices() const;
    // Save Disk Image: the file dialog, then the copy of the selected entry into the file
    // (whose name is final) in the "Writing Image..." window. False when nothing was saved.
    void actSaveDiskImageExecute();
    // Shred Files: the window shown without making it modal, made at its first use and kept.
    void actShredFilesExecute();
    TfrmShredFiles& ShredFilesDialog();
    // The operations that change files on a disk, one at a time.
    RunningOperations& Operations() { return operations_; }
    bool SaveDiskImage(const QString& target, bool replace);
    const ImageReport& LastImage() const { return lastImage_; }
    // Whether a finished copy reports in a message box (tests read LastImage instead).
    void SetShowImageReport(bool show) { showImageReport_ = show; }

    // Scan control.
    void actAnalyzeExecute();
    void actStopExecute();
    void ScanFinished();
    void SetProgress(int percent);

    int ScanState() const { return scanState_; }
    int ScannedDriveIndex() const { return scannedDriveIndex_; }
    int Progress() const { return StatusPanel1->Progress(); }
    const QString& StatusText() const { return statusText_; }
    // The full results of the last scan.
    ResultsModel& Results();
    // The results pane: both trees, the list, the filter.
    ResultsPane& Pane() { return *pane_; }
    // The folder whose contents the file list shows (ShownNode), or kNoFolder.
    FolderHandle ShownNode() const;
    FileListModel& ListModel();
    FolderTreeModel& TreeModel();
    const ScanSourceRecord& ScanSource() const;
    // The report of the last scan that ran (empty before the first).
    const ScanReport& LastReport() const;
    // Shows the filtered tree or the full one (the Filter button's state).
    void ApplyFilter();
    void actFilterExecute();
    // The selected folder's parent is selected.
    void GoToParent();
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
    PreviewPane* PnlPreview = nullptr; // below the list; View > Preview shows or hides it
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
    QAction* actShowPreview = nullptr;
    QAction* actRefreshDrives = nullptr;
    QAction* actContents = nullptr;
    QAction* actAbout = nullptr;

signals:
    void ScanEnded();
    void RecoveryEnded();
    void BroughtToFront();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateWidgets();
    void LoadDrives(const DriveLoader& loadDrives);
    void InsertDriveItem(int index, DriveItem item);
    FolderHandle SelectedNode() const;
    // The volume of the last scan, for the readers of the selected file (Why Bad?, Properties,
    // Check Content, the preview).
    std::optional<RecoverySource> ScannedSource() const;
    // Every action's enabled state, worked out from the window's state in one place.
    void UpdateActions();
    // The status bar for the selected entry: the report of its last scan, why its last scan
    // could not start, or nothing. Only while nothing runs.
    void ShowStatus();
    // A scan of the entry with this key (DriveKey) could not start: the status bar says why
    // while it is selected.
    void RefuseScan(const std::string& key, const QString& reason);
    void ShowReport();
    void BeginRecovery(RecoveryController::Request request);
    // Whether a scan refused with error may be read through udisks2 instead: a block device
    // the user may not read, and no request already waiting.
    bool MayAskUdisks(const std::string& path, int error) const;
    // The rest of a scan's start once its job is open (or could not be): the messages of a
    // failure, the window made ready, the job started. driveIndex: the item it scans.
    void BeginScan(std::unique_ptr<ScanJob> job, const ScanJob::Target& target, const ScanJob::Failure& failure,
                   int driveIndex);
    void TimerTimer();
    void WMUserShow();
    void WMUserOpen(const QString& path);
    // Replaces every image entry by the items, where the first of them stood (at the end when
    // there was none), keeping the scanned entry's index in step, and selects items[select].
    void ReplaceImageItems(std::vector<DriveItem> items, int select);
    void RestoreLayout();
    void SaveLayout();
    const TLogicalDisk* SelectedDrive() const;

    std::unique_ptr<TOptions> options_;
    SingleInstance* instance_ = nullptr;
    bool abandoned_ = false;
    TfrmSettings* frmSettings_ = nullptr;
    TfrmAbout* frmAbout_ = nullptr;
    std::vector<QAction*> advancedSeparators_;
    QAction* toolHelp_ = nullptr;
    QAction* toolFilter_ = nullptr;
    QMenu* popupMenu_ = nullptr;

    std::vector<TLogicalDisk> drives_; // one per item of CmbBxDrives
    ResultsPane* pane_ = nullptr;
    StatusPanels* panels_ = nullptr;

    int scanState_ = 0;
    bool stopping_ = false; // Stop was pressed; the worker ends after the read under way
    int scannedDriveIndex_ = -1;
    DriveLoader loadDrives_;
    bool refreshPending_ = false;
    DriveWatcher* watcher_ = nullptr;
    UdisksOpener* udisks_ = nullptr; // asks for devices the user may not read
    QString statusText_;
    std::string failedKey_; // the entry whose last scan could not start, and why
    QString failedText_;
    std::string reportKey_; // the entry the last scan's report is of
    JobRunner* scanRunner_ = nullptr;
    ScanController* scan_ = nullptr;
    JobRunner* recoveryRunner_ = nullptr;
    RecoveryController* recovery_ = nullptr;
    std::optional<RecoveryController::Request> pendingRecovery_; // begins when the scan under way ends
    ExplainController* explain_ = nullptr; // "Why Bad?" for the selected deleted file
    PropertiesController* properties_ = nullptr; // "Properties" of the selected entry
    ContentController* content_ = nullptr; // "Check Content" and the verdicts it found
    RecoverySummary lastRecovery_;
    JobRunner* imageRunner_ = nullptr;
    ImageReport lastImage_;
    bool showImageReport_ = true;
    std::filesystem::path recoveryOutput_;
    bool showRecoverySummary_ = true;
    TFrmRecover* frmRecover_ = nullptr;
    TfrmFind* frmFind_ = nullptr;
    TdlgOpenImage* dlgOpenImage_ = nullptr; // made at its first use
    bool findUsed_ = false;
    SearchDiskLoader loadSearchDisks_ = LoadSystemSearchDisks;
    TfrmLostPart* frmLostPart_ = nullptr;
    TfrmSearchLost* frmSearchLost_ = nullptr;
    RunningOperations operations_;
    JobRunner* shredRunner_ = nullptr;
    TfrmShredFiles* frmShredFiles_ = nullptr;
    QElapsedTimer recoveryClock_;
    std::function<BrokenNameAnswer(const std::string&)> askBrokenName_;
    std::function<void()> batchHook_;
};

// The main window's caption: the product and a notice naming its maker.
QString MainCaption();

} // namespace quendel::gui
