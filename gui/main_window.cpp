#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <array>

#include "config/options.h"
#include "disk/sector_source.h"
#include "file_list_model.h"
#include "folder_tree_model.h"
#include "helper.h"
#include "images.h"
#include "dialogs/broken_dialog.h"
#include "dialogs/find_dialog.h"
#include "dialogs/recover_dialog.h"
#include "dialogs/recovery_summary_dialog.h"
#include "job_runner.h"
#include "recovery_controller.h"
#include "scan_sink.h"
#include "settings_dialog.h"
#include "single_instance.h"
#include "results/find.h"
#include "util/text.h"
#include "util/worker_control.h"

namespace quendel::gui {

namespace {

const QString kScanInProgress = QStringLiteral("Scan in progress...");
const QString kCloseQuestion = QStringLiteral("Quendel is currently analyzing your disks.\r"
                                              "Would you like to stop the process and close the program?");
const QString kRecoveryCloseQuestion = QStringLiteral("Quendel is recovering files.\r"
                                                      "Would you like to stop the recovery and close the program?");
const QString kRecoverInProgress = QStringLiteral("Recover...");

} // namespace

QString MainCaption() { return QStringLiteral("Quendel - deleted file recovery by Tarnwick"); }

ProgressPanel::ProgressPanel(const int& progress, QWidget* parent) : QWidget(parent), progress_(progress)
{
    setObjectName(QStringLiteral("StBrStatusProgress"));
    setFixedWidth(150);
}

void ProgressPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    const int filled = FilledWidth(area.width(), progress_);
    if (filled > 0)
        painter.fillRect(QRect(area.left(), area.top(), filled, area.height()), palette().color(QPalette::Highlight));
}

TFrmMain::TFrmMain(DriveLoader loadDrives, QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FrmMain"));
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
    if (!instance_->Start()) {
        abandoned_ = true;
        return;
    }
    connect(instance_, &SingleInstance::ShowRequested, this, &TFrmMain::WMUserShow);
    if (!loadError.isEmpty())
        MsgBoxEx(this, loadError, QMessageBox::Critical);

    resize(717, 478);
    setMinimumSize(640, 400);

    listModel_ = new FileListModel(this);
    listModel_->SetLocale(QLocale());
    treeModel_ = new FolderTreeModel(results_, this);
    results_.SetObserver(this);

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

    const bool showStatusBar = options_->Find("ShowStatusBar").GetBoolean();
    const bool showToolBar = options_->Find("ShowToolBar").GetBoolean();
    statusBar()->setVisible(showStatusBar);
    TlBrMainToolBar->setVisible(showToolBar);
    actShowToolBar->setChecked(showToolBar);
    actShowStatusBar->setChecked(showStatusBar);
    ApplyAdvancedCommands(frmSettings_->chkAdvanced->isChecked());

    progress_ = 0;
    actStop->setEnabled(false);
    scannedDriveIndex_ = -1;
    CmbBxDrivesChange();
    scanState_ = 0;

    scanRunner_ = new JobRunner(this);
    recoveryRunner_ = new JobRunner(this);
    recovery_ = new RecoveryController(
        *recoveryRunner_,
        [this](const std::string& oldName) { return askBrokenName_ ? askBrokenName_(oldName) : BrokenNameAnswer{}; }, this);
    connect(recovery_, &RecoveryController::Finished, this, &TFrmMain::RecoveryFinished);
    sink_ = std::make_unique<GuiScanSink>(*scanRunner_, [this](std::vector<ScanItem>& batch) { ApplyBatch(batch); });
    Timer = new QTimer(this);
    Timer->setInterval(50);
    connect(Timer, &QTimer::timeout, this, &TFrmMain::TimerTimer);
    Timer->start();
}

