#include "main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPalette>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStyle>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <utility>
#include <cerrno>
#include <sys/stat.h>

#include "config/options.h"
#include "disk/image_source.h"
#include "disk/partition_table.h"
#include "disk/sector_source.h"
#include "partitions/lost_partitions.h"
#include "file_list_model.h"
#include "folder_tree_model.h"
#include "helper.h"
#include "images.h"
#include "dialogs/broken_dialog.h"
#include "drive_watcher.h"
#include "dialogs/find_dialog.h"
#include "dialogs/help_dialog.h"
#include "dialogs/search_lost_dialog.h"
#include "dialogs/shred_deleted_page.h"
#include "dialogs/shred_dialog.h"
#include "dialogs/open_image_dialog.h"
#include "dialogs/recover_dialog.h"
#include "dialogs/recovery_summary_dialog.h"
#include "content_controller.h"
#include "explain_controller.h"
#include "properties_controller.h"
#include "job_runner.h"
#include "preview_pane.h"
#include "recovery_controller.h"
#include "results_pane.h"
#include "dialogs/settings_dialog.h"
#include "dialogs/write_image_dialog.h"
#include "single_instance.h"
#include "udisks_opener.h"
#include "results/find.h"
#include "results/size_text.h"
#include "util/text.h"
#include "util/worker_control.h"

namespace quendel::gui {

namespace {

// The drive list's captions of images and their partitions are long: the open list is as
// wide as its longest caption, however narrow the box is.
class DriveBox : public QComboBox {
public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        QAbstractItemView* list = view();
        list->setTextElideMode(Qt::ElideNone);
        list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                              style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        QComboBox::showPopup();
    }
};

const QString kScanInProgress = QStringLiteral("Scan in progress...");
const QString kCloseQuestion = QStringLiteral("Quendel is currently analyzing your disks.\r"
                                              "Would you like to stop the process and close the program?");
const QString kRecoveryCloseQuestion = QStringLiteral("Quendel is recovering files.\r"
                                                      "Would you like to stop the recovery and close the program?");
const QString kRecoverInProgress = QStringLiteral("Recover...");
const QString kStopping = QStringLiteral("Stopping...");

// An entry of the drive list known by what it reads, wherever it stands in the list.
std::string DriveKey(const TLogicalDisk& disk)
{
    return disk.Tag + '\n' + disk.DevicePath + '\n' + std::to_string(disk.StartSector) + '\n' +
           std::to_string(disk.BootCopySector);
}

} // namespace

QString MainCaption() { return QStringLiteral("Quendel - deleted file recovery by Tarnwick"); }

TFrmMain::TFrmMain(DriveLoader loadDrives, QWidget* parent, const QString& imageToOpen) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FrmMain"));
    udisks_ = new UdisksOpener(this);
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(QStringLiteral("Quendel"));
    setWindowTitle(MainCaption());

    // Options: declared and loaded over their defaults. A stored value of the wrong type
    // is reported (once the instance check is done) and its option keeps its default.
    options_ = CreateProgramOptions();
    QString loadError;
    try {
        options_->LoadAll();
    } catch (const OptionError& error) {
        loadError = QString::fromUtf8(error.what());
    }

    instance_ = new SingleInstance(this);
    const QString openImage = imageToOpen.isEmpty() ? QString() : QFileInfo(imageToOpen).absoluteFilePath();
    if (const SingleInstance::StartResult started = instance_->Start(openImage);
        started != SingleInstance::StartResult::Running) {
        if (started == SingleInstance::StartResult::NoAnswer)
            MsgBoxEx(nullptr, instance_->NoAnswerText(), QMessageBox::Warning);
        abandoned_ = true;
        return;
    }
    connect(instance_, &SingleInstance::ShowRequested, this, &TFrmMain::WMUserShow);
    connect(instance_, &SingleInstance::OpenRequested, this, &TFrmMain::WMUserOpen);
    if (!loadError.isEmpty())
        MsgBoxEx(this, loadError, QMessageBox::Critical);

    resize(717, 478);
    setMinimumSize(640, 400);
    setAcceptDrops(true); // an image file dropped on the window is opened

    scanRunner_ = new JobRunner(this);
    recoveryRunner_ = new JobRunner(this);
    imageRunner_ = new JobRunner(this);
    shredRunner_ = new JobRunner(this);

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateWidgets();

    frmSettings_ = new TfrmSettings(*options_, this);
    frmAbout_ = new TfrmAbout(this);
    frmRecover_ = new TFrmRecover(std::string(), options_.get(), this);
    frmFind_ = new TfrmFind(this);
    askBrokenName_ = [this](const std::string& oldName) { return AskBrokenName(this, oldName); };
    connect(frmSettings_->chkDeterminate, &QCheckBox::toggled, this, [this](bool on) {
        scanRunner_->Control().SetJudging(on);
    });

    LoadDrives(loadDrives);
    UpdateActions();
    // Devices plugged in or pulled out change the list as they come and go.
    watcher_ = new DriveWatcher(this);
    connect(watcher_, &DriveWatcher::Changed, this, &TFrmMain::RefreshDrives);

    const bool showStatusBar = options_->Find("ShowStatusBar").GetBoolean();
    const bool showToolBar = options_->Find("ShowToolBar").GetBoolean();
    statusBar()->setVisible(showStatusBar);
    TlBrMainToolBar->setVisible(showToolBar);
    actShowToolBar->setChecked(showToolBar);
    actShowStatusBar->setChecked(showStatusBar);
    const bool showPreview = options_->Find("ShowPreview").GetBoolean();
    PnlPreview->setVisible(showPreview);
    actShowPreview->setChecked(showPreview);
    ApplyAdvancedCommands(frmSettings_->chkAdvanced->isChecked());
    RestoreLayout();

    scannedDriveIndex_ = -1;
    scanState_ = 0;
    scan_ = new ScanController(*scanRunner_, *pane_, this);
    explain_ = new ExplainController(*pane_, [this] { return ScannedSource(); }, this);
    popupMenu_->addAction(explain_->Action());
    connect(pane_, &ResultsPane::SelectionChanged, explain_, &ExplainController::UpdateAction);
    properties_ = new PropertiesController(*pane_, [this] { return ScannedSource(); }, this);
    popupMenu_->addAction(properties_->Action());
    connect(pane_, &ResultsPane::SelectionChanged, properties_, &PropertiesController::UpdateAction);
    content_ = new ContentController(
        *pane_,
        [this]() -> std::optional<RecoverySource> {
            if (scanState_ == 1)
                return std::nullopt;
            return ScannedSource();
        },
        this);
    popupMenu_->addAction(content_->Action());
    findChild<QMenu*>(QStringLiteral("EditMenu"))->addAction(content_->Action());
    connect(pane_, &ResultsPane::SelectionChanged, content_, &ContentController::UpdateAction);
    connect(scan_, &ScanController::BatchApplied, this, [this] {
        if (batchHook_)
            batchHook_();
    });
    connect(scan_, &ScanController::Finished, this, [this] {
        ScanFinished();
        ShowReport();
        // A recovery asked for during the scan begins now.
        if (std::optional<RecoveryController::Request> request = std::exchange(pendingRecovery_, std::nullopt))
            BeginRecovery(std::move(*request));
    });
    recovery_ = new RecoveryController(
        *recoveryRunner_,
        [this](const std::string& oldName) { return askBrokenName_ ? askBrokenName_(oldName) : BrokenNameAnswer{}; }, this);
    connect(recovery_, &RecoveryController::Finished, this, &TFrmMain::RecoveryFinished);
    CmbBxDrivesChange();
    Timer = new QTimer(this);
    Timer->setInterval(50);
    connect(Timer, &QTimer::timeout, this, &TFrmMain::TimerTimer);
    Timer->start();
}

