// The stop request of one conversion start, and where its task stands
// towards the engine. The request belongs to this start only: the engine
// reads its word on the converting thread (transcode_set_stop_token), so a
// stop can neither be wiped by a run that has not begun yet nor reach
// another run of the application (a merge).
//
// The task brackets each engine call with enterEngine() / leaveEngine(); a
// task stopped outside the bracket never enters it again. Waiting for a
// stopped start therefore lasts at most as long as the engine takes to leave
// its loop, never as long as the task's work before the engine (the
// calibration probe can read a whole large file).
//
// The start's engine claim is held here: it goes back when the task ends,
// or as soon as a stop leaves the task no way into the engine.
#pragma once

#include "app/convert/engine_activity.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace app {

class ConversionStop {
public:
    explicit ConversionStop(std::unique_ptr<EngineRunClaim> claim) : claim_(std::move(claim)) {}

    // Any thread. Asks the start to stop. True when the task is outside the
    // engine then (it will not enter it again, and the claim is back).
    bool request();
    bool requested() const { return word_.load() != 0; }
    // What the engine reads on the converting thread.
    const std::atomic<int>& word() const { return word_; }

    // Converting thread. False, with nothing entered, once a stop was asked:
    // the task must not call the engine then.
    bool enterEngine();
    void leaveEngine();
    // The task has ended (its completion).
    void finish();
    bool finished() const;

    // The start's end is reported once: the first caller gets true.
    bool takeReport();

    // After request(): returns once the task is outside the engine.
    void waitOutOfEngine();

private:
    void releaseClaim();   // mutex_ held

    std::atomic<int> word_{0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool inEngine_ = false;
    bool finished_ = false;
    bool reported_ = false;
    std::unique_ptr<EngineRunClaim> claim_;
};

}  // namespace app