TFrmMain::~TFrmMain()
{
    if (abandoned_ || !frmSettings_)
        return; // nothing was built, nothing is saved
    if (scanState_ == 1)
        StopScanThread();
    results_.SetObserver(nullptr);
    if (scanState_ == 2)
        recovery_->Stop();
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
        options_->SaveAll();
    } catch (const OptionError&) {
    }
    options_.reset();
    scanSource_.job.reset();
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
    actOpenDiksImage = make("actOpenDiksImage", QStringLiteral("&Open Disk Image"));
    actSaveDiskImage = make("actSaveDiskImage", QStringLiteral("Sa&ve Disk Image"));
    actVisitUs = make("actVisitUs", QStringLiteral("Visit Us"));
    actFileExit = make("actFileExit", QStringLiteral("E&xit"));
    actFileExit->setToolTip(QStringLiteral("Exit"));
    actFileExit->setStatusTip(QStringLiteral("Quits the application"));
    actFindFile = make("actFindFile", QStringLiteral("&Find file..."), QStringLiteral("Find file"),
                       QKeySequence(Qt::CTRL | Qt::Key_F));
    actFindFile->setIcon(ToolIcon(ToolImage::FindFile));
    actFindnextfile = make("actFindnextfile", QStringLiteral("F&ind next file"), {}, QKeySequence(Qt::Key_F3));
    actSettings = make("actSettings", QStringLiteral("&Settings..."));
    actFilter = make("actFilter", QStringLiteral("&Filter"), {}, QKeySequence(Qt::CTRL | Qt::Key_T));
    actShowToolBar = make("actShowToolBar", QStringLiteral("&ToolBar"));
    actShowToolBar->setCheckable(true);
    actShowStatusBar = make("actShowStatusBar", QStringLiteral("&Status Bar"));
    actShowStatusBar->setCheckable(true);
    actContents = make("actContents", QStringLiteral("&Contents"), QStringLiteral("Help"), QKeySequence(Qt::Key_F1));
    actContents->setToolTip(QStringLiteral("Help"));
    actContents->setIcon(ToolIcon(ToolImage::Help));
    actAbout = make("actAbout", QStringLiteral("&About"));

    // Commands whose windows are not part of the program yet; Recover waits for a selection.
    for (QAction* pending : {actRecover, actFindPartition, actShredFiles, actOpenDiksImage, actSaveDiskImage,
                             actFindFile, actFindnextfile, actFilter})
        pending->setEnabled(false);

    connect(actAnalyze, &QAction::triggered, this, &TFrmMain::actAnalyzeExecute);
    connect(actStop, &QAction::triggered, this, &TFrmMain::actStopExecute);
    connect(actRecover, &QAction::triggered, this, &TFrmMain::actRecoverExecute);
    connect(actFindFile, &QAction::triggered, this, &TFrmMain::actFindFileExecute);
    connect(actFindnextfile, &QAction::triggered, this, &TFrmMain::actFindnextfileExecute);
    connect(actFileExit, &QAction::triggered, this, &QWidget::close);
    connect(actVisitUs, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(WebPageAddress())); });
    connect(actShowToolBar, &QAction::triggered, this, [this](bool checked) { TlBrMainToolBar->setVisible(checked); });
    connect(actShowStatusBar, &QAction::triggered, this, [this](bool checked) { statusBar()->setVisible(checked); });
    connect(actSettings, &QAction::triggered, this, [this] {
        frmSettings_->exec();
        ApplyAdvancedCommands(frmSettings_->chkAdvanced->isChecked());
    });
    connect(actAbout, &QAction::triggered, this, [this] { frmAbout_->exec(); });
    connect(actContents, &QAction::triggered, this, [this] { MsgBoxEx(this, QStringLiteral("Not Implemented")); });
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
    edit->addAction(actFindFile);
    edit->addAction(actFindnextfile);
    edit->addSeparator();
    edit->addAction(actSettings);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(actFilter);
    view->addSeparator();
    view->addAction(actShowToolBar);
    view->addAction(actShowStatusBar);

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
    TlBtnFilter->setEnabled(false);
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
    CmbBxDrives = new QComboBox(leftPanel);
    CmbBxDrives->setObjectName(QStringLiteral("CmbBxDrives"));
    CmbBxDrives->setIconSize(QSize(16, 16));
    leftLayout->addWidget(CmbBxDrives);
    connect(CmbBxDrives, &QComboBox::currentIndexChanged, this, [this] { CmbBxDrivesChange(); });

    treeStack_ = new QStackedWidget(leftPanel);
    TrVwNoFilter = new QTreeView(treeStack_);
    TrVwNoFilter->setObjectName(QStringLiteral("TrVwNoFilter"));
    TrVwNoFilter->setHeaderHidden(true);
    TrVwNoFilter->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TrVwNoFilter->setUniformRowHeights(true);
    TrVwNoFilter->setModel(treeModel_);
    connect(TrVwNoFilter->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { TrVwNoFilterChanging(FolderTreeModel::NodeOf(current)); });
    TrVwFilter = new QTreeView(treeStack_);
    TrVwFilter->setObjectName(QStringLiteral("TrVwFilter"));
    TrVwFilter->setHeaderHidden(true);
    TrVwFilter->setVisible(false);
    TrVwHide = new QTreeView(treeStack_);
    TrVwHide->setObjectName(QStringLiteral("TrVwHide"));
    TrVwHide->setHeaderHidden(true);
    TrVwHide->setEnabled(false);
    treeStack_->addWidget(TrVwNoFilter);
    treeStack_->addWidget(TrVwFilter);
    treeStack_->addWidget(TrVwHide);
    leftLayout->addWidget(treeStack_);

    auto* listPanel = new QWidget(splitter);
    listPanel->setObjectName(QStringLiteral("PnlList"));
    auto* listLayout = new QVBoxLayout(listPanel);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listStack_ = new QStackedWidget(listPanel);
    const auto makeList = [this](const char* name) {
        auto* list = new QTreeView(listStack_);
        list->setObjectName(QString::fromLatin1(name));
        list->setRootIsDecorated(false);
        list->setItemsExpandable(false);
        list->setUniformRowHeights(true);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setAllColumnsShowFocus(true);
        return list;
    };
    LstVwList = makeList("LstVwList");
    LstVwList->setModel(listModel_);
    LstVwList->header()->setSectionsClickable(true);
    LstVwList->header()->setSortIndicatorShown(false);
    LstVwList->header()->setStretchLastSection(false);
    const int widths[] = {130, 65, 60, 115, 115};
    for (int column = 0; column < FileListModel::ColumnCount; ++column)
        LstVwList->header()->resizeSection(column, widths[column]);
    connect(LstVwList->header(), &QHeaderView::sectionClicked, this, &TFrmMain::LstVwListColumnClick);
    connect(LstVwList, &QAbstractItemView::doubleClicked, this, [this] { OpenRowFolder(); });
    LstVwList->installEventFilter(this);
    LstVwList->setContextMenuPolicy(Qt::ActionsContextMenu);
    LstVwList->addAction(actRecover); // PopupMenu
    LstVwHide = makeList("LstVwHide");
    LstVwHide->setEnabled(false);
    listStack_->addWidget(LstVwList);
    listStack_->addWidget(LstVwHide);
    listLayout->addWidget(listStack_);

    splitter->addWidget(leftPanel);
    splitter->addWidget(listPanel);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 497});
    setCentralWidget(splitter);

    StatusPanel0 = new QLabel(this);
    StatusPanel0->setObjectName(QStringLiteral("StBrStatusText"));
    StatusPanel0->setFixedWidth(200);
    StatusPanel1 = new ProgressPanel(progress_, this);
    StatusPanel2 = new QLabel(this);
    StatusPanel2->setObjectName(QStringLiteral("StBrStatusRight"));
    StatusPanel2->setFixedWidth(150);
    statusBar()->setObjectName(QStringLiteral("StBrStatus"));
    statusBar()->addWidget(StatusPanel0);
    statusBar()->addPermanentWidget(StatusPanel1);
    statusBar()->addPermanentWidget(StatusPanel2);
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
    int selected = 0;
    std::vector<DriveItem> items = loadDrives ? loadDrives(selected) : std::vector<DriveItem>{};
    const QSignalBlocker block(CmbBxDrives);
    for (DriveItem& item : items) {
        CmbBxDrives->addItem(DriveImage(item.imageIndex), QString::fromStdString(item.caption), item.imageIndex);
        drives_.push_back(std::move(item.disk));
    }
    if (!drives_.empty())
        CmbBxDrives->setCurrentIndex(std::clamp(selected, 0, static_cast<int>(drives_.size()) - 1));
}

