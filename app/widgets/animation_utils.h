// AnimationUtils: the blinking of the recording mark. An opacity animation
// from 1.0 to 0.3 and back, repeated; it stays in effect until removed.
#pragma once

#include <QString>

class QAbstractAnimation;
class QWidget;

// What the blinking does.
struct OpacityAnimation {
    QString keyPath = QStringLiteral("opacity");
    double fromValue = 1.0;
    double toValue = 0.3;
    bool autoreverses = true;
    double duration = 0.0;          // seconds, one way
    double repeatCount = 0.0;       // the largest float repeats for good
    bool removedOnCompletion = false;
    bool fillForwards = true;
};

class AnimationUtils {
public:
    static OpacityAnimation opacity_Animation(float duration, float repeatCount);
};

// Starts the animation on the widget (through an opacity effect) and returns
// it; the widget owns it. Replaces an animation added before.
QAbstractAnimation* add_animation(QWidget* widget, const OpacityAnimation& animation);
// Stops and removes the widget's animation; the widget is drawn opaque again.
void remove_all_animations(QWidget* widget);
