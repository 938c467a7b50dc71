#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "preview.h"
#include "results/file_info.h"
#include "scan/scan_job.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace quendel::gui {

class JobRunner;
class ResultsPane;

// A picture scaled down to fit its place, keeping its aspect ratio; never enlarged.
class PictureView final : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);
    void SetPicture(QImage picture);
    const QImage& Picture() const { return picture_; }
    // Where the picture is drawn within the view.
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

// The preview beside the file list: the content of the one file selected in the list, read
// from the volume on a job runner of its own (the window stays usable, nothing is written
// anywhere) and shown as a picture, as text or as hex, under a line that says what is shown
// and above a warning when the content may not be the file's own. Several rows selected, a
// folder or none: a short text instead. The newest selection wins: a read under way for an
// older one is asked to stop, and what it read is never shown.
class PreviewPane final : public QWidget {
    Q_OBJECT
public:
    // The scanned volume, when there is one.
    using SourceQuery = std::function<std::optional<RecoverySource>()>;

    PreviewPane(ResultsPane& results, SourceQuery source, QWidget* parent = nullptr);
    ~PreviewPane() override;

    // What is on show (a placeholder is Kind::Nothing with its text as the headline).
    const Preview& Shown() const { return shown_; }
    // Whether a read is under way or waiting to start.
    bool Busy() const;

    // The widgets, named as the window's parts are.
    QLabel* LblPreviewInfo = nullptr;    // what is shown
    QLabel* LblPreviewWarning = nullptr; // hidden when there is nothing to warn of
    QStackedWidget* PreviewStack = nullptr;
    QLabel* LblPreviewNone = nullptr;
    PictureView* ImgPreview = nullptr;
    QPlainTextEdit* TxtPreviewText = nullptr;
    QPlainTextEdit* TxtPreviewHex = nullptr;

signals:
    // The preview of the selection as it is now is on show (or its placeholder).
    void PreviewShown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Request {
        TFileInfo entry;
        RecoverySource source;
        QString reason; // the Reason column's text
        unsigned serial = 0;
    };

    // Works out what the selection asks for, once the selection has settled.
    void ScheduleUpdate();
    void Update();
    void StartPending();
    void Show(Preview preview);
    // A text in the middle instead of content: while a read is under way, or for a selection
    // that has nothing to show (then PreviewShown follows).
    void ShowText(const QString& text);
    void ShowPlaceholder(const QString& text);

    ResultsPane& results_;
    SourceQuery source_;
    JobRunner* runner_ = nullptr;
    std::optional<Request> pending_;
    unsigned serial_ = 0; // of the newest selection; a result of another is stale
    bool updateQueued_ = false;
    bool stale_ = false; // the selection changed while the pane was hidden
    Preview shown_;
};

} // namespace quendel::gui
