#include "dialogs/shred_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStorageInfo>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/delete_process_dialog.h"
#include "helper.h"
#include "job_runner.h"
#include "running_operations.h"

namespace quendel::gui {

namespace {

const QString kOperationName = QStringLiteral("Shred Files");

// Hands the shredder's news to the GUI thread; the worker waits for each (a block is 4 MiB,
// so the bytes line moves a few hundred times per GiB and pass).
class GuiSink final : public ShredSink {
public:
    GuiSink(JobRunner& runner, TuDeleteProcess& progress) : runner_(runner), progress_(progress) {}
    void FileBegins(std::size_t n, std::size_t count, const std::string& path) override
    {
        const QString name = QFileInfo(QString::fromStdString(path)).fileName();
        runner_.CallOnGui([&] { progress_.ShowFile(n, count, name); });
    }
    void PassBegins(int pass, std::uint8_t, std::uint64_t length) override
    {
        pass_ = pass;
        runner_.CallOnGui([&] {
            progress_.ShowPass(pass);
            progress_.ShowBytes(0, length, pass);
        });
    }
    void Written(std::uint64_t written, std::uint64_t length) override
    {
        runner_.CallOnGui([&] { progress_.ShowBytes(written, length, pass_); });
    }

private:
    JobRunner& runner_;
    TuDeleteProcess& progress_;
    int pass_ = 0;
};

} // namespace

TfrmShredFiles::TfrmShredFiles(JobRunner& runner, RunningOperations& operations, QWidget* parent)
    : QDialog(parent), runner_(runner), operations_(operations)
{
    setObjectName(QStringLiteral("frmShredFiles"));
    setWindowTitle(QStringLiteral("Shred Files"));
    setModal(false);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    TabSheet1 = new QWidget(PageControl1);
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    Label5 = new QLabel(QStringLiteral("Simply browse to and select the file(s) you want shredded  below."), TabSheet1);
    Label5->setObjectName(QStringLiteral("Label5"));
    ShellComboBox1 = new QComboBox(TabSheet1);
    ShellComboBox1->setObjectName(QStringLiteral("ShellComboBox1"));
    ShellComboBox1->setEditable(true);
    ShellComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ShellComboBox1->setAccessibleName(QStringLiteral("Folder"));

    Model = new QFileSystemModel(this);
    Model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    Model->setReadOnly(false); // renaming in place
    Model->setResolveSymlinks(false);
    ShellListView1 = new QListView(TabSheet1);
    ShellListView1->setObjectName(QStringLiteral("ShellListView1"));
    ShellListView1->setModel(Model);
    ShellListView1->setViewMode(QListView::ListMode);
    ShellListView1->setFlow(QListView::TopToBottom);
    ShellListView1->setWrapping(true);
    ShellListView1->setResizeMode(QListView::Adjust);
    ShellListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ShellListView1->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    ShellListView1->setMinimumSize(520, 300);
    ShellListView1->setAccessibleName(QStringLiteral("Files"));
    ShellListView1->setAccessibleDescription(Label5->text());
    Model->sort(0, Qt::AscendingOrder);

    auto* page = new QVBoxLayout(TabSheet1);
    page->addWidget(Label5);
    page->addWidget(ShellComboBox1);
    page->addWidget(ShellListView1, 1);
    PageControl1->addTab(TabSheet1, QStringLiteral(" Shred Files "));

    BitBtn1 = new QPushButton(QStringLiteral("Process"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(QStringLiteral("Close"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(buttons);

    // Beside this window rather than inside it, so that closing it during a shredding leaves the
    // progress in view.
    progress_ = new TuDeleteProcess(parent != nullptr ? parent : this);

    confirm_ = [this](const QString& text) {
        return MsgBoxEx(this, text, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };

    connect(BitBtn1, &QPushButton::clicked, this, &TfrmShredFiles::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::close);
    connect(ShellListView1, &QListView::doubleClicked, this, &TfrmShredFiles::ListDoubleClicked);
    connect(ShellComboBox1, &QComboBox::textActivated, this, &TfrmShredFiles::SetFolder);
    // A folder's rows arrive in the order the system lists them; the list shows them sorted.
    connect(Model, &QFileSystemModel::directoryLoaded, this, [this] { Model->sort(0, Qt::AscendingOrder); });

    FillPlaces();
    SetFolder(QDir::homePath());
}

TfrmShredFiles::~TfrmShredFiles()
{
    if (shredding_) {
        runner_.Stop();
        operations_.Remove(kOperationName);
    }
}

void TfrmShredFiles::AddPage(QWidget* page, const QString& title) { PageControl1->addTab(page, title); }

void TfrmShredFiles::FillPlaces()
{
    QStringList places{QDir::homePath(), QDir::rootPath()};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady() && !places.contains(volume.rootPath()))
            places << volume.rootPath();
    for (const QString& folder : recent_)
        if (!places.contains(folder))
            places << folder;
    const QString current = ShellComboBox1->currentText();
    ShellComboBox1->blockSignals(true);
    ShellComboBox1->clear();
    ShellComboBox1->addItems(places);
    ShellComboBox1->setEditText(current);
    ShellComboBox1->blockSignals(false);
}

void TfrmShredFiles::SetFolder(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return;
    const QString folder = info.absoluteFilePath();
    // The folder shown is the one watched, so that shredded files leave the list.
    ShellListView1->setRootIndex(Model->setRootPath(folder));
    ShellListView1->clearSelection();
    recent_.removeAll(folder);
    recent_.prepend(folder);
    while (recent_.size() > 8)
        recent_.removeLast();
    FillPlaces();
    ShellComboBox1->setEditText(folder);
}

QString TfrmShredFiles::Folder() const { return Model->filePath(ShellListView1->rootIndex()); }

void TfrmShredFiles::ListDoubleClicked(const QModelIndex& index)
{
    if (Model->isDir(index))
        SetFolder(Model->filePath(index));
}

void TfrmShredFiles::BitBtn1Click()
{
    if (!operations_.IsEmpty()) {
        MsgBoxEx(this, QStringLiteral("An operation is currently in progress"), QMessageBox::Critical);
        return;
    }
    if (PageControl1->currentIndex() != 0 || shredding_)
        return;
    QModelIndexList selected = ShellListView1->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    // From the bottom of the list upwards.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() > b.row(); });
    std::vector<std::string> paths;
    for (const QModelIndex& index : selected)
        if (index.column() == 0)
            paths.push_back(QDir::toNativeSeparators(Model->filePath(index)).toStdString());
    files_ = ShreddableFiles(paths); // folders and symbolic links are passed over
    if (files_.empty())
        return;

    QString question = QStringLiteral("Shred %1 file%2? They cannot be recovered afterwards.")
                           .arg(files_.size())
                           .arg(files_.size() == 1 ? QString() : QStringLiteral("s"));
    const std::string warning = SurvivingCopiesWarning(files_);
    if (!warning.empty())
        question += QStringLiteral("\n\n") + QString::fromStdString(warning);
    if (!confirm_(question))
        return;

    operations_.Add(kOperationName);
    shredding_ = true;
    progress_->SetShredding(true);
    progress_->Label2->setText(QStringLiteral("0 / %1").arg(files_.size()));
    progress_->Label4->clear();
    progress_->prog->setValue(0);
    progress_->show();
    lastReport_ = ShredReport{};
    runner_.Start(
        [this](WorkerControl& control) {
            GuiSink sink(runner_, *progress_);
            lastReport_ = ShredFiles(files_, control, &sink);
        },
        [this] { Finished(); });
}

void TfrmShredFiles::Finished()
{
    operations_.Remove(kOperationName);
    shredding_ = false;
    progress_->SetShredding(false);
    progress_->hide();
    if (showSummary_) {
        const bool whole = lastReport_.Count(ShredFileResult::Outcome::Shredded) == files_.size();
        MsgBoxEx(this, QString::fromStdString(ShredSummary(lastReport_)),
                 whole ? QMessageBox::Information : QMessageBox::Warning);
    }
    emit ShreddingEnded();
}

} // namespace quendel::gui
