/*
 * Implements the recording engine. Each entry point appends its arguments under one mutex and
 * wakes changed_, so waitForCall and the getters see the call from the test's thread. run reports
 * the configured percentages through the registered callback with the lock dropped. If holding, it
 * then waits until stop() releases it or its stop word is set. The setters and getters take the
 * same mutex, so a test can change them while a conversion runs on another thread.
 */
#include "tests/app/convert/support/recording_transcode_engine.h"

#include <chrono>

namespace convert_testing {

int RecordingTranscodeEngine::run(const std::vector<std::string>& args, int rotation, int nadirLogo, int lowLight,
                                  const char* calibrationPath, const unsigned char* logoImage, int logoImageSize,
                                  int logoHeight, int logoRotation, const std::atomic<int>& stop) {
    std::unique_lock lock(mutex_);
    runs_.push_back({args, rotation, nadirLogo, lowLight, calibrationPath != nullptr, logoImage != nullptr,
                     logoImageSize, logoHeight, logoRotation});
    // Cleared on each run, so a stop() that came before this run does not release it.
    released_ = false;
    changed_.notify_all();
    if (stop.load()) {
        ++stops_;
        // A stop word already set counts as a stop and skips both the progress reports and the
        // hold.
        return 2000;
    }
    // Copied under the lock so the callback runs unlocked; a callback that calls back into this
    // engine, such as callback() or setProgress, would otherwise block on the non-recursive
    // mutex_.
    const auto callback = callback_;
    void* const context = context_;
    const auto progress = progress_;
    lock.unlock();
    for (float p : progress)
        if (callback) callback(context, p);
    lock.lock();
    if (hold_) {
        // The word is the conversion's own; it is looked at as the engine's
        // loop looks at it, a few times a frame.
        while (!released_ && !stop.load()) changed_.wait_for(lock, std::chrono::milliseconds(2));
        if (stop.load()) ++stops_;
        // A held run returns 2000 whether stop() or its stop word ended the wait; only the stop
        // word adds to stops_.
        return 2000;
    }
    return result_;
}

int RecordingTranscodeEngine::image(const std::string& input, const std::string& output, int rotation, int nadirLogo,
                                    int quality, const unsigned char* logoImage, int logoImageSize, int logoHeight,
                                    int logoRotation, const std::atomic<int>& stop) {
    std::lock_guard lock(mutex_);
    images_.push_back({input, output, rotation, nadirLogo, quality, logoImage != nullptr, logoImageSize, logoHeight,
                       logoRotation});
    changed_.notify_all();
    if (stop.load()) {
        ++stops_;
        return 2000;
    }
    return result_;
}

void RecordingTranscodeEngine::setProgressCallback(app::ProgressFunction callback, void* context) {
    std::lock_guard lock(mutex_);
    callback_ = callback;
    context_ = context;
}

void RecordingTranscodeEngine::stop() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

void RecordingTranscodeEngine::setResult(int result) {
    std::lock_guard lock(mutex_);
    result_ = result;
}

void RecordingTranscodeEngine::setProgress(std::vector<float> percents) {
    std::lock_guard lock(mutex_);
    progress_ = std::move(percents);
}

void RecordingTranscodeEngine::setHoldUntilStopped(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

bool RecordingTranscodeEngine::waitForCall(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return !runs_.empty() || !images_.empty(); });
}

std::vector<RunCall> RecordingTranscodeEngine::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::vector<ImageCall> RecordingTranscodeEngine::images() const {
    std::lock_guard lock(mutex_);
    return images_;
}

int RecordingTranscodeEngine::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

app::ProgressFunction RecordingTranscodeEngine::callback() const {
    std::lock_guard lock(mutex_);
    return callback_;
}

}  // namespace convert_testing
