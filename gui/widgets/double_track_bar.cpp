#include "widgets/double_track_bar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <cmath>
#include <qdrawutil.h>

namespace quendel::gui {

namespace {

int RoundToPixel(double value) { return static_cast<int>(std::lround(value)); }

} // namespace

TDoubleTrackBar::TDoubleTrackBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DoubleTrackBar"));
    resize(160, 21);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true); // the sizing cursor over the thumbs
    setAccessibleName(QStringLiteral("Range"));
    setAccessibleDescription(QStringLiteral("Two thumbs: the start and the end of the range"));
}

QSize TDoubleTrackBar::sizeHint() const { return {160, 21}; }

void TDoubleTrackBar::SetLeftValue(double value)
{
    if (value == left_)
        return;
    if (value < 0)
        value = 0;
    if (value > max_)
        value = max_;
    if (value > right_)
        value = right_;
    left_ = value;
    update();
    emit ChangeValue();
}

void TDoubleTrackBar::SetRightValue(double value)
{
    if (value == right_)
        return;
    if (value < 0)
        value = 0;
    if (value > max_)
        value = max_;
    right_ = std::max(value, left_);
    update();
    emit ChangeValue();
}

void TDoubleTrackBar::SetMaxValue(double value)
{
    if (value < 0 || value == max_)
        return;
    max_ = value;
    left_ = 0;
    right_ = value;
    update();
}

int TDoubleTrackBar::ThumbWidth() const { return height() / 3 + 2; }

int TDoubleTrackBar::Span() const { return width() - 2 * ThumbWidth(); }

double TDoubleTrackBar::Ratio(double value) const { return max_ > 0 ? value / max_ : 0; }

QRect TDoubleTrackBar::LeftThumb() const
{
    const int a = RoundToPixel(Ratio(left_) * Span());
    return {a, 0, ThumbWidth(), height()};
}

QRect TDoubleTrackBar::RightThumb() const
{
    const int t = ThumbWidth();
    // On a track of no length both values are 0 and the thumbs stand side by side at the left.
    const int b = width() - RoundToPixel((1 - Ratio(right_)) * Span() + t);
    return {b, 0, t, height()};
}

void TDoubleTrackBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect left = LeftThumb();
    const QRect right = RightThumb();
    const int middle = height() / 2;

    // The groove, and the chosen range on it in the highlight colour.
    const QRect groove(ThumbWidth() / 2, middle - 2, width() - ThumbWidth(), 4);
    qDrawShadePanel(&painter, groove, palette(), true, 1);
    const QRect chosen(left.right() + 1, middle - 1, right.left() - left.right() - 1, 2);
    if (chosen.width() > 0)
        painter.fillRect(chosen, palette().color(isEnabled() ? QPalette::Highlight : QPalette::Mid));

    for (const QRect& thumb : {left, right})
        qDrawShadePanel(&painter, thumb.adjusted(0, 1, -1, -1), palette(), false, 1, &palette().brush(QPalette::Button));

    if (hasFocus()) {
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.rect = (focused_ == Thumb::Left ? left : right).adjusted(2, 3, -3, -3);
        frame.backgroundColor = palette().color(QPalette::Button);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
}

void TDoubleTrackBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    const QRect left = LeftThumb();
    const QRect right = RightThumb();
    // The left thumb is tested first: at equal values on a short track they may touch.
    if (left.contains(at)) {
        drag_ = Drag::Left;
        focused_ = Thumb::Left;
        grabOffset_ = at.x() - left.left();
    } else if (right.contains(at)) {
        drag_ = Drag::Right;
        focused_ = Thumb::Right;
        grabOffset_ = at.x() - right.left();
    }
    update();
}

void TDoubleTrackBar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (drag_ == Drag::None) {
        if (LeftThumb().contains(at) || RightThumb().contains(at))
            setCursor(Qt::SizeHorCursor);
        else
            unsetCursor();
        return;
    }
    const int s = Span();
    if (s <= 0)
        return;
    const int x = at.x() - grabOffset_;
    if (drag_ == Drag::Left)
        SetLeftValue(static_cast<double>(x) * max_ / s);
    else
        SetRightValue(max_ * static_cast<double>(x - ThumbWidth()) / s);
    emit PosValue();
}

void TDoubleTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        drag_ = Drag::None;
    QWidget::mouseReleaseEvent(event);
}

void TDoubleTrackBar::MoveFocused(double value)
{
    if (focused_ == Thumb::Left)
        SetLeftValue(value);
    else
        SetRightValue(value);
    emit PosValue();
}

void TDoubleTrackBar::keyPressEvent(QKeyEvent* event)
{
    const double current = focused_ == Thumb::Left ? left_ : right_;
    switch (event->key()) {
    case Qt::Key_Left: MoveFocused(current - max_ / 100); break;
    case Qt::Key_Right: MoveFocused(current + max_ / 100); break;
    case Qt::Key_PageDown: MoveFocused(current - max_ / 10); break;
    case Qt::Key_PageUp: MoveFocused(current + max_ / 10); break;
    case Qt::Key_Home: MoveFocused(0); break;
    case Qt::Key_End: MoveFocused(max_); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

bool TDoubleTrackBar::focusNextPrevChild(bool next)
{
    // Tab goes from the left thumb to the right one before it leaves the control; Shift+Tab
    // the other way.
    if (next && focused_ == Thumb::Left) {
        focused_ = Thumb::Right;
        update();
        return true;
    }
    if (!next && focused_ == Thumb::Right) {
        focused_ = Thumb::Left;
        update();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void TDoubleTrackBar::focusInEvent(QFocusEvent* event)
{
    if (event->reason() == Qt::TabFocusReason)
        focused_ = Thumb::Left;
    else if (event->reason() == Qt::BacktabFocusReason)
        focused_ = Thumb::Right;
    QWidget::focusInEvent(event);
}

} // namespace quendel::gui