TFrmMain::~TFrmMain()
{
    // Before its runner goes: a shredding under way stops after its block, its file left as "$temp.tmp".
    delete frmShredFiles_;
    frmShredFiles_ = nullptr;
    if (abandoned_ || !frmSettings_)
        return; // nothing was built, nothing is saved
    if (scanState_ == 1)
        scan_->Stop();
    if (scanState_ == 2)
        recovery_->Stop();
    SaveLayout();
    // Dialogs first, in reverse order of creation: each writes its controls into the options.
    delete frmRecover_;
    frmRecover_ = nullptr;
    delete frmAbout_;
    frmAbout_ = nullptr;
    delete frmSettings_;
    frmSettings_ = nullptr;
    try {
        options_->Find("ShowStatusBar").SetBoolean(actShowStatusBar->isChecked());
        options_->Find("ShowToolBar").SetBoolean(actShowToolBar->isChecked());
        options_->Find("ShowPreview").SetBoolean(actShowPreview->isChecked());
        options_->SaveAll();
    } catch (const OptionError&) {
    }
    options_.reset();
}

void TFrmMain::CreateActions()
{
    const auto make = [this](const char* name, const QString& text, const QString& iconText = {},
                             const QKeySequence& shortcut = {}) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        if (!iconText.isEmpty())
            action->setIconText(iconText);
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        return action;
    };
    actAnalyze = make("actAnalyze", QStringLiteral("&Scan Now"), QStringLiteral("Scan Now"), QKeySequence(Qt::Key_F5));
    actAnalyze->setToolTip(QStringLiteral("Scan disk"));
    actAnalyze->setStatusTip(QStringLiteral("Scan disk"));
    actAnalyze->setIcon(ToolIcon(ToolImage::Scan));
    actRecover = make("actRecover", QStringLiteral("&Recover files..."), QStringLiteral("Recover"),
                      QKeySequence(Qt::CTRL | Qt::Key_R));
    actRecover->setIcon(ToolIcon(ToolImage::Recover));
    actFindPartition = make("actFindPartition", QStringLiteral("Find &lost partitions..."), QStringLiteral("Find Partitions"));
    actFindPartition->setIcon(ToolIcon(ToolImage::FindPartitions));
    actShredFiles = make("actShredFiles", QStringLiteral("S&hred Files"), QStringLiteral("Shred Files"));
    actShredFiles->setIcon(ToolIcon(ToolImage::Shred));
    actStop = make("actStop", QStringLiteral("S&top"), QStringLiteral("Stop"), QKeySequence(Qt::CTRL | Qt::Key_S));
    actStop->setIcon(ToolIcon(ToolImage::Stop));
    actOpenDiksImage = make("actOpenDiksImage", QStringLiteral("&Open Disk Image"), QStringLiteral("Open Diks Image"));
    actOpenDiksImage->setToolTip(QStringLiteral("Open Diks Image"));
    actOpenDiksImage->setStatusTip(QStringLiteral("Open Diks Image"));
    actSaveDiskImage = make("actSaveDiskImage", QStringLiteral("Sa&ve Disk Image"));
    actVisitUs = make("actVisitUs", QStringLiteral("Visit Us"));
    actFileExit = make("actFileExit", QStringLiteral("E&xit"), {}, QKeySequence(Qt::CTRL | Qt::Key_Q));
    actFileExit->setToolTip(QStringLiteral("Exit"));
    actFileExit->setStatusTip(QStringLiteral("Quits the application"));
    actFindFile = make("actFindFile", QStringLiteral("&Find file..."), QStringLiteral("Find file"),
                       QKeySequence(Qt::CTRL | Qt::Key_F));
    actFindFile->setIcon(ToolIcon(ToolImage::FindFile));
    actFindnextfile = make("actFindnextfile", QStringLiteral("F&ind next file"), {}, QKeySequence(Qt::Key_F3));
    actSettings = make("actSettings", QStringLiteral("&Settings..."));
    actFilter = make("actFilter", QStringLiteral("&Filter"), {}, QKeySequence(Qt::CTRL | Qt::Key_T));
    actFilter->setToolTip(QStringLiteral("Filter"));
    actFilter->setCheckable(true);
    actShowToolBar = make("actShowToolBar", QStringLiteral("&ToolBar"));
    actShowToolBar->setCheckable(true);
    actShowStatusBar = make("actShowStatusBar", QStringLiteral("&Status Bar"));
    actRefreshDrives = make("actRefreshDrives", QStringLiteral("&Refresh Drive List"));
    connect(actRefreshDrives, &QAction::triggered, this, &TFrmMain::RefreshDrives);
    actShowStatusBar->setCheckable(true);
    actShowPreview = make("actShowPreview", QStringLiteral("&Preview"));
    actShowPreview->setCheckable(true);
    actContents = make("actContents", QStringLiteral("&Contents"), QStringLiteral("Help"), QKeySequence(Qt::Key_F1));
    actContents->setToolTip(QStringLiteral("Help"));
    actContents->setIcon(ToolIcon(ToolImage::Help));
    actAbout = make("actAbout", QStringLiteral("&About"));

    connect(actAnalyze, &QAction::triggered, this, &TFrmMain::actAnalyzeExecute);
    connect(actStop, &QAction::triggered, this, &TFrmMain::actStopExecute);
    connect(actOpenDiksImage, &QAction::triggered, this, &TFrmMain::actOpenDiksImageExecute);
    connect(actRecover, &QAction::triggered, this, &TFrmMain::actRecoverExecute);
    connect(actFindFile, &QAction::triggered, this, &TFrmMain::actFindFileExecute);
    connect(actFindPartition, &QAction::triggered, this, &TFrmMain::actFindPartitionExecute);
    connect(actFindnextfile, &QAction::triggered, this, &TFrmMain::actFindnextfileExecute);
    connect(actSaveDiskImage, &QAction::triggered, this, &TFrmMain::actSaveDiskImageExecute);
    connect(actShredFiles, &QAction::triggered, this, &TFrmMain::actShredFilesExecute);
    connect(actFilter, &QAction::triggered, this, &TFrmMain::actFilterExecute);
    connect(actFileExit, &QAction::triggered, this, &QWidget::close);
    connect(actVisitUs, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(WebPageAddress())); });
    connect(actShowToolBar, &QAction::triggered, this, [this](bool checked) { TlBrMainToolBar->setVisible(checked); });
    connect(actShowStatusBar, &QAction::triggered, this, [this](bool checked) { statusBar()->setVisible(checked); });
    connect(actShowPreview, &QAction::triggered, this, [this](bool checked) { PnlPreview->setVisible(checked); });
    connect(actSettings, &QAction::triggered, this, [this] {
        frmSettings_->exec();
        ApplyAdvancedCommands(frmSettings_->chkAdvanced->isChecked());
    });
    connect(actAbout, &QAction::triggered, this, [this] { frmAbout_->exec(); });
    connect(actContents, &QAction::triggered, this, [this] {
        TfrmHelp help(this);
        help.exec();
    });
}

