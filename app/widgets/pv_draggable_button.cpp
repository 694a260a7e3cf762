/*
 * Draws a picture, or a solid colour when there is no picture, at a set opacity, and follows
 * left-button drags sideways between its left and right limits. setFrame keeps the exact double
 * frame and places the widget at the rounded point. On each move during a drag, frame x shifts by
 * the pointer's sideways motion since the last event, is clamped, and the delegate is told. A
 * press starts the drag and a release ends it.
 */
#include "app/widgets/pv_draggable_button.h"

#include "app/widgets/bundle_image.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

PVDraggableButton::PVDraggableButton(QWidget* parent) : QWidget(parent) {}

void PVDraggableButton::setFrame(const QRectF& frame) {
    frame_ = frame;
    // Each value is rounded on its own, so frame (10.4, 0, 20.6, 8) gives geometry (10, 0, 21, 8),
    // while frame_ keeps the fractions so many small moves are not lost to rounding.
    setGeometry(int(std::lround(frame.x())), int(std::lround(frame.y())), int(std::lround(frame.width())),
                int(std::lround(frame.height())));
}

void PVDraggableButton::setFrameX(double x) { setFrame(QRectF(x, frame_.y(), frame_.width(), frame_.height())); }

void PVDraggableButton::setImage(const QString& name) {
    imageName_ = name;
    // If bundle_image returns a null pixmap, paintEvent draws the colour instead.
    image_ = bundle_image(name);
    update();
}

void PVDraggableButton::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void PVDraggableButton::setAlphaValue(double alpha) {
    alpha_ = alpha;
    update();
}

void PVDraggableButton::paintEvent(QPaintEvent*) {
    // At zero or negative alpha nothing is painted, not even the colour.
    if (alpha_ <= 0.0) return;
    QPainter painter(this);
    painter.setOpacity(alpha_);
    // The image wins over the colour; with neither set, the widget stays empty.
    if (!image_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), image_);
    } else if (colour_.isValid()) {
        painter.fillRect(rect(), colour_);
    }
}

void PVDraggableButton::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to QWidget and start no drag.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Global coordinates keep the widget's own movement out of the measured motion.
    startLocation_ = event->globalPosition();
    isDragging_ = true;
    event->accept();
}

void PVDraggableButton::mouseMoveEvent(QMouseEvent* event) {
    if (!isDragging_) return QWidget::mouseMoveEvent(event);
    const QPointF location = event->globalPosition();
    // Example: frame x 100 and the pointer moved from 500 to 512, so wanted is 112; with
    // limitRight 110, x becomes 110.
    const double wanted = frame_.x() + (location.x() - startLocation_.x());
    double x = wanted;
    if (wanted < limitLeft_)
        x = limitLeft_;
    else if (wanted > limitRight_)
        x = limitRight_;
    // The pointer's motion is followed from where it is now, so that after
    // running into a limit the view moves back with it at once.
    startLocation_ = location;
    setFrameX(x);
    // The delegate is called on every move, even when the clamp leaves x unchanged.
    if (delegate_) delegate_->dragWithButton(this);
    event->accept();
}

void PVDraggableButton::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left-button release ends the drag.
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    isDragging_ = false;
    event->accept();
}
