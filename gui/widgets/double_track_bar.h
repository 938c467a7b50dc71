#pragma once

#include <QWidget>

namespace quendel::gui {

// A track with two thumbs that mark a range from 0 to MaxValue: 0 <= LeftValue <= RightValue
// <= MaxValue always holds. Each thumb is t = height / 3 + 2 pixels wide and the values map
// onto the span s = width - 2t between them, so at equal values the thumbs stand side by side.
// The mouse drags a thumb; the keyboard moves the chosen one (Tab, Shift+Tab or a click
// chooses it): the arrows by a hundredth of MaxValue, Page Up and Page Down by a tenth, Home
// and End to the ends.
class TDoubleTrackBar final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double LeftValue READ LeftValue WRITE SetLeftValue)
    Q_PROPERTY(double RightValue READ RightValue WRITE SetRightValue)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
public:
    enum class Thumb { Left, Right };

    explicit TDoubleTrackBar(QWidget* parent = nullptr);

    double LeftValue() const { return left_; }
    double RightValue() const { return right_; }
    double MaxValue() const { return max_; }
    // Clamped to 0..MaxValue, then no further than RightValue; ChangeValue when it changed.
    void SetLeftValue(double value);
    // Clamped to 0..MaxValue, then no lower than LeftValue; ChangeValue when it changed.
    void SetRightValue(double value);
    // A negative value is ignored; otherwise the range becomes the whole track. No signal.
    void SetMaxValue(double value);

    int ThumbWidth() const;
    int Span() const;
    // Where the thumbs stand: x from the left edge, ThumbWidth wide, the full height.
    QRect LeftThumb() const;
    QRect RightThumb() const;
    // The thumb the keyboard moves.
    Thumb FocusedThumb() const { return focused_; }

    QSize sizeHint() const override;

signals:
    // A setter changed LeftValue or RightValue.
    void ChangeValue();
    // The user moved a thumb (a drag step or a key).
    void PosValue();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // The value as a share of the track; 0 on a track of no length.
    double Ratio(double value) const;
    void MoveFocused(double value);

    double left_ = 0;
    double right_ = 100;
    double max_ = 100;
    enum class Drag { None, Left, Right } drag_ = Drag::None;
    int grabOffset_ = 0;
    Thumb focused_ = Thumb::Left;
};

} // namespace quendel::gui
