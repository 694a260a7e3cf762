/*
 * Writes a system log line each time the play-list panel is hidden.
 */
#include "app/widgets/storyboard/play_list_controller.h"

#include "platform/system_log.h"

void PlayListController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    platform::system_log(QStringLiteral("playList disappear"));
}
