// PlayListManager: the process's one play-list store (its list stays empty:
// nothing adds to it, and deleting does nothing).
#pragma once

#include <QVariantList>

class PlayListManager {
public:
    // Made on the first call, once per process, from any thread.
    static PlayListManager& sharedManager();
    QVariantList& getPlayListArray() { return listArrray_; }
    qsizetype getListCount() const { return listArrray_.size(); }
    void deleteItem(const QVariant& item);

private:
    PlayListManager() = default;
    QVariantList listArrray_;
};
