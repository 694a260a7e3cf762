/*
 * Keeps the stop word, the in-engine flag, the finished and reported flags and the claim under one
 * mutex, so a stop request and enterEngine() cannot interleave: either the task is inside and the
 * stop waits for leaveEngine(), or it is outside and never enters.
 */
#include "app/convert/conversion_stop.h"

namespace app {

bool ConversionStop::request() {
    std::lock_guard lock(mutex_);
    word_.store(1);
    const bool outside = !inEngine_;
    if (outside) releaseClaim();
    changed_.notify_all();
    return outside;
}

bool ConversionStop::enterEngine() {
    std::lock_guard lock(mutex_);
    // Read under the same mutex that request() sets the word under, so no stop can fall between
    // this check and the flag.
    if (word_.load() != 0) return false;
    inEngine_ = true;
    return true;
}

void ConversionStop::leaveEngine() {
    std::lock_guard lock(mutex_);
    inEngine_ = false;
    // A stopped task calls the engine no more.
    if (word_.load() != 0) releaseClaim();
    changed_.notify_all();
}

void ConversionStop::finish() {
    std::lock_guard lock(mutex_);
    inEngine_ = false;
    finished_ = true;
    releaseClaim();
    changed_.notify_all();
}

bool ConversionStop::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool ConversionStop::takeReport() {
    std::lock_guard lock(mutex_);
    const bool first = !reported_;
    reported_ = true;
    return first;
}

void ConversionStop::waitOutOfEngine() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !inEngine_; });
}

// A null claim, as held by a task made without a stop, releases nothing.
void ConversionStop::releaseClaim() {
    if (claim_) claim_->release();
}

}  // namespace app
