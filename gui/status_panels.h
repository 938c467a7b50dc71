#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

class QLabel;
class QLocale;
class QStatusBar;

namespace quendel {
struct ScanReport;
}

namespace quendel::gui {

// Status panel 1: the progress of the running work, drawn as a bar of the highlight colour.
class ProgressPanel final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressPanel(QWidget* parent = nullptr);
    static int FilledWidth(int width, int progress) { return width * progress / 100; }
    int Progress() const { return progress_; }
    void SetProgress(int percent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int progress_ = 0;
};

// "about 3 min left" from the time a piece of work has taken and how far it has come; empty
// while that says too little (under a percent or a couple of seconds).
QString TimeLeftText(std::int64_t elapsedMs, int percent);
// The detail panel's text while work runs: "42% · 12,345 entries · about 1 min left".
QString WorkDetailsText(const QLocale& locale, int percent, std::optional<std::uint64_t> entries, std::int64_t elapsedMs);
// How a scan ended, in the detail panel: "Scan complete", "Scan stopped: results are partial",
// "Scan failed", with ", damaged" when parts of the source could not be read.
QString ScanEndText(const ScanReport& report);

// The status bar's panels: what runs or what the last scan found (0), how far the work
// under way has come (1), and its details or how the last scan ended (2).
class StatusPanels final : public QObject {
    Q_OBJECT
public:
    StatusPanels(QStatusBar* bar, QObject* parent = nullptr);

    QLabel* Text = nullptr;
    ProgressPanel* Bar = nullptr;
    QLabel* Details = nullptr;

    void BeginWork(const QString& text);
    // While work runs: its progress, its entries when it counts them, its time so far.
    void ShowProgress(int percent, std::optional<std::uint64_t> entries, std::int64_t elapsedMs);
    void SetText(const QString& text);
    void EndWork();
    // The last scan's report: its counts in panel 0, how it ended in panel 2.
    void ShowReport(const ScanReport& report);
    // A scan that could not start: why in panel 0, "Scan failed" in panel 2.
    void ShowFailure(const QString& reason);
};

} // namespace quendel::gui
