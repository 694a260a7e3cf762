#include "platform/audio/main_thread_close.h"

#include "platform/audio_sink.h"
#include "platform/dispatch.h"

#include <QCoreApplication>

#include <mutex>
#include <vector>

namespace platform {

namespace {

// Closes posted from other threads and not yet run, oldest first.
struct PostedCloses {
    std::mutex mutex;
    std::vector<std::function<void()>> waiting;
};

PostedCloses& posted() {
    static PostedCloses closes;
    return closes;
}

}  // namespace

void close_on_main_thread(std::function<void()> finish) {
    if (on_main_thread()) {
        finish();
        return;
    }
    PostedCloses& closes = posted();
    {
        std::lock_guard lock(closes.mutex);
        closes.waiting.push_back(std::move(finish));
    }
    // The event loop runs every close waiting then; the application's end
    // runs those that come after its loop.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { finish_posted_audio_closes(); }, Qt::QueuedConnection);
}

void finish_posted_audio_closes() {
    std::vector<std::function<void()>> due;
    {
        PostedCloses& closes = posted();
        std::lock_guard lock(closes.mutex);
        due.swap(closes.waiting);
    }
    for (auto& finish : due) finish();
}

}  // namespace platform