void TFrmMain::CreateMenus()
{
    const auto hiddenSeparator = [this](QMenu* menu) {
        QAction* separator = menu->addSeparator();
        advancedSeparators_.push_back(separator);
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(actAnalyze);
    file->addAction(actRecover);
    file->addAction(actFindPartition);
    file->addAction(actShredFiles);
    file->addAction(actStop);
    hiddenSeparator(file);
    file->addAction(actOpenDiksImage);
    file->addAction(actSaveDiskImage);
    file->addSeparator();
    file->addAction(actVisitUs);
    file->addAction(actFileExit);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("EditMenu"));
    edit->addAction(actFindFile);
    edit->addAction(actFindnextfile);
    edit->addSeparator();
    edit->addAction(actSettings);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(actFilter);
    view->addSeparator();
    view->addAction(actRefreshDrives);
    view->addSeparator();
    view->addAction(actShowToolBar);
    view->addAction(actShowStatusBar);
    view->addAction(actShowPreview);

    HelpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    HelpMenu->addAction(actContents);
    HelpMenu->addSeparator();
    HelpMenu->addAction(actAbout);
}

void TFrmMain::CreateToolBar()
{
    TlBrMainToolBar = new QToolBar(QStringLiteral("ToolBar"), this);
    TlBrMainToolBar->setObjectName(QStringLiteral("TlBrMainToolBar"));
    TlBrMainToolBar->setMovable(false);
    TlBrMainToolBar->setFloatable(false);
    TlBrMainToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    TlBrMainToolBar->setIconSize(QSize(32, 32));
    TlBrMainToolBar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    addToolBar(Qt::TopToolBarArea, TlBrMainToolBar);

    TlBrMainToolBar->addAction(actAnalyze);
    TlBrMainToolBar->addAction(actRecover);
    TlBrMainToolBar->addAction(actFindPartition);
    TlBrMainToolBar->addAction(actStop);
    TlBrMainToolBar->addSeparator();
    TlBrMainToolBar->addAction(actFindFile);
    // The Filter button is a check button of its own, not bound to actFilter.
    TlBtnFilter = new QToolButton(TlBrMainToolBar);
    TlBtnFilter->setObjectName(QStringLiteral("TlBtnFilter"));
    TlBtnFilter->setText(QStringLiteral("Filter"));
    TlBtnFilter->setIcon(ToolIcon(ToolImage::Filter));
    TlBtnFilter->setCheckable(true);
    TlBtnFilter->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    TlBtnFilter->setIconSize(QSize(32, 32));
    TlBtnFilter->setToolTip(QStringLiteral("Filter"));
    TlBtnFilter->setEnabled(false);
    connect(TlBtnFilter, &QToolButton::clicked, this, &TFrmMain::ApplyFilter);
    toolFilter_ = TlBrMainToolBar->addWidget(TlBtnFilter);
    advancedSeparators_.push_back(TlBrMainToolBar->addSeparator());
    TlBrMainToolBar->addAction(actContents);
    toolHelp_ = actContents;
    advancedSeparators_.push_back(TlBrMainToolBar->addSeparator());
    TlBrMainToolBar->addAction(actShredFiles);
    for (QAction* action : TlBrMainToolBar->actions())
        if (QWidget* button = TlBrMainToolBar->widgetForAction(action); button != nullptr && !action->isSeparator())
            button->setMinimumSize(73, 52);
}

void TFrmMain::CreateWidgets()
{
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("Splitter"));
    splitter->setHandleWidth(5);
    splitter->setChildrenCollapsible(false);

    auto* leftPanel = new QWidget(splitter);
    leftPanel->setObjectName(QStringLiteral("PnlLeftPanel"));
    leftPanel->setMinimumWidth(200);
    auto* leftLayout = new QVBoxLayout(leftPanel);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    CmbBxDrives = new DriveBox(leftPanel);
    CmbBxDrives->setObjectName(QStringLiteral("CmbBxDrives"));
    CmbBxDrives->setAccessibleName(QStringLiteral("Drives")); // the selected drive is its value
    CmbBxDrives->setIconSize(QSize(16, 16));
    leftLayout->addWidget(CmbBxDrives);
    connect(CmbBxDrives, &QComboBox::currentIndexChanged, this, [this] { CmbBxDrivesChange(); });

    auto* listPanel = new QWidget(splitter);
    listPanel->setObjectName(QStringLiteral("PnlList"));
    auto* listLayout = new QVBoxLayout(listPanel);
    listLayout->setContentsMargins(0, 0, 0, 0);

    pane_ = new ResultsPane(leftPanel, listPanel, this);
    leftLayout->addWidget(pane_->TreeStack());
    // The preview of the selected file below the list.
    auto* listSplitter = new QSplitter(Qt::Vertical, listPanel);
    listSplitter->setObjectName(QStringLiteral("SplitterPreview"));
    listSplitter->setHandleWidth(5);
    listSplitter->setChildrenCollapsible(false);
    listSplitter->addWidget(pane_->ListStack());
    PnlPreview = new PreviewPane(*pane_, [this] { return ScannedSource(); }, listSplitter);
    listSplitter->addWidget(PnlPreview);
    listSplitter->setStretchFactor(0, 1);
    listSplitter->setStretchFactor(1, 1);
    listSplitter->setSizes({250, 200});
    listLayout->addWidget(listSplitter);
    TrVwNoFilter = pane_->TrVwNoFilter;
    TrVwFilter = pane_->TrVwFilter;
    TrVwHide = pane_->TrVwHide;
    LstVwList = pane_->LstVwList;
    LstVwHide = pane_->LstVwHide;
    popupMenu_ = new QMenu(this);
    popupMenu_->setObjectName(QStringLiteral("PopupMenu"));
    popupMenu_->addAction(actRecover);
    pane_->SetPopupMenu(popupMenu_);
    connect(pane_, &ResultsPane::SelectionChanged, this, &TFrmMain::UpdateActions);

    splitter->addWidget(leftPanel);
    splitter->addWidget(listPanel);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 497});
    setCentralWidget(splitter);

    panels_ = new StatusPanels(statusBar(), this);
    StatusPanel0 = panels_->Text;
    StatusPanel1 = panels_->Bar;
    StatusPanel2 = panels_->Details;
}

