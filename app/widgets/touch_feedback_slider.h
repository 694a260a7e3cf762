// TouchFeedbackSlider: the playback position slider (seconds). A press
// jumps to the pressed position; press, move and release are reported to a
// delegate, which pauses and seeks on the press, seeks on every move and
// resumes on the release.
#pragma once

#include <QWidget>

class SliderTouchFeedback {
public:
    virtual ~SliderTouchFeedback() = default;
    // true on press, false on release.
    virtual void mouseTouching(bool touching) = 0;
    // The pointer moved while pressed.
    virtual void mouseMoving() = 0;
};

class TouchFeedbackSlider : public QWidget {
    Q_OBJECT

public:
    explicit TouchFeedbackSlider(QWidget* parent = nullptr);

    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v);
    double doubleValue() const { return value_; }
    // Kept within [minValue, maxValue].
    void setDoubleValue(double v);

    bool isDragging() const { return isDragging_; }
    SliderTouchFeedback* touchDelegate() const { return touchDelegate_; }
    void setTouchDelegate(SliderTouchFeedback* delegate) { touchDelegate_ = delegate; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double valueAt(double x) const;

    double minValue_ = 0.0, maxValue_ = 1.0, value_ = 0.0;
    double gapLength_ = 0.0;   // points per value unit, taken at each press
    bool isDragging_ = false;
    SliderTouchFeedback* touchDelegate_ = nullptr;
};
