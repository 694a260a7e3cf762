/*
 * Implements the trim slider from hand-placed child widgets: coloured QWidgets for the track and
 * the green selection, and three PVDraggableButtons (the play bar and two handles) that report to
 * the slider as their delegate. Values turn into positions in setPositionForButton, which also
 * sets each handle's drag limits. Drags come back through dragWithButton, which keeps the gap,
 * redraws the selection and reads values back in setCurrentValue before the delegate is told.
 * resizeEvent places everything again from the stored values, so the values are the state that
 * lasts.
 */
#include "app/widgets/pv_custom_slider.h"

#include <QPalette>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kHeight = 24;
constexpr int kMinimumWidth = 48;
constexpr double kTrackThickness = 3.0;
constexpr double kPlayBarWidth = 3.0, kPlayBarHeight = 10.0;
constexpr int kPlayBarFadeMs = 300;

// Handle pictures: gray while the range is the whole length, highlighted
// while it is shorter.
const char* const kLeftEnabled = "left_slider_checked";
const char* const kLeftDisabled = "left_slider_gray";
const char* const kRightEnabled = "right_slider_checked";
const char* const kRightDisabled = "right_slider_gray";

// Without autoFillBackground the palette's Window colour would not be painted.
QWidget* colour_view(QWidget* parent, const QColor& colour) {
    auto* view = new QWidget(parent);
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, colour);
    view->setPalette(palette);
    return view;
}

// Coordinates are rounded to whole pixels, e.g. 10.5 becomes 11.
void set_frame(QWidget* view, const QRectF& frame) {
    view->setGeometry(int(std::lround(frame.x())), int(std::lround(frame.y())), int(std::lround(frame.width())),
                      int(std::lround(frame.height())));
}

}  // namespace

PVCustomSlider::PVCustomSlider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setMinimumWidth(kMinimumWidth);
    initialViews();
}

// Children created later draw above earlier ones. The play bar starts invisible (alpha 0), and
// both handles start gray.
void PVCustomSlider::initialViews() {
    setAttribute(Qt::WA_TranslucentBackground);
    valueMin_ = 0.0;
    valueMinCurrent_ = 0.0;
    valueMax_ = 100.0;
    valueMaxCurrent_ = 100.0;
    // Back to front: track, selection, play bar, left handle, right handle.
    track_ = colour_view(this, Qt::white);
    track_->setObjectName(QStringLiteral("mSliderBGGray"));
    selection_ = colour_view(this, QColor(64, 204, 115));
    selection_->setObjectName(QStringLiteral("mSliderBGBlue"));
    playBar_ = new PVDraggableButton(this);
    playBar_->setObjectName(QStringLiteral("playBar"));
    playBar_->setColour(Qt::white);
    playBar_->setAlphaValue(0.0);
    buttonLeft_ = new PVDraggableButton(this);
    buttonLeft_->setObjectName(QStringLiteral("buttonLeft"));
    buttonLeft_->setImage(QString::fromLatin1(kLeftDisabled));
    buttonLeft_->setDelegate(this);
    buttonRight_ = new PVDraggableButton(this);
    buttonRight_->setObjectName(QStringLiteral("buttonRight"));
    buttonRight_->setImage(QString::fromLatin1(kRightDisabled));
    buttonRight_->setDelegate(this);
}

void PVCustomSlider::layoutTrack() {
    const double w = width(), h = height();
    // Example: W 200 and H 24 give a track at x 12, y 10.5, width 176 and thickness 3. The
    // selection is reset to the whole track, and the play bar to its middle.
    const QRectF bar(h / 2, (h - kTrackThickness) / 2, w - h, kTrackThickness);
    set_frame(track_, bar);
    selectionFrame_ = bar;
    set_frame(selection_, bar);
    playBar_->setFrame(QRectF(bar.width() / 2, (h - kPlayBarHeight) / 2, kPlayBarWidth, kPlayBarHeight));
}