void TFrmMain::ApplyAdvancedCommands(bool show)
{
    for (QAction* action : {actFindPartition, actOpenDiksImage, actSaveDiskImage})
        action->setVisible(show);
    for (QAction* separator : advancedSeparators_)
        separator->setVisible(show);
    HelpMenu->menuAction()->setVisible(show);
    actContents->setVisible(show);
}

void TFrmMain::LoadDrives(const DriveLoader& loadDrives)
{
    loadDrives_ = loadDrives;
    RefreshDrives();
}

void TFrmMain::InsertDriveItem(int index, DriveItem item)
{
    CmbBxDrives->insertItem(index, DriveImage(item.imageIndex), QString::fromStdString(item.caption), item.imageIndex);
    CmbBxDrives->setItemData(index, QString::fromStdString(DriveTooltip(item)), Qt::ToolTipRole);
    if (!item.details.readable) // listed, but only udisks2 may open it for a scan
        CmbBxDrives->setItemData(index, QApplication::palette().color(QPalette::Disabled, QPalette::Text),
                                 Qt::ForegroundRole);
    drives_.insert(drives_.begin() + index, std::move(item.disk));
}

bool TFrmMain::WatchingDevices() const { return watcher_ != nullptr && watcher_->Watching(); }

void TFrmMain::RefreshDrives()
{
    // The list does not change under a scan, a recovery or an image being saved: it is read
    // again when they end.
    if (scanState_ != 0) {
        refreshPending_ = true;
        return;
    }
    refreshPending_ = false;
    int selected = 0;
    std::vector<DriveItem> items = loadDrives_ ? loadDrives_(selected) : std::vector<DriveItem>{};

    // An item is known again by what it reads, wherever it stands in the new list.
    const auto key = DriveKey;
    const auto keyAt = [&](int index) {
        return index >= 0 && index < static_cast<int>(drives_.size()) ? key(drives_[static_cast<std::size_t>(index)])
                                                                      : std::string();
    };
    const std::string currentKey = keyAt(CmbBxDrives->currentIndex());
    const std::string scannedKey = keyAt(scannedDriveIndex_);

    const QSignalBlocker block(CmbBxDrives);
    // The system's volumes lead the list; opened images and found partitions follow and stay.
    for (int i = CmbBxDrives->count() - 1; i >= 0; --i) {
        const int image = CmbBxDrives->itemData(i).toInt();
        if (image != kImageFixedDrive && image != kImageRemovableDrive)
            continue;
        CmbBxDrives->removeItem(i);
        drives_.erase(drives_.begin() + i);
    }
    const int count = static_cast<int>(items.size());
    for (int n = 0; n < count; ++n)
        InsertDriveItem(n, std::move(items[static_cast<std::size_t>(n)]));

    const auto find = [&](const std::string& wanted) {
        for (int i = 0; wanted.size() != 0 && i < static_cast<int>(drives_.size()); ++i)
            if (key(drives_[static_cast<std::size_t>(i)]) == wanted)
                return i;
        return -1;
    };
    // The results stay with the volume they are of; a volume that went away takes them out of
    // sight (they are still there while nothing else is scanned).
    scannedDriveIndex_ = find(scannedKey);
    int current = find(currentKey);
    if (current < 0 && !drives_.empty())
        current = count > 0 ? std::clamp(selected, 0, count - 1) : 0;
    CmbBxDrives->setCurrentIndex(current);
    CmbBxDrivesChange();
}

namespace {

DriveItem WholeImageItem(const std::string& fullPath)
{
    DriveItem item;
    item.caption = ImageFileCaption(fullPath);
    item.imageIndex = kImageImageFile;
    item.disk.DevicePath = fullPath;
    item.disk.Tag = kTagImage;
    return item;
}

// Image file: "<path>" partition 2 (FAT16, 20.00 Mb)
DriveItem PartitionItem(const std::string& fullPath, const DiskPartition& partition)
{
    DriveItem item = WholeImageItem(fullPath);
    std::string details = FormatSize(static_cast<std::int64_t>(partition.length));
    if (partition.fileSystem)
        details = std::string(FileSystemName(*partition.fileSystem)) + ", " + details;
    item.caption += " partition " + std::to_string(partition.number) + " (" + details + ")";
    item.disk.StartSector = partition.StartSector();
    item.disk.SectorCount = partition.SectorCount();
    if (partition.fileSystem)
        item.disk.FileSystem = FileSystemName(*partition.fileSystem);
    return item;
}

} // namespace

void TFrmMain::AddImageItem(const QString& path)
{
    ReplaceImageItems({WholeImageItem(QFileInfo(path).absoluteFilePath().toStdString())}, 0);
}

void TFrmMain::ReplaceImageItems(std::vector<DriveItem> items, int select)
{
    const QSignalBlocker block(CmbBxDrives);
    int at = -1;
    for (int i = CmbBxDrives->count() - 1; i >= 0; --i) {
        if (CmbBxDrives->itemData(i).toInt() != kImageImageFile)
            continue;
        CmbBxDrives->removeItem(i);
        drives_.erase(drives_.begin() + i);
        if (scannedDriveIndex_ == i)
            scannedDriveIndex_ = -1; // its results are of an image no longer listed
        else if (scannedDriveIndex_ > i)
            --scannedDriveIndex_;
        at = i;
    }
    if (at < 0)
        at = CmbBxDrives->count();
    for (std::size_t n = 0; n < items.size(); ++n) {
        const int index = at + static_cast<int>(n);
        CmbBxDrives->insertItem(index, DriveImage(items[n].imageIndex), QString::fromStdString(items[n].caption),
                                items[n].imageIndex);
        drives_.insert(drives_.begin() + index, std::move(items[n].disk));
    }
    if (scannedDriveIndex_ >= at)
        scannedDriveIndex_ += static_cast<int>(items.size());
    CmbBxDrives->setCurrentIndex(at + select);
    CmbBxDrivesChange();
}

