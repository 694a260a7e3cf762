// PVSplitView: a split view of a left panel and a collapsible right panel.
// It starts with the right panel collapsed; a toggle opens it to the width
// it had when the view was made, or collapses it, moving the divider over
// 0.1 s.
#pragma once

#include <QPointer>
#include <QSplitter>

class QPropertyAnimation;

class PVSplitView : public QSplitter {
    Q_OBJECT
    Q_PROPERTY(double dividerPosition READ dividerPosition WRITE setDividerPosition)

public:
    // The panels become the view's first and last subviews; the view is
    // given its size before the panels are measured.
    PVSplitView(QWidget* left, QWidget* right, const QSize& size, QWidget* parent = nullptr);

    QWidget* leftPanel() const { return leftPanel_; }
    QWidget* rightPanel() const { return rightPanel_; }
    double rightPanelWidth() const { return rightPanelWidth_; }
    double dividerPosition() const { return dividerPosition_; }
    // Stores the value and moves the divider there.
    void setDividerPosition(double position);
    bool isRightPanelCollapsed() const;
    void onToggle();
    // The duration of animated changes of `key` through the view's
    // animator: 0.1 s for "dividerPosition", none (0) for other keys.
    static int defaultAnimationForKey(const QString& key);

private:
    QPointer<QWidget> leftPanel_, rightPanel_;
    double rightPanelWidth_ = 0.0;
    double dividerPosition_ = 0.0;
    QPointer<QPropertyAnimation> animation_;
};
