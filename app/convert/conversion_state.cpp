/*
 * Implements the shared state: fresh() copies the atomic settings into a new state on the same
 * engine with an empty pool, and every pool and current-item access takes one mutex, so the
 * controller and the converting thread can use them at the same time.
 */
#include "app/convert/conversion_state.h"

namespace app {

std::shared_ptr<ConversionState> ConversionState::fresh() const {
    auto state = std::make_shared<ConversionState>(engine_);
    state->startTime = startTime.load();
    state->endTime = endTime.load();
    state->transAngle = transAngle.load();
    state->transState = transState.load();
    return state;
}

// For items A, B, C the pool becomes C, B, A, so lastOfPool() yields A first and items are
// converted in the order given.
void ConversionState::fillPool(const std::vector<CommonMediaRef>& items) {
    std::lock_guard lock(mutex_);
    pool_.clear();
    // Each item goes in at position 0: the pool ends with the first item.
    for (const CommonMediaRef& item : items) pool_.insert(pool_.begin(), item);
}

CommonMediaRef ConversionState::lastOfPool() const {
    std::lock_guard lock(mutex_);
    // An empty pool gives null, which ends the task's loop.
    return pool_.empty() ? nullptr : pool_.back();
}

void ConversionState::removeLastOfPool() {
    std::lock_guard lock(mutex_);
    if (!pool_.empty()) pool_.pop_back();
}

size_t ConversionState::poolSize() const {
    std::lock_guard lock(mutex_);
    return pool_.size();
}

CommonMediaRef ConversionState::currentMedia() const {
    std::lock_guard lock(mutex_);
    return currentMedia_;
}

void ConversionState::setCurrentMedia(const CommonMediaRef& media) {
    std::lock_guard lock(mutex_);
    currentMedia_ = media;
}

}  // namespace app