void TFrmMain::actOpenDiksImageExecute()
{
    if (scanState_ != 0)
        return;
    if (dlgOpenImage_ == nullptr)
        dlgOpenImage_ = new TdlgOpenImage(this);
    if (dlgOpenImage_->exec() != QDialog::Accepted || dlgOpenImage_->selectedFiles().isEmpty())
        return;
    OpenImage(dlgOpenImage_->selectedFiles().front());
}

bool TFrmMain::OpenImage(const QString& path)
{
    if (scanState_ != 0)
        return false;
    const std::string full = QFileInfo(path).absoluteFilePath().toStdString();

    // A volume from the file's start, or failing that a partition table.
    std::vector<DriveItem> items;
    int select = 0;
    if (Result<std::unique_ptr<SectorSource>> opened = OpenSource(full)) {
        SectorSource& source = **opened;
        std::array<std::byte, kBootSectorSize> boot{};
        if (source.ReadExact(0, boot) && RecognizeFileSystem(boot)) {
            items.push_back(WholeImageItem(full));
        } else {
            DiskPartitions table;
            std::string tableError;
            if (ListPartitions(source, table, tableError)) {
                for (const DiskPartition& partition : table.partitions)
                    items.push_back(PartitionItem(full, partition));
                const auto recognised = std::find_if(table.partitions.begin(), table.partitions.end(),
                                                     [](const DiskPartition& p) { return p.fileSystem.has_value(); });
                if (recognised != table.partitions.end())
                    select = static_cast<int>(recognised - table.partitions.begin());
            }
        }
    }
    if (items.empty()) {
        // Neither: the scan says why, and the list keeps the image it had.
        ScanJob::Target target;
        target.path = full;
        ScanJob::Failure failure;
        if (!ScanJob::Open(target, failure)) {
            if (failure.step == ScanJob::Failure::Step::Source)
                ShowMsg(QString::fromStdString(failure.message));
            else
                MsgBoxEx(this, QString::fromStdString(failure.message), QMessageBox::Critical);
            return false;
        }
        items.push_back(WholeImageItem(full)); // it could be read after all
    }
    ReplaceImageItems(std::move(items), select);
    actAnalyzeExecute();
    return true;
}

void TFrmMain::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (scanState_ == 0 && urls.size() == 1 && urls.front().isLocalFile())
        event->acceptProposedAction();
}

void TFrmMain::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (scanState_ != 0 || urls.size() != 1 || !urls.front().isLocalFile())
        return;
    event->acceptProposedAction();
    const QString path = urls.front().toLocalFile();
    // After the drop has ended: the scan's messages must not run inside the drag.
    QTimer::singleShot(0, this, [this, path] { OpenImage(path); });
}

const TLogicalDisk* TFrmMain::SelectedDrive() const
{
    const int index = CmbBxDrives->currentIndex();
    return index >= 0 && index < static_cast<int>(drives_.size()) ? &drives_[index] : nullptr;
}

void TFrmMain::CmbBxDrivesChange()
{
    const QString tip = CmbBxDrives->currentData(Qt::ToolTipRole).toString();
    CmbBxDrives->setToolTip(tip.isEmpty() ? CmbBxDrives->currentText() : tip);
    pane_->ShowResults(CmbBxDrives->currentIndex() == scannedDriveIndex_ && scannedDriveIndex_ >= 0);
    ShowStatus();
    UpdateActions();
}

void TFrmMain::UpdateActions()
{
    const bool idle = scanState_ == 0;
    const bool showResults = CmbBxDrives->currentIndex() == scannedDriveIndex_ && scannedDriveIndex_ >= 0;
    actAnalyze->setEnabled(idle && !udisks_->Busy());
    actOpenDiksImage->setEnabled(idle);
    actSaveDiskImage->setEnabled(idle && SelectedDrive() != nullptr);
    CmbBxDrives->setEnabled(idle);
    actStop->setEnabled(!idle && !stopping_);
    actFindPartition->setEnabled(idle);
    // Recover is offered for a folder that is deleted or holds something deleted, also for
    // what a scan under way has found so far (the scan stops first), and not while a
    // recovery runs or waits for the scan's end.
    const FolderHandle node = SelectedNode();
    const ResultsModel& model = pane_->Active();
    const bool recoverable = idle || (scanState_ == 1 && !pendingRecovery_);
    actRecover->setEnabled(recoverable && showResults && node != kNoFolder &&
                           (model.Deleted(node) || model.HasDeleted(node)));
    // Find reads the results while a scan adds to them (the scan waits meanwhile), never
    // while a recovery reads them.
    actFindFile->setEnabled(showResults && scanState_ != 2);
    actFindnextfile->setEnabled(showResults && scanState_ != 2 && findUsed_);
    // The filtered tree exists from the end of a scan on; it is neither shown nor renamed
    // while a recovery reads it.
    const bool filter = idle && showResults;
    actFilter->setEnabled(filter);
    TlBtnFilter->setEnabled(filter);
    pane_->FilterTreeModel().SetEditable(idle);
}

ResultsModel& TFrmMain::Results() { return pane_->Full(); }
FolderHandle TFrmMain::ShownNode() const { return pane_->ShownNode(); }
FileListModel& TFrmMain::ListModel() { return pane_->ListModel(); }
FolderTreeModel& TFrmMain::TreeModel() { return pane_->FullTreeModel(); }
const ScanSourceRecord& TFrmMain::ScanSource() const { return scan_->Source(); }
const ScanReport& TFrmMain::LastReport() const { return scan_->LastReport(); }
void TFrmMain::OpenRowFolder() { pane_->OpenRowFolder(); }
void TFrmMain::GoToParent() { pane_->GoToParent(); }

void TFrmMain::ApplyFilter()
{
    const bool on = TlBtnFilter->isChecked();
    if (actFilter->isChecked() != on)
        actFilter->setChecked(on);
    pane_->SetFiltered(on);
    UpdateActions();
}