void TFrmMain::AddImageItem(const QString& path)
{
    const QString full = QFileInfo(path).absoluteFilePath();
    TLogicalDisk disk;
    disk.DevicePath = full.toStdString();
    disk.Tag = kTagImage;
    drives_.push_back(disk);
    CmbBxDrives->addItem(DriveImage(kImageImageFile), QString::fromStdString(ImageFileCaption(disk.DevicePath)),
                         kImageImageFile);
    CmbBxDrives->setCurrentIndex(CmbBxDrives->count() - 1);
}

const TLogicalDisk* TFrmMain::SelectedDrive() const
{
    const int index = CmbBxDrives->currentIndex();
    return index >= 0 && index < static_cast<int>(drives_.size()) ? &drives_[index] : nullptr;
}

void TFrmMain::CmbBxDrivesChange()
{
    const bool showResults = CmbBxDrives->currentIndex() == scannedDriveIndex_ && scannedDriveIndex_ >= 0;
    TrVwNoFilter->setEnabled(showResults);
    LstVwList->setEnabled(showResults);
    treeStack_->setCurrentWidget(showResults ? TrVwNoFilter : TrVwHide);
    listStack_->setCurrentWidget(showResults ? LstVwList : LstVwHide);
    actFindFile->setEnabled(showResults);
    actFindnextfile->setEnabled(showResults && findUsed_);
}

