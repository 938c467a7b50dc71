#include "preview_pane.h"

#include <QFontDatabase>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "file_list_model.h"
#include "job_runner.h"
#include "volume/entry_reader.h"
#include "results_pane.h"

namespace quendel::gui {

namespace {

QByteArray ToByteArray(const std::vector<std::byte>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The preview of one file, read on the worker: its first bytes through the entry reader, as
// recovery would write them (a compressed NTFS file comes out decompressed), and again up to
// the picture limit when they begin a picture that goes on past them.
Preview ReadPreview(const RecoverySource& source, const TFileInfo& entry, const QString& reason,
                    WorkerControl& control)
{
    EntryReader reader(source);
    EntryBytes read = reader.ReadHead(entry, kPreviewTextLimit, control);
    if (read.truncated && !control.StopRequested() && LooksLikePicture(ToByteArray(read.bytes)))
        read = reader.ReadHead(entry, kPreviewPictureLimit, control);
    const QString problem = QString::fromStdString(read.problem);
    Preview preview;
    if (read.bytes.empty() && !problem.isEmpty()) {
        preview.headline = QStringLiteral("Nothing could be read: ") + problem;
    } else {
        preview = MakePreview(ToByteArray(read.bytes), read.size);
    }
    const bool bad = entry.Deleted && entry.Condition == kConditionBad;
    preview.warning = PreviewWarning(bad, reason, read.damaged && !read.bytes.empty(), problem);
    return preview;
}

} // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus); // read out by a screen reader when Tab reaches it
    setMinimumSize(32, 32);
}

void PictureView::SetPicture(QImage picture)
{
    picture_ = std::move(picture);
    update();
}

QRect PictureView::PictureRect() const
{
    if (picture_.isNull())
        return {};
    QSize size = picture_.size();
    if (size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void PictureView::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), picture_);
}

PreviewPane::PreviewPane(ResultsPane& results, SourceQuery source, QWidget* parent)
    : QWidget(parent), results_(results), source_(std::move(source))
{
    setObjectName(QStringLiteral("PnlPreview"));
    setAccessibleName(QStringLiteral("Preview"));
    runner_ = new JobRunner(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    LblPreviewInfo = new QLabel(this);
    LblPreviewInfo->setObjectName(QStringLiteral("LblPreviewInfo"));
    LblPreviewInfo->setTextFormat(Qt::PlainText);
    LblPreviewInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(LblPreviewInfo);
    LblPreviewWarning = new QLabel(this);
    LblPreviewWarning->setObjectName(QStringLiteral("LblPreviewWarning"));
    LblPreviewWarning->setTextFormat(Qt::PlainText);
    LblPreviewWarning->setWordWrap(true);
    QFont bold = LblPreviewWarning->font();
    bold.setBold(true);
    LblPreviewWarning->setFont(bold);
    LblPreviewWarning->hide();
    layout->addWidget(LblPreviewWarning);

    PreviewStack = new QStackedWidget(this);
    PreviewStack->setObjectName(QStringLiteral("PreviewStack"));
    LblPreviewNone = new QLabel(PreviewStack);
    LblPreviewNone->setObjectName(QStringLiteral("LblPreviewNone"));
    LblPreviewNone->setAlignment(Qt::AlignCenter);
    LblPreviewNone->setWordWrap(true);
    LblPreviewNone->setTextFormat(Qt::PlainText);
    ImgPreview = new PictureView(PreviewStack);
    ImgPreview->setObjectName(QStringLiteral("ImgPreview"));
    ImgPreview->setAccessibleName(QStringLiteral("Picture preview"));
    const auto makeText = [this](const char* name, const QString& accessible) {
        auto* view = new QPlainTextEdit(PreviewStack);
        view->setObjectName(QString::fromLatin1(name));
        view->setAccessibleName(accessible);
        view->setReadOnly(true);
        view->setTabChangesFocus(true);
        view->setUndoRedoEnabled(false);
        return view;
    };
    TxtPreviewText = makeText("TxtPreviewText", QStringLiteral("Preview text"));
    TxtPreviewHex = makeText("TxtPreviewHex", QStringLiteral("Preview hex"));
    TxtPreviewHex->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    TxtPreviewHex->setLineWrapMode(QPlainTextEdit::NoWrap);
    PreviewStack->addWidget(LblPreviewNone);
    PreviewStack->addWidget(ImgPreview);
    PreviewStack->addWidget(TxtPreviewText);
    PreviewStack->addWidget(TxtPreviewHex);
    layout->addWidget(PreviewStack, 1);

    connect(results_.LstVwList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PreviewPane::ScheduleUpdate);
    connect(&results_.ListModel(), &QAbstractItemModel::modelReset, this, &PreviewPane::ScheduleUpdate);
    connect(&results_, &ResultsPane::SelectionChanged, this, &PreviewPane::ScheduleUpdate);
    Update();
}

PreviewPane::~PreviewPane() { runner_->Stop(); }

bool PreviewPane::Busy() const { return runner_->Running() || pending_.has_value() || updateQueued_; }

void PreviewPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (stale_)
        ScheduleUpdate();
}