void TFrmMain::actFilterExecute()
{
    TlBtnFilter->setChecked(!TlBtnFilter->isChecked());
    ApplyFilter();
}

TfrmLostPart& TFrmMain::LostPartDialog()
{
    if (frmLostPart_ == nullptr)
        frmLostPart_ = new TfrmLostPart(loadSearchDisks_, this);
    return *frmLostPart_;
}

TfrmSearchLost& TFrmMain::SearchLostDialog()
{
    if (frmSearchLost_ == nullptr)
        frmSearchLost_ = new TfrmSearchLost(this);
    return *frmSearchLost_;
}

void TFrmMain::actFindPartitionExecute()
{
    if (scanState_ != 0)
        return;
    TfrmLostPart& dialog = LostPartDialog();
    if (dialog.exec() != QDialog::Accepted)
        return;
    FindLostPartitions(dialog.Range(), dialog.RemoveFound());
}

void TFrmMain::FindLostPartitions(const LostPartitionRange& range, bool removeFound)
{
    if (scanState_ != 0 || range.devicePath.empty())
        return;
    if (removeFound)
        RemoveFoundPartitionItems();
    TfrmSearchLost& search = SearchLostDialog();
    search.SetSearch(range.devicePath, range.firstSector, range.lastSector,
                     [this](DriveItem item) { return AddFoundPartitionItem(std::move(item)); });
    search.exec();
    CmbBxDrivesChange();
}

void TFrmMain::RemoveFoundPartitionItems()
{
    {
        const QSignalBlocker block(CmbBxDrives);
        for (int i = 0; i < CmbBxDrives->count();) {
            if (CmbBxDrives->itemData(i).toInt() != kImageFoundPartition) {
                ++i;
                continue;
            }
            // The scanned item's results follow it; they show for no item once it is gone.
            if (scannedDriveIndex_ == i)
                scannedDriveIndex_ = -1;
            else if (scannedDriveIndex_ > i)
                --scannedDriveIndex_;
            CmbBxDrives->removeItem(i);
            drives_.erase(drives_.begin() + i);
        }
    }
    CmbBxDrivesChange();
}

bool TFrmMain::AddFoundPartitionItem(DriveItem item)
{
    // The list's captions, for the rule that a caption is listed once.
    std::vector<DriveItem> listed(static_cast<std::size_t>(CmbBxDrives->count()));
    for (int i = 0; i < CmbBxDrives->count(); ++i)
        listed[static_cast<std::size_t>(i)].caption = CmbBxDrives->itemText(i).toStdString();
    if (!AddFoundPartition(listed, item))
        return false;
    const QSignalBlocker block(CmbBxDrives);
    CmbBxDrives->addItem(DriveImage(item.imageIndex), QString::fromStdString(item.caption), item.imageIndex);
    drives_.push_back(std::move(item.disk));
    return true;
}

void TFrmMain::actAnalyzeExecute()
{
    const TLogicalDisk* entry = SelectedDrive();
    if (entry == nullptr || scanState_ != 0 || udisks_->Busy())
        return;

    // Which file system: a found partition says so itself; anything else is recognised
    // from its boot sector (a diskette's without type text is taken for FAT12).
    ScanJob::Target target;
    target.path = entry->DevicePath;
    if (entry->Tag == kTagFoundPartition) {
        static const std::pair<const char*, FileSystemType> names[] = {{"NTFS", FileSystemType::NTFS},
                                                                       {"FAT32", FileSystemType::FAT32},
                                                                       {"FAT16", FileSystemType::FAT16},
                                                                       {"FAT12", FileSystemType::FAT12},
                                                                       {"exFAT", FileSystemType::exFAT}};
        for (const auto& [name, code] : names)
            if (entry->FileSystem == name)
                target.fileSystem = code;
        if (!target.fileSystem)
            target.fileSystem = scan_->Source().fileSystem;
        target.offset = static_cast<std::uint64_t>(entry->StartSector) * 512;
        // A backup boot sector stands for its volume, which is read with the copy in place of
        // its first sector when that one is damaged.
        if (entry->BootCopySector != 0)
            target.bootCopy = entry->BootCopySector * 512;
    } else if (entry->Tag == kTagDiskette) {
        target.unrecognizedAs = FileSystemType::FAT12;
    } else {
        // A partition of an image or a disk: recognised from its own boot sector.
        target.offset = static_cast<std::uint64_t>(entry->StartSector) * 512;
    }
    ScanJob::Failure failure;
    std::unique_ptr<ScanJob> job = ScanJob::Open(target, failure);
    const int index = CmbBxDrives->currentIndex();
    if (!job && failure.step == ScanJob::Failure::Step::Source && MayAskUdisks(target.path, failure.error)) {
        // A device the user may not read: udisks2 may open it for us once polkit agrees. The
        // window stays responsive meanwhile, and the scan starts when the descriptor comes.
        panels_->SetText(QStringLiteral("Waiting for permission to read %1...").arg(QString::fromStdString(target.path)));
        udisks_->Open(QString::fromStdString(target.path),
                      [this, target, failure, index, key = DriveKey(*entry)](const UdisksOpener::Result& result) {
                          panels_->SetText({});
                          UpdateActions();
                          if (!result.source) {
                              const QString message =
                                  QString::fromStdString(failure.message) + u' ' + UdisksOutcomeText(result);
                              RefuseScan(key, message);
                              ShowMsg(message);
                              return;
                          }
                          ScanJob::Failure opened;
                          std::unique_ptr<ScanJob> openedJob = ScanJob::Open(result.source, target, opened);
                          BeginScan(std::move(openedJob), target, opened, index);
                      });
        UpdateActions();
        return;
    }
    BeginScan(std::move(job), target, failure, index);
}

bool TFrmMain::MayAskUdisks(const std::string& path, int error) const
{
    struct stat info {};
    return (error == EACCES || error == EPERM) && ::stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode) &&
           !udisks_->Busy();
}

