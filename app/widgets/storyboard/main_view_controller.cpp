/*
 * Sets the viewer and the play list side by side in a PVSplitView that fills this widget with no
 * margins. Toggling is passed to the split view, and only its last subview may collapse.
 */
#include "app/widgets/storyboard/main_view_controller.h"

#include "app/viewer/view_controller.h"
#include "app/widgets/storyboard/play_list_controller.h"
#include "app/widgets/storyboard/pv_split_view.h"

#include <QHBoxLayout>

MainViewController::MainViewController(ViewController* main, PlayListController* playList, QWidget* parent)
    : QWidget(parent), playListController_(playList), mainController_(main) {
    QWidget* left = main;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The split view gets the size this widget has while it is being built, before any layout has
    // run.
    mainSpitView_ = new PVSplitView(left, playList, size(), this);
    layout->addWidget(mainSpitView_);
}

void MainViewController::onToggleSplitView() { mainSpitView_->onToggle(); }

bool MainViewController::splitViewCanCollapseSubview(const QWidget* subview) const {
    const int count = mainSpitView_->count();
    // An empty split view lets nothing collapse.
    return count > 0 && subview == mainSpitView_->widget(count - 1);
}