// Example: W 200 and H 24 put the left handle at 0 (width 12) with limits 0 to 176. The right
// handle goes at 188 with limits 12 to 188.
void PVCustomSlider::initialParams() {
    const double w = width(), h = height();
    layoutTrack();
    buttonLeft_->setFrame(QRectF(0, 0, h / 2, h));
    buttonLeft_->setLimitLeft(0);
    buttonLeft_->setLimitRight(w - h);
    buttonRight_->setFrame(QRectF(w - h / 2, 0, h / 2, h));
    buttonRight_->setLimitLeft(h / 2);
    buttonRight_->setLimitRight(w - h / 2);
}

void PVCustomSlider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The parts follow the size: the track again, then both handles from
    // their values.
    if (buttonLeft_->frame().height() <= 0) {
        initialParams();
    } else {
        layoutTrack();
        buttonLeft_->setFrame(QRectF(buttonLeft_->frameX(), 0, height() / 2.0, height()));
        buttonRight_->setFrame(QRectF(buttonRight_->frameX(), 0, height() / 2.0, height()));
    }
    setPositionForButton(buttonLeft_);
    setPositionForButton(buttonRight_);
}

// Example: a range of 0 to 60 s with W 200 and handles 12 wide gives 176 / 60, about 2.93 points
// per second. An empty range or a too-narrow slider gives 0, which puts every part at the start.
double PVCustomSlider::scale() const {
    const double range = valueMax_ - valueMin_;
    const double track = width() - 2 * buttonLeft_->frame().width();
    return range > 0 && track > 0 ? track / range : 0.0;
}

// Example: a 0.4 s range keeps a 0.4 s gap, and a 60 s range keeps 1 s.
double PVCustomSlider::gap() const { return std::clamp(valueMax_ - valueMin_, 0.0, 1.0); }

// Each handle may come no closer to the other than its width plus the gap in points. Example:
// right handle at 100, b 12 and k 2.93 let the left handle go no further right than 85.07. Each
// limit is also kept from crossing that handle's own opposite limit.
void PVCustomSlider::keepHandleGap() {
    const double k = scale() * gap();
    const double b = buttonLeft_->frame().width();
    buttonLeft_->setLimitRight(std::max(buttonLeft_->limitLeft(), buttonRight_->frameX() - b - k));
    buttonRight_->setLimitLeft(std::min(buttonRight_->limitRight(), buttonLeft_->frameX() + b + k));
}

// Example: valueMinCurrent 10 s at k 2.93 puts the left handle at 29.3, so the play bar can go no
// further left than 41.3. The play bar itself is clamped between the left handle's right edge and
// the right handle's x.
void PVCustomSlider::setPositionForButton(QWidget* view) {
    const double w = width(), h = height();
    const double b = buttonLeft_->frame().width();
    const double k = scale();
    if (view == buttonLeft_) {
        const double x = (valueMinCurrent_ - valueMin_) * k;
        buttonLeft_->setLimitLeft(0);
        buttonLeft_->setLimitRight(w - h - k * gap());
        playBar_->setLimitLeft(x + b);
        buttonLeft_->setFrameX(x);
        keepHandleGap();
        setFrameForSliderBlue();
    } else if (view == buttonRight_) {
        const double x = b + (valueMaxCurrent_ - valueMin_) * k;
        buttonRight_->setLimitLeft(h / 2 + k * gap());
        buttonRight_->setLimitRight(w - h / 2);
        playBar_->setLimitRight(x);
        buttonRight_->setFrameX(x);
        keepHandleGap();
        setFrameForSliderBlue();
    } else if (view == playBar_) {
        double x = (playProgress_ - valueMin_) * k;
        playBar_->setLimitLeft(buttonLeft_->frameX() + buttonLeft_->frame().width());
        playBar_->setLimitRight(buttonRight_->frameX());
        if (x < playBar_->limitLeft()) x = playBar_->limitLeft();
        if (x > playBar_->limitRight()) x = playBar_->limitRight();
        playBar_->setFrameX(x);
    }
}

// The selection runs from the centre of the left handle to the centre of the right one. Example:
// left at 29.3 and right at 100, both 12 wide, give x 35.3 and width 70.7.
void PVCustomSlider::setFrameForSliderBlue() {
    const QRectF left = buttonLeft_->frame();
    selectionFrame_ = QRectF(left.x() + left.width() / 2, selectionFrame_.y(), buttonRight_->frameX() - left.x(),
                             selectionFrame_.height());
    set_frame(selection_, selectionFrame_);
}

