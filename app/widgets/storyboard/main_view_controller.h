// MainViewController: a layout of the viewer beside a play-list panel in a
// split view whose right panel collapses.
#pragma once

#include <QWidget>

class PlayListController;
class PVSplitView;
class ViewController;

class MainViewController : public QWidget {
    Q_OBJECT

public:
    MainViewController(ViewController* main, PlayListController* playList, QWidget* parent = nullptr);

    PVSplitView* mainSpitView() const { return mainSpitView_; }
    double dividerPosition() const { return dividerPosition_; }
    void setDividerPosition(double position) { dividerPosition_ = position; }
    PlayListController* playListController() const { return playListController_; }
    ViewController* mainController() const { return mainController_; }

    void onToggleSplitView();
    // Only the split view's last subview (the right panel) may collapse.
    bool splitViewCanCollapseSubview(const QWidget* subview) const;

private:
    PVSplitView* mainSpitView_ = nullptr;
    double dividerPosition_ = 0.0;
    PlayListController* playListController_ = nullptr;
    ViewController* mainController_ = nullptr;
};