void TFrmMain::BeginScan(std::unique_ptr<ScanJob> job, const ScanJob::Target& target, const ScanJob::Failure& failure,
                         int driveIndex)
{
    if (scanState_ != 0 || driveIndex < 0 || driveIndex >= static_cast<int>(drives_.size()))
        return;
    const std::string key = DriveKey(drives_[static_cast<std::size_t>(driveIndex)]);
    const QString message = QString::fromStdString(failure.message);
    if (!job && failure.step == ScanJob::Failure::Step::Source) {
        RefuseScan(key, message);
        ShowMsg(message);
        return;
    }
    if (!job && failure.step == ScanJob::Failure::Step::FileSystem) {
        RefuseScan(key, message);
        MsgBoxEx(this, message, QMessageBox::Critical);
        return;
    }

    // Prepare the window: the filter off, every result gone.
    scannedDriveIndex_ = driveIndex;
    scanState_ = 1;
    TlBtnFilter->setChecked(false);
    ApplyFilter();
    content_->Clear(); // the verdicts were of the last scan's files
    pane_->BeginScan();
    CmbBxDrivesChange();
    statusText_ = kScanInProgress;
    panels_->BeginWork(statusText_);

    if (!job) {
        // A volume whose structures cannot be read: the reason is shown, and the scan ends
        // without results.
        ScanFinished();
        RefuseScan(key, message);
        ShowMsg(message);
        return;
    }
    if (failedKey_ == key)
        failedKey_.clear(); // its report comes when this scan ends
    reportKey_ = key;
    scan_->Start(std::move(job), target, frmSettings_->chkDeterminate->isChecked());
}

void TFrmMain::ShowReport()
{
    // The counts in the status bar's first panel, how the scan ended in its last; a scan that
    // failed says why, so that it is not taken for an empty volume.
    ShowStatus();
    if (scan_->LastReport().outcome == ScanReport::Outcome::Failed)
        ShowMsg(QString::fromStdString(scan_->LastReport().error));
}

void TFrmMain::ShowStatus()
{
    if (scanState_ != 0)
        return;
    const TLogicalDisk* entry = SelectedDrive();
    if (entry != nullptr && !failedKey_.empty() && DriveKey(*entry) == failedKey_)
        panels_->ShowFailure(failedText_);
    else if (entry != nullptr && CmbBxDrives->currentIndex() == scannedDriveIndex_ && DriveKey(*entry) == reportKey_)
        panels_->ShowReport(scan_->LastReport());
    else
        panels_->EndWork();
}

void TFrmMain::RefuseScan(const std::string& key, const QString& reason)
{
    failedKey_ = key;
    failedText_ = reason;
    ShowStatus();
}

void TFrmMain::actStopExecute()
{
    if (scanState_ == 0 || stopping_)
        return;
    // The worker ends after the read under way, which on a slow or failing disk takes a
    // while: the window says so at once and stays usable meanwhile.
    stopping_ = true;
    statusText_ = kStopping;
    panels_->SetText(statusText_);
    UpdateActions();
    if (scanState_ == 2)
        recovery_->RequestStop(); // RecoveryFinished follows
    else
        scan_->RequestStop(); // ScanFinished follows
}

void TFrmMain::ScanFinished()
{
    stopping_ = false;
    statusText_.clear();
    panels_->EndWork();
    scanState_ = 0;
    pane_->EndScan();
    UpdateActions();
    content_->UpdateAction();
    emit ScanEnded();
}

WorkerControl* TFrmMain::Control() { return &scan_->Control(); }

void TFrmMain::SetProgress(int percent) { StatusPanel1->SetProgress(percent); }

void TFrmMain::TimerTimer()
{
    if (refreshPending_ && scanState_ == 0)
        RefreshDrives();
    if (scanState_ == 1) {
        const ResultsModel& results = pane_->Full();
        panels_->ShowProgress(scan_->Control().Progress(), results.NodeCount() + results.FileTotal(), scan_->Elapsed());
    } else if (scanState_ == 2) {
        panels_->ShowProgress(recovery_->Progress(), std::nullopt, recoveryClock_.elapsed());
        const QString status = recovery_->StatusText();
        panels_->SetText(status.isEmpty() || stopping_ ? statusText_ : status);
    }
}