void TFrmMain::TrVwNoFilterChanging(FolderHandle node)
{
    UpdateRecoverAction();
    if (node == kNoFolder)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    shown_ = node;
    listModel_->FillList(results_, node);
    QApplication::restoreOverrideCursor();
}

void TFrmMain::LstVwListColumnClick(int column)
{
    listModel_->SetSortCode(FileListModel::CodeAfterColumnClick(column, listModel_->SortCode()));
}

void TFrmMain::OpenRowFolder()
{
    const QModelIndexList rows = LstVwList->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    int first = rows.front().row();
    for (const QModelIndex& index : rows)
        first = std::min(first, index.row());
    const FileListModel::Row& row = listModel_->RowAt(first);
    if (!FileListModel::IsFolderKind(row.kind))
        return;
    const FolderHandle shown = shown_;
    const FolderHandle child{row.ref};
    if (shown == kNoFolder || static_cast<std::size_t>(child) >= results_.NodeCount() || results_.Parent(child) != shown)
        return;
    TrVwNoFilter->expand(treeModel_->IndexOf(shown));
    TrVwNoFilter->setCurrentIndex(treeModel_->IndexOf(child));
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == LstVwList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OpenRowFolder();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ResultsObserver: the model tells what changed while it places entries; the window decides
// what the views show of it.
void TFrmMain::FolderCreated(FolderHandle folder) { FolderPlaced(folder); }

void TFrmMain::FolderTakenOver(FolderHandle folder)
{
    // The NTFS root's record takes over the placeholder its first entry made: the top-level
    // "." opens.
    if (results_.IsRoot(folder))
        ExpandLater(folder);
    FolderPlaced(folder);
}

void TFrmMain::FolderPlaced(FolderHandle folder)
{
    const FolderHandle parent = results_.Parent(folder);
    if (parent == kNoFolder)
        return;
    if (results_.Text(parent) == ".")
        ExpandLater(parent);
    if (parent == shown_)
        listModel_->AddFolderRow(results_, folder);
}

void TFrmMain::ExpandLater(FolderHandle folder)
{
    if (!clearing_ && expanded_.insert(static_cast<std::uint32_t>(folder)).second)
        pendingExpand_.push_back(folder);
}

void TFrmMain::FileAdded(FolderHandle folder, FileHandle file)
{
    if (folder == shown_)
        listModel_->AddFileRow(results_, file);
}

void TFrmMain::FolderNotRead(FolderHandle folder)
{
    if (shown_ != kNoFolder && results_.Parent(folder) == shown_)
        listModel_->MarkFolderRowNotRead(folder);
}

void TFrmMain::DeletedContentGained(FolderHandle folder)
{
    if (shown_ != kNoFolder && results_.Parent(folder) == shown_)
        listModel_->UpdateFolderRowKind(folder);
    if (!clearing_)
        treeModel_->Repaint();
}

void TFrmMain::ApplyBatch(std::vector<ScanItem>& batch)
{
    if (!feeder_)
        return;
    treeModel_->BeginBatch();
    listModel_->BeginBatch();
    feeder_->Deliver(batch);
    listModel_->EndBatch();
    treeModel_->EndBatch();
    for (const FolderHandle node : pendingExpand_)
        TrVwNoFilter->expand(treeModel_->IndexOf(node));
    pendingExpand_.clear();
    if (batchHook_)
        batchHook_();
}

void TFrmMain::actAnalyzeExecute()
{
    const TLogicalDisk* entry = SelectedDrive();
    if (entry == nullptr || scanState_ != 0)
        return;

    // Which file system: a found partition says so itself; anything else is recognised
    // from its boot sector (a diskette's without type text is taken for FAT12).
    ScanJob::Target target;
    target.path = entry->DevicePath;
    if (entry->Tag == kTagFoundPartition) {
        static const std::pair<const char*, FileSystemType> names[] = {{"NTFS", FileSystemType::NTFS},
                                                                       {"FAT32", FileSystemType::FAT32},
                                                                       {"FAT16", FileSystemType::FAT16},
                                                                       {"FAT12", FileSystemType::FAT12}};
        for (const auto& [name, code] : names)
            if (entry->FileSystem == name)
                target.fileSystem = code;
        if (!target.fileSystem)
            target.fileSystem = scanSource_.fileSystem;
        target.offset = static_cast<std::uint64_t>(entry->StartSector) * 512;
    } else if (entry->Tag == kTagDiskette) {
        target.unrecognizedAs = FileSystemType::FAT12;
    }
    ScanJob::Failure failure;
    std::unique_ptr<ScanJob> job = ScanJob::Open(target, failure);
    if (!job && failure.step == ScanJob::Failure::Step::Source) {
        ShowMsg(QString::fromStdString(failure.message));
        return;
    }
    if (!job && failure.step == ScanJob::Failure::Step::FileSystem) {
        MsgBoxEx(this, QString::fromStdString(failure.message), QMessageBox::Critical);
        return;
    }

    // Prepare the window.
    scannedDriveIndex_ = CmbBxDrives->currentIndex();
    CmbBxDrivesChange();
    scanState_ = 1;
    actRecover->setEnabled(false);
    actFindFile->setEnabled(true);
    TlBtnFilter->setChecked(false);
    TlBtnFilter->setEnabled(false);
    actFilter->setEnabled(false);
    TrVwNoFilter->selectionModel()->clear();
    actAnalyze->setEnabled(false);
    CmbBxDrives->setEnabled(false);
    SetProgress(0);
    clearing_ = true;
    listModel_->ClearRows();
    treeModel_->BeginClear();
    results_.ClearResults();
    shown_ = kNoFolder;
    treeModel_->EndClear();
    clearing_ = false;
    expanded_.clear();
    pendingExpand_.clear();
    actStop->setEnabled(true);
    statusText_ = kScanInProgress;
    StatusPanel2->clear();
    StatusPanel2->setToolTip({});

    if (!job) {
        // A volume whose structures cannot be read: the reason is shown, and the scan ends
        // without results.
        ShowMsg(QString::fromStdString(failure.message));
        ScanFinished();
        return;
    }

    // Record what is scanned, and start the worker.
    scanSource_.path = target.path;
    scanSource_.offset = target.offset;
    scanSource_.fileSystem = job->FileSystem();
    scanSource_.job = std::move(job);
    report_ = ScanReport{};
    results_.DeclareIdSpace(scanSource_.job->IdSpace());
    feeder_ = std::make_unique<ModelFeeder>(results_);
    const bool judging = frmSettings_->chkDeterminate->isChecked();
    ScanJob* running = scanSource_.job.get();
    scanRunner_->Start(
        [this, running, judging](WorkerControl& control) {
            // The GUI thread reads the report only after this thread has ended.
            control.SetJudging(judging);
            report_ = running->Run(*sink_, control);
        },
        [this] {
            lastReport_ = report_;
            ScanFinished();
            ShowReport();
        });
}

void TFrmMain::ShowReport()
{
    // A short word in the status bar's last panel, the whole report as its tooltip; a scan
    // that failed says why, so that it is not taken for an empty volume.
    QString text;
    switch (lastReport_.outcome) {
    case ScanReport::Outcome::Complete: text = QStringLiteral("Scan complete"); break;
    case ScanReport::Outcome::Stopped: text = QStringLiteral("Scan stopped"); break;
    case ScanReport::Outcome::Failed: text = QStringLiteral("Scan failed"); break;
    }
    if (lastReport_.HasUnreadable())
        text += QStringLiteral(", damaged");
    StatusPanel2->setText(text);
    StatusPanel2->setToolTip(QString::fromStdString(ReportSummary(lastReport_)));
    if (lastReport_.outcome == ScanReport::Outcome::Failed)
        ShowMsg(QString::fromStdString(lastReport_.error));
}

void TFrmMain::StopScanThread()
{
    if (!scanRunner_->Running())
        return;
    // The batches the worker still hands over are placed while it stops.
    scanRunner_->Stop();
    lastReport_ = report_;
}

void TFrmMain::actStopExecute()
{
    if (scanState_ == 2) {
        recovery_->Stop(); // RecoveryFinished follows
        return;
    }
    if (scanState_ != 1)
        return;
    StopScanThread();
    ScanFinished();
    ShowReport();
}

void TFrmMain::ScanFinished()
{
    statusText_.clear();
    StatusPanel0->clear();
    SetProgress(0);
    scanState_ = 0;
    actStop->setEnabled(false);
    CmbBxDrives->setEnabled(true);
    actAnalyze->setEnabled(true);
    feeder_.reset();
    results_.BuildIndexes(); // from now on the results are only read
    TrVwNoFilter->viewport()->update();
    if (treeModel_->rowCount() > 0 && !TrVwNoFilter->currentIndex().isValid())
        TrVwNoFilter->setCurrentIndex(treeModel_->index(0, 0));
    UpdateRecoverAction();
    emit ScanEnded();
}

WorkerControl* TFrmMain::Control() { return &scanRunner_->Control(); }

void TFrmMain::SetProgress(int percent)
{
    if (percent == progress_)
        return;
    progress_ = percent;
    StatusPanel1->update();
}

void TFrmMain::TimerTimer()
{
    if (scanState_ == 1)
        SetProgress(scanRunner_->Control().Progress());
    if (scanState_ == 2) {
        SetProgress(recovery_->Progress());
        const QString status = recovery_->StatusText();
        if (!status.isEmpty())
            StatusPanel0->setText(status);
    }
    if (StatusPanel0->text().isEmpty() && statusText_ != StatusPanel0->text())
        StatusPanel0->setText(statusText_);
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
    if (!actStop->isEnabled() || scanState_ != 1) {
        event->accept();
        return;
    }
    scanRunner_->Control().Pause();
    const auto answer = MsgBoxEx(this, kCloseQuestion, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
    scanRunner_->Control().Resume();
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

FolderHandle TFrmMain::SelectedNode() const
{
    const QModelIndex current = TrVwNoFilter->currentIndex();
    return current.isValid() ? FolderTreeModel::NodeOf(current) : kNoFolder;
}

void TFrmMain::UpdateRecoverAction()
{
    // Recover is offered for a folder that is deleted or holds something deleted, and not
    // while a scan or a recovery runs.
    const FolderHandle node = SelectedNode();
    actRecover->setEnabled(scanState_ == 0 && node != kNoFolder && (results_.Deleted(node) || results_.HasDeleted(node)));
}

void TFrmMain::actFindFileExecute()
{
    if (frmFind_->exec() != QDialog::Accepted || frmFind_->Pattern().isEmpty())
        return;
    FindNext(frmFind_->Pattern(), frmFind_->DeletedOnly());
    findUsed_ = true;
    actFindnextfile->setEnabled(true);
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
        scanRunner_->Control().Pause();

    FindStart start;
    start.folder = SelectedNode();
    if (start.folder != kNoFolder && start.folder == shown_) {
        const int children = static_cast<int>(results_.ChildCount(shown_));
        int first = -1;
        for (const QModelIndex& index : LstVwList->selectionModel()->selectedRows())
            first = first < 0 ? index.row() : std::min(first, index.row());
        if (first >= children) // a folder row selected: the files from the first on
            start.fileRow = static_cast<std::size_t>(first - children);
    }
    // The files of a folder in the order the list shows them: the folder is shown first.
    const auto fileAt = [this](FolderHandle folder, std::size_t row) {
        if (folder != shown_)
            TrVwNoFilter->setCurrentIndex(treeModel_->IndexOf(folder));
        const std::size_t children = results_.ChildCount(folder);
        return FileHandle{listModel_->RowAt(static_cast<int>(children + row)).ref};
    };
    const std::optional<FindHit> hit = quendel::FindNext(results_, *prepared, deletedOnly, start, fileAt);
    if (hit && !hit->fileRow) {
        TrVwNoFilter->setCurrentIndex(treeModel_->IndexOf(hit->folder));
        TrVwNoFilter->setFocus();
    } else if (hit) {
        if (shown_ != hit->folder)
            TrVwNoFilter->setCurrentIndex(treeModel_->IndexOf(hit->folder));
        const int row = static_cast<int>(results_.ChildCount(hit->folder) + *hit->fileRow);
        const QModelIndex index = listModel_->index(row, 0);
        LstVwList->setFocus();
        LstVwList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        LstVwList->scrollTo(index);
    }
    if (scanning)
        scanRunner_->Control().Resume();
    if (!hit)
        ShowMsg(QStringLiteral("Cannot find the file \"%1\".").arg(pattern));
    return hit.has_value();
}

void TFrmMain::actRecoverExecute()
{
    if (SelectedNode() == kNoFolder || !scanSource_.job)
        return;
    frmRecover_->SetSourcePath(scanSource_.path);
    if (frmRecover_->exec() != QDialog::Accepted)
        return;
    StartRecovery(frmRecover_->ChosenFolder(), frmRecover_->RecoverAll(), frmRecover_->RestoreStructure());
}

bool TFrmMain::StartRecovery(const std::filesystem::path& output, bool all, bool structure)
{
    const FolderHandle node = SelectedNode();
    if (node == kNoFolder)
        return false;
    if (scanState_ == 1)
        actStopExecute(); // a scan is stopped first: the results stay as they are from now on

    // The rows chosen in the list, in row order: the folder's subfolders, then its files.
    RecoveryJob::Choice choice;
    choice.folder = node;
    if (shown_ == node) {
        QModelIndexList rows = LstVwList->selectionModel()->selectedRows();
        std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        for (const QModelIndex& index : rows) {
            const FileListModel::Row& row = listModel_->RowAt(index.row());
            if (FileListModel::IsFolderKind(row.kind))
                choice.folders.push_back(FolderHandle{row.ref});
            else
                choice.files.push_back(FileHandle{row.ref});
        }
    }

    RecoveryController::Request request;
    request.source = scanSource_.job->ForRecovery();
    request.choices.push_back(std::move(choice));
    request.output = output;
    recoveryOutput_ = output;
    ResetBrokenName(this);
    request.structure = structure;
    request.all = all;

    actAnalyze->setEnabled(false);
    actRecover->setEnabled(false);
    CmbBxDrives->setEnabled(false);
    scanState_ = 2;
    actStop->setEnabled(true);
    statusText_ = kRecoverInProgress;
    StatusPanel0->setText(statusText_);
    recovery_->Start(results_, std::move(request));
    return true;
}

void TFrmMain::RecoveryFinished()
{
    actAnalyze->setEnabled(true);
    CmbBxDrives->setEnabled(true);
    scanState_ = 0;
    statusText_.clear();
    StatusPanel0->clear();
    SetProgress(0);
    actStop->setEnabled(false);
    UpdateRecoverAction();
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

} // namespace quendel::gui
