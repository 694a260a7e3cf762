/*
 * Builds and runs the blinking opacity animation described by OpacityAnimation. opacity_Animation
 * fills in the duration and repeat count over the struct's defaults. add_animation attaches a
 * fresh opacity effect and a named property animation to the widget, as its children.
 * remove_all_animations finds those animations by that name, stops and deletes them. add_animation
 * removes first, so calling it again replaces the running blink instead of stacking another.
 */
#include "app/widgets/animation_utils.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

#include <cmath>
#include <limits>

namespace {

const char* const kAnimationName = "blinkAnimation";

}  // namespace

OpacityAnimation AnimationUtils::opacity_Animation(float duration, float repeatCount) {
    OpacityAnimation animation;
    animation.duration = duration;
    animation.repeatCount = repeatCount;
    return animation;
}

QAbstractAnimation* add_animation(QWidget* widget, const OpacityAnimation& a) {
    if (!widget) return nullptr;
    remove_all_animations(widget);
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(a.fromValue);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setObjectName(QString::fromLatin1(kAnimationName));
    // One cycle runs to the far value and, reversing, back again.
    const int one_way_ms = int(std::lround(std::max(0.0, a.duration) * 1000.0));
    animation->setDuration(a.autoreverses ? 2 * one_way_ms : one_way_ms);
    animation->setStartValue(a.fromValue);
    if (a.autoreverses) {
        animation->setKeyValueAt(0.5, a.toValue);
        animation->setEndValue(a.fromValue);
    } else {
        animation->setEndValue(a.toValue);
    }
    // Counts beyond what an int holds (the largest float) repeat for good.
    const bool endless = !(a.repeatCount < double(std::numeric_limits<int>::max()));
    // Examples: FLT_MAX loops forever (-1), 2.5 rounds up to 3 loops, and 0 still runs once.
    animation->setLoopCount(endless ? -1 : std::max(1, int(std::ceil(a.repeatCount))));
    animation->start();
    return animation;
}

void remove_all_animations(QWidget* widget) {
    if (!widget) return;
    const auto animations = widget->findChildren<QPropertyAnimation*>(QString::fromLatin1(kAnimationName),
                                                                      Qt::FindDirectChildrenOnly);
    for (QPropertyAnimation* animation : animations) {
        animation->stop();
        delete animation;
    }
    // Dropping the effect makes Qt delete it, so the widget draws at full opacity again.
    widget->setGraphicsEffect(nullptr);
}
