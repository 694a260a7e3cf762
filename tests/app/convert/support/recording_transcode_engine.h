// An engine that records what it is asked to do instead of converting:
// the argument vectors with the other run arguments, the photo calls, the
// progress callback and the runs their stop word ended. A run can report
// progress and can hold until it is stopped, as a long conversion would; a
// call whose stop word is set when it begins returns 2000 at once, as the
// engine's does.
#pragma once

#include "app/convert/transcode_engine.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace convert_testing {

struct RunCall {
    std::vector<std::string> args;
    int rotation = -1, nadirLogo = -1, lowLight = -1;
    bool calibrationPath = false, logoImage = false;
    int logoImageSize = -1, logoHeight = -1, logoRotation = -1;
};

struct ImageCall {
    std::string input, output;
    int rotation = -1, nadirLogo = -1, quality = -1;
    bool logoImage = false;
    int logoImageSize = -1, logoHeight = -1, logoRotation = -1;
};

class RecordingTranscodeEngine final : public app::TranscodeEngine {
public:
    int run(const std::vector<std::string>& args, int rotation, int nadirLogo, int lowLight,
            const char* calibrationPath, const unsigned char* logoImage, int logoImageSize, int logoHeight,
            int logoRotation, const std::atomic<int>& stop) override;
    int image(const std::string& input, const std::string& output, int rotation, int nadirLogo, int quality,
              const unsigned char* logoImage, int logoImageSize, int logoHeight, int logoRotation,
              const std::atomic<int>& stop) override;
    void setProgressCallback(app::ProgressFunction callback, void* context) override;
    // Lets the runs held now return 2000, as a stop would.
    void stop();

    // What every run and photo call returns (0 until set).
    void setResult(int result);
    // Percentages each run reports through the registered callback first.
    void setProgress(std::vector<float> percents);
    // Runs wait until stop() and then return 2000.
    void setHoldUntilStopped(bool hold);
    // Waits (up to the timeout) until a run or photo call has begun.
    bool waitForCall(int timeoutMs = 5000);

    std::vector<RunCall> runs() const;
    std::vector<ImageCall> images() const;
    // Calls that ended (or never began) because their stop word was set.
    int stops() const;
    app::ProgressFunction callback() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RunCall> runs_;
    std::vector<ImageCall> images_;
    std::vector<float> progress_;
    app::ProgressFunction callback_ = nullptr;
    void* context_ = nullptr;
    int result_ = 0;
    int stops_ = 0;
    bool hold_ = false;
    bool released_ = false;
};

}  // namespace convert_testing
