#include "app/player/video_output.h"

#include "platform/frame_stats.h"

#include <chrono>

bool VideoOutput::isDue(const PixelBuffer& p, double item_time) const {
    return (p.firstAfterSeek() && p.serial() == serial_) || p.time() <= item_time + kDueSlack;
}

bool VideoOutput::hasNewPixelBufferForItemTime(double item_time) const {
    std::lock_guard lock(mutex_);
    return !ready_.empty() && isDue(*ready_.front(), item_time);
}

PixelBufferRef VideoOutput::copyPixelBufferForItemTime(double item_time) {
    PixelBufferRef picture;
    {
        std::lock_guard lock(mutex_);
        if (ready_.empty() || !isDue(*ready_.front(), item_time)) return {};
        if (ready_.front()->firstAfterSeek()) {
            picture = std::move(ready_.front());
            ready_.pop_front();
        } else {
            size_t newest = 0;
            while (newest + 1 < ready_.size() && ready_[newest + 1]->time() <= item_time + kDueSlack)
                ++newest;
            picture = std::move(ready_[newest]);
            ready_.erase(ready_.begin(), ready_.begin() + std::ptrdiff_t(newest) + 1);
            // The pictures before the newest due one are never shown.
            if (newest > 0) platform::frame_stats::count_dropped(int64_t(newest));
        }
    }
    room_.notify_all();
    return picture;
}

bool VideoOutput::push(PixelBufferRef picture) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (aborted_ || picture->serial() < serial_) return false;
        if (ready_.size() < capacity_) {
            ready_.push_back(std::move(picture));
            return true;
        }
        // Full: a picture whose successor is already due will never be shown.
        if (ready_.size() >= 2 && ready_[1]->time() <= clock_.now() + kDueSlack) {
            ready_.pop_front();
            platform::frame_stats::count_dropped();
            continue;
        }
        // While the clock stands no queued picture can be overtaken: the
        // render thread taking one, a flush or a change of the play state
        // (wake()) ends the wait.
        room_.wait_for(lock, std::chrono::milliseconds(clock_.running() ? 5 : kStillWaitMs));
    }
}

void VideoOutput::flush(int serial) {
    {
        std::lock_guard lock(mutex_);
        if (serial > serial_) serial_ = serial;
        std::erase_if(ready_, [this](const PixelBufferRef& p) { return p->serial() < serial_; });
    }
    room_.notify_all();
}

void VideoOutput::wake() {
    // Under the lock: a push that has just seen the clock stand is then
    // either already waiting (and woken) or sees the change when it looks.
    { std::lock_guard lock(mutex_); }
    room_.notify_all();
}

void VideoOutput::abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        ready_.clear();
    }
    room_.notify_all();
}

size_t VideoOutput::queued() const {
    std::lock_guard lock(mutex_);
    return ready_.size();
}
