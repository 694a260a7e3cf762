// What the conversion controller and its task share: the pool of items
// waiting, the item being converted, the trim range, the rotation, the
// outcome and the engine. The task holds it, not the controller, so that a
// conversion that outlives its panel touches nothing that has gone. A task
// left behind by a stop (still in its calibration probe) keeps its own state
// while the controller goes on with a fresh one.
#pragma once

#include "app/convert/transcode_engine.h"
#include "app/media/common_media.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace app {

// Outcome of the latest item (`transState`).
inline constexpr uint64_t kTransIdle = 0;        // idle, or stopped on request
inline constexpr uint64_t kTransRunning = 1;
inline constexpr uint64_t kTransSucceeded = 2;
inline constexpr uint64_t kTransFailed = 3;

class ConversionState {
public:
    explicit ConversionState(TranscodeEngine& engine) : engine_(engine) {}

    TranscodeEngine& engine() const { return engine_; }
    // A new state with this one's engine, trim range, rotation and outcome,
    // and nothing in its pool.
    std::shared_ptr<ConversionState> fresh() const;

    // The pool: items are taken from its end.
    void fillPool(const std::vector<CommonMediaRef>& items);
    CommonMediaRef lastOfPool() const;
    void removeLastOfPool();
    size_t poolSize() const;

    CommonMediaRef currentMedia() const;
    void setCurrentMedia(const CommonMediaRef& media);

    std::atomic<double> startTime{0.0};
    std::atomic<double> endTime{0.0};
    std::atomic<uint64_t> transAngle{0};
    std::atomic<uint64_t> transState{kTransIdle};

private:
    TranscodeEngine& engine_;
    mutable std::mutex mutex_;
    std::vector<CommonMediaRef> pool_;
    CommonMediaRef currentMedia_;
};

}  // namespace app
