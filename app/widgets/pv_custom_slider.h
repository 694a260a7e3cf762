// PVCustomSlider: the trim slider of the edit mode. A horizontal track with
// two draggable handles that choose a range (start and end, seconds in the
// viewer's use), a green selection between them, and a thin play bar that
// shows the playback position during a preview.
//
// Geometry (W and H the slider's width and height, b the left handle's
// width, points): the track runs from H/2 to W - H/2; the scale is
// k = (W - 2b) / (valueMax - valueMin) points per second. The left handle's
// x is valueMinCurrent x k (its right edge marks the value), the right
// handle's x is b + valueMaxCurrent x k (its left edge marks the value).
//
// The handles keep a gap of one second between them (or the whole range
// when that is shorter), both while dragged and whenever they are placed; a
// range of no length puts everything at the start and reads back as the
// minimum.
#pragma once

#include "app/widgets/pv_draggable_button.h"

#include <QPointer>
#include <QWidget>

class PVCustomSlider;

class PVCustomSliderDelegate {
public:
    virtual ~PVCustomSliderDelegate() = default;
    // A handle has been dragged; the slider's values are updated.
    virtual void customSliderValueChanged(PVCustomSlider* slider) = 0;
};

class PVCustomSlider : public QWidget, public PVDraggableButtonDelegate {
    Q_OBJECT

public:
    // Height fixed at 24 points, width at least 48.
    explicit PVCustomSlider(QWidget* parent = nullptr);

    // Lays the parts out for the present size; the owner calls it once the
    // slider has its final size (later size changes lay out again).
    void initialParams();

    double valueMin() const { return valueMin_; }
    double valueMax() const { return valueMax_; }
    double valueMinCurrent() const { return valueMinCurrent_; }
    double valueMaxCurrent() const { return valueMaxCurrent_; }
    double playProgress() const { return playProgress_; }
    // Neither moves a handle.
    void setValueMin(double v);
    void setValueMax(double v);
    // Limited to [valueMin, valueMax]; the other value is pushed to keep the
    // gap. They do not tell the delegate.
    void setValueMinCurrent(double v);
    void setValueMaxCurrent(double v);
    // Limited to the current range.
    void setPlayProgress(double v);
    // Shows the play bar at the left handle's right edge, or hides it.
    void setPlayBarShow(bool show);
    // The play bar goes to the right handle and fades out 0.3 s later.
    void playFinished();

    PVCustomSliderDelegate* delegate() const { return delegate_; }
    void setDelegate(PVCustomSliderDelegate* delegate) { delegate_ = delegate; }

    QWidget* mSliderBGGray() const { return track_; }
    QWidget* mSliderBGBlue() const { return selection_; }
    PVDraggableButton* playBar() const { return playBar_; }
    PVDraggableButton* buttonLeft() const { return buttonLeft_; }
    PVDraggableButton* buttonRight() const { return buttonRight_; }
    // The selection's frame in points (x, y, width, height).
    QRectF selectionFrame() const { return selectionFrame_; }

    // Places a handle or the play bar from the values.
    void setPositionForButton(QWidget* view);
    void setFrameForSliderBlue();
    // Reads the values back from the handles and the play bar, then tells
    // the delegate.
    void setCurrentValue();
    void dragWithButton(PVDraggableButton* button) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void initialViews();
    void layoutTrack();
    // Points per second, and the gap the handles keep, in seconds.
    double scale() const;
    double gap() const;
    void keepHandleGap();

    QWidget* track_ = nullptr;
    QWidget* selection_ = nullptr;
    QRectF selectionFrame_;
    PVDraggableButton* playBar_ = nullptr;
    PVDraggableButton* buttonLeft_ = nullptr;
    PVDraggableButton* buttonRight_ = nullptr;
    double valueMin_ = 0.0, valueMax_ = 100.0;
    double valueMinCurrent_ = 0.0, valueMaxCurrent_ = 100.0;
    double playProgress_ = 0.0;
    PVCustomSliderDelegate* delegate_ = nullptr;
};