void TFrmMain::closeEvent(QCloseEvent* event)
{
    if (scanState_ == 2) {
        // A recovery asks too: what it has not written yet would be lost.
        const auto answer = MsgBoxEx(this, kRecoveryCloseQuestion, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        recovery_->Stop();
        event->accept();
        return;
    }
    if (scanState_ != 1) {
        event->accept();
        return;
    }
    scan_->Control().Pause();
    const auto answer = MsgBoxEx(this, kCloseQuestion, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
    scan_->Control().Resume();
    if (answer == QMessageBox::Yes) {
        actStopExecute();
        event->accept();
    } else {
        event->ignore();
    }
}

void TFrmMain::WMUserShow()
{
    if (isMinimized())
        return; // brought to the front only; not restored
    raise();
    activateWindow();
    emit BroughtToFront();
}

void TFrmMain::WMUserOpen(const QString& path)
{
    // The image of a later start: the window comes to the front, restored, and opens it once
    // the request has been answered.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    emit BroughtToFront();
    QTimer::singleShot(0, this, [this, path] {
        if (scanState_ != 0) {
            ShowMsg(QStringLiteral("Quendel is busy: open the image \"%1\" again once the work in progress has ended.")
                        .arg(path));
            return;
        }
        OpenImage(path);
    });
}

void TFrmMain::RestoreLayout()
{
    // The window's size and the list's columns as the user left them; a size the screens no
    // longer have is cut to them.
    QSize size(options_->Find("WindowWidth").GetInteger(), options_->Find("WindowHeight").GetInteger());
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableSize());
    resize(size.expandedTo(minimumSize()));
    if (options_->Find("WindowMaximized").GetBoolean())
        setWindowState(windowState() | Qt::WindowMaximized);
    std::vector<int> widths;
    for (const QString& width : QString::fromStdString(options_->Find("ListColumnWidths").GetString()).split(u','))
        widths.push_back(width.toInt());
    pane_->SetColumnWidths(widths);
}

void TFrmMain::SaveLayout()
{
    const QRect normal = isMaximized() ? normalGeometry() : geometry();
    options_->Find("WindowWidth").SetInteger(normal.width());
    options_->Find("WindowHeight").SetInteger(normal.height());
    options_->Find("WindowMaximized").SetBoolean(isMaximized());
    QStringList widths;
    for (const int width : pane_->ColumnWidths())
        widths.push_back(QString::number(width));
    options_->Find("ListColumnWidths").SetString(widths.join(u',').toStdString());
}

FolderHandle TFrmMain::SelectedNode() const { return pane_->SelectedNode(); }

std::optional<RecoverySource> TFrmMain::ScannedSource() const
{
    if (scan_ == nullptr || !scan_->Source().job)
        return std::nullopt;
    return scan_->Source().job->ForRecovery();
}

void TFrmMain::actFindFileExecute()
{
    if (frmFind_->exec() != QDialog::Accepted || frmFind_->Pattern().isEmpty())
        return;
    FindNext(frmFind_->Pattern(), frmFind_->DeletedOnly());
    findUsed_ = true;
    UpdateActions();
}

void TFrmMain::actFindnextfileExecute()
{
    if (!frmFind_->Pattern().isEmpty())
        FindNext(frmFind_->Pattern(), frmFind_->DeletedOnly());
}

bool TFrmMain::FindNext(const QString& pattern, bool deletedOnly)
{
    std::string error;
    const std::optional<NamePattern> prepared = NamePattern::Make(pattern.toStdString(), error);
    if (!prepared) {
        ShowMsg(QString::fromStdString(error));
        return false;
    }
    // A running scan waits at its next entry while the tree is searched.
    const bool scanning = scanState_ == 1;
    if (scanning)
        scan_->Control().Pause();
    const bool found = pane_->FindNext(*prepared, deletedOnly).has_value();
    if (scanning)
        scan_->Control().Resume();
    if (!found)
        ShowMsg(QStringLiteral("Cannot find the file \"%1\".").arg(pattern));
    return found;
}

void TFrmMain::actRecoverExecute()
{
    if (SelectedNode() == kNoFolder || !scan_->Source().job)
        return;
    frmRecover_->SetSourcePath(scan_->Source().path);
    if (frmRecover_->exec() != QDialog::Accepted)
        return;
    StartRecovery(frmRecover_->ChosenFolder(), frmRecover_->RecoverAll(), frmRecover_->RestoreStructure(),
                  frmRecover_->WriteManifest());
}

bool TFrmMain::StartRecovery(const std::filesystem::path& output, bool all, bool structure, bool manifest)
{
    if (scanState_ == 2 || pendingRecovery_ || SelectedNode() == kNoFolder || !scan_->Source().job)
        return false;
    RecoveryController::Request request;
    request.source = scan_->Source().job->ForRecovery();
    request.choices.push_back(pane_->SelectionChoice());
    request.output = output;
    request.structure = structure;
    request.all = all;
    request.manifest = manifest;
    if (scanState_ == 1) {
        // The scan is stopped first: the results must not change under the recovery. What it
        // still hands over meanwhile joins the folders chosen.
        pendingRecovery_ = std::move(request);
        actStopExecute();
        UpdateActions();
        return true;
    }
    BeginRecovery(std::move(request));
    return true;
}

void TFrmMain::BeginRecovery(RecoveryController::Request request)
{
    recoveryOutput_ = request.output;
    ResetBrokenName(this);
    scanState_ = 2;
    UpdateActions();
    statusText_ = kRecoverInProgress;
    panels_->BeginWork(statusText_);
    recoveryClock_.start();
    // The tree on show is what is recovered: the filtered one with the names given there.
    recovery_->Start(pane_->Active(), std::move(request));
}

void TFrmMain::RecoveryFinished()
{
    scanState_ = 0;
    stopping_ = false;
    statusText_.clear();
    panels_->EndWork();
    ShowStatus(); // what the results come from, again
    UpdateActions();
    lastRecovery_ = recovery_->Summary();
    emit RecoveryEnded();
    if (!recovery_->Error().isEmpty()) {
        ShowMsg(recovery_->Error());
        return;
    }
    if (showRecoverySummary_) {
        TfrmRecoverySummary summary(lastRecovery_, QString::fromStdString(recoveryOutput_.string()), this);
        summary.exec();
    }
}

void TFrmMain::actSaveDiskImageExecute()
{
    if (SelectedDrive() == nullptr || scanState_ != 0)
        return;
    TdlgSaveImage dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    SaveDiskImage(dialog.FinalName(), dialog.Replace());
}

bool TFrmMain::SaveDiskImage(const QString& target, bool replace)
{
    const TLogicalDisk* entry = SelectedDrive();
    if (entry == nullptr || scanState_ != 0)
        return false;
    // A partition (found by the search, or listed by an image's partition table) is saved on
    // its own: its bytes from its boot sector on.
    ImageRequest request;
    request.source = entry->DevicePath;
    request.offset = entry->StartSector * 512;
    if (entry->SectorCount != 0)
        request.length = entry->SectorCount * 512;
    request.target = target.toStdString();
    request.replace = replace;
    ImageFailure failure;
    std::unique_ptr<ImageSaver> saver = ImageSaver::Open(request, failure);
    if (!saver) {
        ShowMsg(QString::fromStdString(failure.message));
        return false;
    }
    if (saver->SpaceShort()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error creating image file..."),
                        QString::fromStdString(InsufficientSpaceText(saver->Bytes(), saver->FreeSpace())),
                        QMessageBox::Yes | QMessageBox::No, this);
        if (box.exec() != QMessageBox::Yes)
            return false;
    }
    TfrmWriteImage writing(*imageRunner_, this);
    lastImage_ = writing.Execute(std::move(saver));
    const QString summary = QString::fromStdString(ImageSummary(lastImage_));
    if (lastImage_.outcome == ImageReport::Outcome::Stopped)
        statusBar()->showMessage(summary, 10000);
    else if (showImageReport_)
        MsgBoxEx(this, summary,
                 lastImage_.outcome == ImageReport::Outcome::Failed ? QMessageBox::Critical
                 : lastImage_.zeroFilled != 0                       ? QMessageBox::Warning
                                                                    : QMessageBox::Information);
    return lastImage_.outcome == ImageReport::Outcome::Complete;
}

TfrmShredFiles& TFrmMain::ShredFilesDialog()
{
    if (frmShredFiles_ == nullptr) {
        frmShredFiles_ = new TfrmShredFiles(*shredRunner_, operations_, this);
        auto* wipe = new TShredDeletedPage(&operations_, frmShredFiles_);
        wipe->setObjectName(QStringLiteral("TabSheet2"));
        frmShredFiles_->AddPage(wipe, QStringLiteral(" Shred Deleted Files "));
        // Closing the window ends a wipe of free space under way (its fill files go with it);
        // a shredding goes on with its progress window.
        connect(frmShredFiles_, &QDialog::finished, wipe, &TShredDeletedPage::StopWipe);
        // The wipe page has its own "Process": the window's serves the files page only.
        TfrmShredFiles* dialog = frmShredFiles_;
        connect(dialog->PageControl1, &QTabWidget::currentChanged, dialog,
                [dialog](int page) { dialog->BitBtn1->setVisible(page == 0); });
    }
    // The wipe of free space is one of the advanced commands.
    frmShredFiles_->PageControl1->setTabVisible(1, frmSettings_->chkAdvanced->isChecked());
    return *frmShredFiles_;
}

void TFrmMain::actShredFilesExecute()
{
    TfrmShredFiles& dialog = ShredFilesDialog();
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
}

} // namespace quendel::gui
