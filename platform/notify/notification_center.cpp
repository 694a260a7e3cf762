#include "platform/notifications.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform {

// One observation. `call_mutex` is held while its function runs, so that a
// removal on another thread waits for a call in progress to end.
struct NotificationCenter::Entry {
    Token token = 0;
    const void* owner = nullptr;
    QString name;
    Observer observer;
    std::mutex call_mutex;
    std::atomic<std::thread::id> calling_thread{};
    std::atomic<bool> active{true};
};

NotificationCenter::Token NotificationCenter::addObserver(const void* owner, const QString& name,
                                                          Observer observer) {
    auto entry = std::make_shared<Entry>();
    entry->owner = owner;
    entry->name = name;
    entry->observer = std::move(observer);
    std::lock_guard lock(mutex_);
    entry->token = next_token_++;
    entries_.push_back(entry);
    return entry->token;
}

void NotificationCenter::deactivate(const std::shared_ptr<Entry>& entry) {
    if (entry->calling_thread.load() == std::this_thread::get_id()) {
        entry->active = false;   // removed from inside its own call
        return;
    }
    std::lock_guard call(entry->call_mutex);
    entry->active = false;
}

template <typename Match>
void NotificationCenter::removeWhere(Match match) {
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::stable_partition(entries_.begin(), entries_.end(),
                                        [&](const auto& e) { return !match(*e); });
        removed.assign(it, entries_.end());
        entries_.erase(it, entries_.end());
    }
    for (auto& e : removed) deactivate(e);
}

void NotificationCenter::removeObserver(Token token) {
    removeWhere([token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObservers(const void* owner) {
    removeWhere([owner](const Entry& e) { return e.owner == owner; });
}

void NotificationCenter::post(const QString& name, const QVariant& object) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e->name == name) targets.push_back(e);
    }
    for (auto& e : targets) {
        // A post from inside an observer's own call of the same entry would
        // wait on itself: such a nested call is delivered without the lock.
        const bool nested = e->calling_thread.load() == std::this_thread::get_id();
        std::unique_lock<std::mutex> call(e->call_mutex, std::defer_lock);
        if (!nested) call.lock();
        if (!e->active) continue;
        const std::thread::id outer = e->calling_thread.exchange(std::this_thread::get_id());
        e->observer(object);
        e->calling_thread.store(outer);
    }
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

}  // namespace platform
