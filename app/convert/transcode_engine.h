// The conversion engine as the application calls it: one run from an
// argument vector, the photo entry and the progress callback. Each call
// carries the stop word of the conversion it belongs to: the engine stops
// when the word is set, also when it was set before the call. The library
// engine forwards to engine/transcode.h; tests put a recording engine in its
// place for a scope.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace app {

using ProgressFunction = void (*)(void* context, float percent);

class TranscodeEngine {
public:
    virtual ~TranscodeEngine() = default;
    // transcode_run with the vector's texts (element 0 "ffmpeg"); runs on the
    // calling thread until the conversion has finished, stopped or failed.
    virtual int run(const std::vector<std::string>& args, int rotation, int nadirLogo, int lowLight,
                    const char* calibrationPath, const unsigned char* logoImage, int logoImageSize,
                    int logoHeight, int logoRotation, const std::atomic<int>& stop) = 0;
    // transcode_image.
    virtual int image(const std::string& input, const std::string& output, int rotation, int nadirLogo,
                      int quality, const unsigned char* logoImage, int logoImageSize, int logoHeight,
                      int logoRotation, const std::atomic<int>& stop) = 0;
    virtual void setProgressCallback(ProgressFunction callback, void* context) = 0;
};

// The engine library of this process.
TranscodeEngine& library_transcode_engine();

// The engine conversions use now: the library engine unless a scope below
// has put another one in its place.
TranscodeEngine& current_transcode_engine();

// Puts `engine` in place of the current engine until the scope ends. Set up
// before conversions start; the engine must outlive every run started with it.
class ScopedTranscodeEngine {
public:
    explicit ScopedTranscodeEngine(TranscodeEngine& engine);
    ~ScopedTranscodeEngine();
    ScopedTranscodeEngine(const ScopedTranscodeEngine&) = delete;
    ScopedTranscodeEngine& operator=(const ScopedTranscodeEngine&) = delete;

private:
    TranscodeEngine* saved_;
};

}  // namespace app
