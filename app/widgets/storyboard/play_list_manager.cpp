/*
 * Provides the one shared play-list manager, where deleting an item does nothing.
 */
#include "app/widgets/storyboard/play_list_manager.h"

PlayListManager& PlayListManager::sharedManager() {
    static PlayListManager manager;   // thread-safe initialisation
    return manager;
}

void PlayListManager::deleteItem(const QVariant&) {}