void PVCustomSlider::dragWithButton(PVDraggableButton* button) {
    if (button == buttonLeft_ || button == buttonRight_) keepHandleGap();
    setFrameForSliderBlue();
    setCurrentValue();
}

// Inverse of setPositionForButton: x divided by the scale, where the right handle first loses its
// own width. Handles turn highlighted when the chosen length is below valueMax, e.g. 10 to 50 of
// 60. The right handle's tag remembers the state, so the pictures change only when it flips. The
// delegate is told on every call.
void PVCustomSlider::setCurrentValue() {
    const double track = width() - 2 * buttonLeft_->frame().width();
    const double range = valueMax_ - valueMin_;
    const double perPoint = track > 0 && range > 0 ? range / track : 0.0;
    valueMinCurrent_ = valueMin_ + buttonLeft_->frameX() * perPoint;
    valueMaxCurrent_ = valueMin_ + (buttonRight_->frameX() - buttonRight_->frame().width()) * perPoint;
    playProgress_ = valueMin_ + playBar_->frameX() * perPoint;

    const bool highlighted = valueMax_ > valueMaxCurrent_ - valueMinCurrent_;
    if (buttonRight_->tag() != (highlighted ? 1 : 0)) {
        buttonRight_->setTag(highlighted ? 1 : 0);
        buttonLeft_->setImage(QString::fromLatin1(highlighted ? kLeftEnabled : kLeftDisabled));
        buttonRight_->setImage(QString::fromLatin1(highlighted ? kRightEnabled : kRightDisabled));
    }
    if (delegate_) delegate_->customSliderValueChanged(this);
}

// Raising the minimum past the maximum moves the maximum with it. Handles and current values stay
// as they are until placed again.
void PVCustomSlider::setValueMin(double v) {
    if (v > valueMax_) valueMax_ = v;
    valueMin_ = v;
}

void PVCustomSlider::setValueMax(double v) {
    if (valueMin_ > v) valueMin_ = v;
    valueMax_ = v;
}

// Example: gap 1 and current end 20. Setting 19.5 pushes the end to 20.5, and the right handle is
// placed before the left.
void PVCustomSlider::setValueMinCurrent(double v) {
    const double value = std::clamp(v, valueMin_, valueMax_);
    if (value > valueMaxCurrent_ - gap()) {
        valueMaxCurrent_ = value + gap();
        setPositionForButton(buttonRight_);
    }
    valueMinCurrent_ = value;
    setPositionForButton(buttonLeft_);
}

// Mirror of setValueMinCurrent: a value closer than the gap to the start pulls the start down, and
// the left handle is placed first.
void PVCustomSlider::setValueMaxCurrent(double v) {
    const double value = std::clamp(v, valueMin_, valueMax_);
    if (valueMinCurrent_ + gap() > value) {
        valueMinCurrent_ = value - gap();
        setPositionForButton(buttonLeft_);
    }
    valueMaxCurrent_ = value;
    setPositionForButton(buttonRight_);
}

void PVCustomSlider::setPlayProgress(double v) {
    // Bounds are ordered, so std::clamp gets low before high even if the current values crossed.
    playProgress_ = std::clamp(v, std::min(valueMinCurrent_, valueMaxCurrent_), std::max(valueMinCurrent_, valueMaxCurrent_));
    setPositionForButton(playBar_);
}

// Hiding only fades the bar, which keeps its position.
void PVCustomSlider::setPlayBarShow(bool show) {
    if (show) playBar_->setFrameX(buttonLeft_->frameX() + buttonLeft_->frame().width());
    playBar_->setAlphaValue(show ? 1.0 : 0.0);
}

void PVCustomSlider::playFinished() {
    playBar_->setFrameX(buttonRight_->frameX());
    QPointer<PVDraggableButton> bar(playBar_);
    // The timer is tied to the play bar and guarded by the QPointer, so the fade is skipped if the
    // bar is destroyed first.
    QTimer::singleShot(kPlayBarFadeMs, playBar_, [bar] {
        if (bar) bar->setAlphaValue(0.0);
    });
}
