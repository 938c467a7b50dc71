#include "status_panels.h"

#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QStatusBar>

#include "scan/scan_report.h"

namespace quendel::gui {

ProgressPanel::ProgressPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StBrStatusProgress"));
    setFixedWidth(150);
}

void ProgressPanel::SetProgress(int percent)
{
    if (percent == progress_)
        return;
    progress_ = percent;
    update();
}

void ProgressPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    const int filled = FilledWidth(area.width(), progress_);
    if (filled > 0)
        painter.fillRect(QRect(area.left(), area.top(), filled, area.height()), palette().color(QPalette::Highlight));
}

QString TimeLeftText(std::int64_t elapsedMs, int percent)
{
    if (percent < 1 || percent >= 100 || elapsedMs < 2000)
        return {};
    const std::int64_t left = elapsedMs * (100 - percent) / percent / 1000; // seconds
    if (left < 60)
        return QStringLiteral("less than a minute left");
    const std::int64_t minutes = (left + 30) / 60;
    if (minutes < 60)
        return QStringLiteral("about %1 min left").arg(minutes);
    return QStringLiteral("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

QString WorkDetailsText(const QLocale& locale, int percent, std::optional<std::uint64_t> entries, std::int64_t elapsedMs)
{
    QString text = QStringLiteral("%1%").arg(percent);
    if (entries)
        text += QStringLiteral(" · %1 %2").arg(locale.toString(static_cast<qulonglong>(*entries)),
                                               *entries == 1 ? QStringLiteral("entry") : QStringLiteral("entries"));
    const QString left = TimeLeftText(elapsedMs, percent);
    if (!left.isEmpty())
        text += QStringLiteral(" · ") + left;
    return text;
}

QString ScanEndText(const ScanReport& report)
{
    QString text;
    switch (report.outcome) {
    case ScanReport::Outcome::Complete: text = QStringLiteral("Scan complete"); break;
    case ScanReport::Outcome::Stopped: text = QStringLiteral("Scan stopped: results are partial"); break;
    case ScanReport::Outcome::Failed: text = QStringLiteral("Scan failed"); break;
    }
    if (report.HasUnreadable())
        text += QStringLiteral(", damaged");
    return text;
}

StatusPanels::StatusPanels(QStatusBar* bar, QObject* parent) : QObject(parent)
{
    Text = new QLabel(bar);
    Text->setObjectName(QStringLiteral("StBrStatusText"));
    Text->setMinimumWidth(200);
    Text->setTextFormat(Qt::PlainText);
    Bar = new ProgressPanel(bar);
    Details = new QLabel(bar);
    Details->setObjectName(QStringLiteral("StBrStatusRight"));
    Details->setMinimumWidth(150);
    Details->setTextFormat(Qt::PlainText);
    bar->setObjectName(QStringLiteral("StBrStatus"));
    bar->addWidget(Text, 1);
    bar->addPermanentWidget(Bar);
    bar->addPermanentWidget(Details);
}

void StatusPanels::BeginWork(const QString& text)
{
    Text->setText(text);
    Text->setToolTip({});
    Details->clear();
    Details->setToolTip({});
    Bar->SetProgress(0);
}

void StatusPanels::ShowProgress(int percent, std::optional<std::uint64_t> entries, std::int64_t elapsedMs)
{
    Bar->SetProgress(percent);
    Details->setText(WorkDetailsText(QLocale(), percent, entries, elapsedMs));
}

void StatusPanels::SetText(const QString& text)
{
    if (Text->text() != text)
        Text->setText(text);
}

void StatusPanels::EndWork()
{
    Text->clear();
    Details->clear();
    Bar->SetProgress(0);
}

void StatusPanels::ShowReport(const ScanReport& report)
{
    const QString summary = QString::fromStdString(ReportSummary(report));
    Text->setText(summary);
    Text->setToolTip(summary);
    Details->setText(ScanEndText(report));
    Details->setToolTip(summary);
}

void StatusPanels::ShowFailure(const QString& reason)
{
    Text->setText(reason);
    Text->setToolTip(reason);
    Details->setText(QStringLiteral("Scan failed"));
    Details->setToolTip(reason);
}

} // namespace quendel::gui
