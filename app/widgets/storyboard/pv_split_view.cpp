/*
 * A horizontal split view that starts with its right panel collapsed and moves the divider between
 * collapsed and open by animating the dividerPosition property. The constructor records the right
 * panel's width once. Each onToggle reads the current split, picks a target and runs a 100 ms
 * animation whose steps call setDividerPosition, which moves the splitter.
 */
#include "app/widgets/storyboard/pv_split_view.h"

#include <QPropertyAnimation>

#include <cmath>

PVSplitView::PVSplitView(QWidget* left, QWidget* right, const QSize& size, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent) {
    addWidget(left);
    addWidget(right);
    setCollapsible(0, false);
    setCollapsible(1, true);
    resize(size);
    // A right panel with no width yet gets a third of the given width, so a width of 900 gives
    // 300.
    const int rightWidth = right->width() > 0 ? right->width() : size.width() / 3;
    setSizes({size.width() - rightWidth - handleWidth(), rightWidth});
    rightPanel_ = right;
    rightPanelWidth_ = sizes().value(1);
    leftPanel_ = left;
    // If setSizes left the right panel open, the view starts collapsing it at once.
    if (!isRightPanelCollapsed()) onToggle();
}

bool PVSplitView::isRightPanelCollapsed() const { return sizes().value(1) == 0; }

void PVSplitView::setDividerPosition(double position) {
    dividerPosition_ = position;
    // Index 1 is the handle before the second widget, so position is the left panel's right edge.
    moveSplitter(int(std::lround(position)), 1);
}

int PVSplitView::defaultAnimationForKey(const QString& key) {
    return key == QLatin1String("dividerPosition") ? 100 : 0;
}

void PVSplitView::onToggle() {
    const double own = width();
    const double right = sizes().value(1);
    dividerPosition_ = own - right;
    // Opening gives the right panel its width at load again (the divider's
    // own thickness lies between the panels).
    const double target = isRightPanelCollapsed() ? own - rightPanelWidth_ - handleWidth() : own;
    // Stopping first keeps two animations from moving the divider at once. A DeleteWhenStopped
    // animation deletes itself, and the QPointer then reads null.
    if (animation_) animation_->stop();
    auto* animation = new QPropertyAnimation(this, "dividerPosition", this);
    animation->setDuration(defaultAnimationForKey(QStringLiteral("dividerPosition")));
    animation->setStartValue(dividerPosition_);
    animation->setEndValue(target);
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
