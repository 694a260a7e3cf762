// PVDraggableButton: a picture (or a plain colour) the user drags
// horizontally between two limits: the trim slider's two handles and its
// play bar. Frame positions are kept in points as doubles; the widget itself
// stands at the nearest whole point.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

class PVDraggableButton;

class PVDraggableButtonDelegate {
public:
    virtual ~PVDraggableButtonDelegate() = default;
    // The button has moved by a drag.
    virtual void dragWithButton(PVDraggableButton* /*button*/) {}
};

class PVDraggableButton : public QWidget {
    Q_OBJECT

public:
    explicit PVDraggableButton(QWidget* parent = nullptr);

    // The frame in the parent's points; setting it moves the widget.
    QRectF frame() const { return frame_; }
    void setFrame(const QRectF& frame);
    double frameX() const { return frame_.x(); }
    void setFrameX(double x);

    void setImage(const QString& name);
    QString imageName() const { return imageName_; }
    void setColour(const QColor& colour);
    // Opacity of what the button shows, 0 to 1.
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    double limitLeft() const { return limitLeft_; }
    double limitRight() const { return limitRight_; }
    void setLimitLeft(double v) { limitLeft_ = v; }
    void setLimitRight(double v) { limitRight_ = v; }
    bool isDragging() const { return isDragging_; }
    PVDraggableButtonDelegate* delegate() const { return delegate_; }
    void setDelegate(PVDraggableButtonDelegate* delegate) { delegate_ = delegate; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF frame_;
    QPixmap image_;
    QString imageName_;
    QColor colour_;
    double alpha_ = 1.0;
    int tag_ = 0;
    // Pointer position at the last mouse event, screen coordinates (its
    // motion is the same as in window coordinates, and the screen does not
    // move with the button).
    QPointF startLocation_;
    bool isDragging_ = false;
    double limitLeft_ = 0.0, limitRight_ = 0.0;
    PVDraggableButtonDelegate* delegate_ = nullptr;
};
