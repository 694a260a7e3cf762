/*
 * A horizontal slider over [minValue, maxValue] that paints its own track, filled part and knob. A
 * left press measures points per value unit from the current width, sets the value under the
 * pointer and reports the touch. Moves with the left button held set the value again and report
 * movement, and the release reports the end. Every new value goes through setDoubleValue, which
 * clamps it and repaints.
 */
#include "app/widgets/touch_feedback_slider.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

TouchFeedbackSlider::TouchFeedbackSlider(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TouchFeedbackSlider::sizeHint() const { return QSize(200, 20); }

void TouchFeedbackSlider::setMaxValue(double v) {
    maxValue_ = v;
    // The current value is clamped again into the new range.
    setDoubleValue(value_);
}

void TouchFeedbackSlider::setDoubleValue(double v) {
    // NaN becomes the minimum.
    if (std::isnan(v)) v = minValue_;
    // The upper bound max(min, max) keeps clamp from getting a high below its low: with min 0 and
    // max -1 the value becomes 0.
    value_ = std::clamp(v, minValue_, std::max(minValue_, maxValue_));
    update();
}

double TouchFeedbackSlider::valueAt(double x) const {
    // The position along the slider, in value units (0 at the left edge).
    return gapLength_ > 0 ? std::max(0.0, x) / gapLength_ : 0.0;
}

void TouchFeedbackSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Measured only at the press and reused by the moves; a maxValue of 0 or less makes it 0.
    gapLength_ = maxValue_ > 0 ? width() / maxValue_ : 0.0;
    isDragging_ = true;
    setDoubleValue(valueAt(event->position().x()));
    if (touchDelegate_) touchDelegate_->mouseTouching(true);
    event->accept();
}

void TouchFeedbackSlider::mouseMoveEvent(QMouseEvent* event) {
    // buttons() is checked because a move event's button() is NoButton.
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    isDragging_ = true;
    setDoubleValue(valueAt(event->position().x()));
    if (touchDelegate_) touchDelegate_->mouseMoving();
    event->accept();
}

void TouchFeedbackSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    isDragging_ = false;
    if (touchDelegate_) touchDelegate_->mouseTouching(false);
    event->accept();
}

void TouchFeedbackSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    const double range = maxValue_ - minValue_;
    // A zero or negative range draws an empty fill.
    const double share = range > 0 ? (value_ - minValue_) / range : 0.0;
    const QRectF track(0, h / 2 - 1.5, w, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 70));
    painter.drawRoundedRect(track, 1.5, 1.5);
    painter.setBrush(QColor(51, 179, 250));
    painter.drawRoundedRect(QRectF(0, track.y(), w * share, track.height()), 1.5, 1.5);
    const double knob = 6.0;
    // The knob's centre is kept 6 points from each end, so the circle stays inside the widget.
    const double x = std::clamp(w * share, knob, w - knob);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(x, h / 2), knob, knob);
}
