// The in-process notification centre: observers register for a name and get
// every notification of that name, with its object, on the posting thread.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class NotificationCenter {
public:
    using Observer = std::function<void(const QVariant& object)>;
    using Token = uint64_t;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // `owner` groups the observations of one object, so that it can stop all
    // of them at once; it is only compared, never used.
    Token addObserver(const void* owner, const QString& name, Observer observer);

    // After these return, the observation's function is not running on any
    // other thread and will not be called again. An observer may remove
    // itself from inside its own call.
    void removeObserver(Token token);
    void removeObservers(const void* owner);

    // Calls every observer of `name` on this thread, in registration order.
    void post(const QString& name, const QVariant& object = {});

    // The application's default centre.
    static NotificationCenter& defaultCenter();

private:
    struct Entry;
    void deactivate(const std::shared_ptr<Entry>& entry);
    template <typename Match>
    void removeWhere(Match match);

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    Token next_token_ = 1;
};

}  // namespace platform