void PreviewPane::ScheduleUpdate()
{
    // Whatever is read for the selection before is stale from now on, even if it arrives
    // before the new selection has been looked at.
    ++serial_;
    if (runner_->Running())
        runner_->Control().RequestStop();
    // Selecting a range changes the selection row by row: the preview follows where it ends.
    if (updateQueued_)
        return;
    updateQueued_ = true;
    QTimer::singleShot(0, this, &PreviewPane::Update);
}

void PreviewPane::Update()
{
    updateQueued_ = false;
    pending_.reset();
    if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        // Nothing is read while the pane is switched off; it catches up when it is shown.
        stale_ = true;
        return;
    }
    stale_ = false;

    const QModelIndexList rows = results_.LstVwList->selectionModel()->selectedRows();
    if (results_.ShownNode() == kNoFolder || results_.SelectedNode() != results_.ShownNode() || rows.isEmpty()) {
        ShowPlaceholder(QStringLiteral("Select a file to see its content."));
        return;
    }
    if (rows.size() > 1) {
        ShowPlaceholder(QStringLiteral("%1 items are selected: select one file to see its content.").arg(rows.size()));
        return;
    }
    const FileListModel::Row& row = results_.ListModel().RowAt(rows.front().row());
    if (FileListModel::IsFolderKind(row.kind)) {
        ShowPlaceholder(QStringLiteral("A folder is selected: select one file to see its content."));
        return;
    }
    std::optional<RecoverySource> source = source_ ? source_() : std::nullopt;
    if (!source) {
        ShowPlaceholder(QStringLiteral("The volume is not open: scan it to see the content of its files."));
        return;
    }
    pending_ = Request{results_.Active().FileData(FileHandle{row.ref}).ToFileInfo(), std::move(*source), row.reason,
                       serial_};
    ShowText(QStringLiteral("Reading \"%1\"...").arg(row.name));
    if (!runner_->Running())
        StartPending();
}

void PreviewPane::StartPending()
{
    Request request = std::move(*pending_);
    pending_.reset();
    auto result = std::make_shared<Preview>();
    // The worker reads copies: the entry and the scanned volume (which it reads
    // through a reader of its own), nothing of the window's.
    runner_->Start(
        [request, result](WorkerControl& control) {
            *result = ReadPreview(request.source, request.entry, request.reason, control);
        },
        [this, serial = request.serial, result] {
            if (pending_) {
                StartPending(); // a newer selection waited for this read to stop
                return;
            }
            if (serial == serial_)
                Show(std::move(*result));
        });
}

void PreviewPane::ShowPlaceholder(const QString& text)
{
    ShowText(text);
    emit PreviewShown();
}

void PreviewPane::ShowText(const QString& text)
{
    shown_ = Preview{};
    shown_.headline = text;
    LblPreviewInfo->clear();
    LblPreviewWarning->hide();
    ImgPreview->SetPicture({});
    TxtPreviewText->clear();
    TxtPreviewHex->clear();
    LblPreviewNone->setText(text);
    PreviewStack->setCurrentWidget(LblPreviewNone);
}

void PreviewPane::Show(Preview preview)
{
    shown_ = std::move(preview);
    // Nothing to show: the text stands in the middle, not twice.
    LblPreviewInfo->setText(shown_.kind == Preview::Kind::Nothing ? QString() : shown_.headline);
    LblPreviewWarning->setText(shown_.warning);
    LblPreviewWarning->setVisible(!shown_.warning.isEmpty());
    // The views not on show let go of what they held.
    ImgPreview->SetPicture(shown_.kind == Preview::Kind::Picture ? shown_.picture : QImage());
    ImgPreview->setAccessibleDescription(shown_.kind == Preview::Kind::Picture ? shown_.headline : QString());
    TxtPreviewText->setPlainText(shown_.kind == Preview::Kind::Text ? shown_.text : QString());
    TxtPreviewHex->setPlainText(shown_.kind == Preview::Kind::Hex ? shown_.text : QString());
    switch (shown_.kind) {
    case Preview::Kind::Picture: PreviewStack->setCurrentWidget(ImgPreview); break;
    case Preview::Kind::Text: PreviewStack->setCurrentWidget(TxtPreviewText); break;
    case Preview::Kind::Hex: PreviewStack->setCurrentWidget(TxtPreviewHex); break;
    case Preview::Kind::Nothing:
        LblPreviewNone->setText(shown_.headline);
        PreviewStack->setCurrentWidget(LblPreviewNone);
        break;
    }
    emit PreviewShown();
}

} // namespace quendel::gui
