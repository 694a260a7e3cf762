/*
 * Adapts the engine library's C entry points to TranscodeEngine and keeps a process-wide pointer
 * to the engine in use. Each run or image call installs the conversion's stop word as the
 * library's stop token for the calling thread and clears it when the call returns, so the library
 * sees that word only while its call lasts. current_transcode_engine reads an atomic pointer that
 * starts at the library engine; ScopedTranscodeEngine swaps another engine in and puts the saved
 * one back when its scope ends.
 */
#include "app/convert/transcode_engine.h"

#include "engine/transcode.h"

#include <atomic>

namespace app {
namespace {

// The conversion's stop word is the engine's stop token on this thread for
// the call.
class ThreadStopToken {
public:
    explicit ThreadStopToken(const std::atomic<int>& word) { transcode_set_stop_token(&word); }
    // The destructor runs on every return path, so the thread's token never points at a word after
    // its call has ended.
    ~ThreadStopToken() { transcode_set_stop_token(nullptr); }
    ThreadStopToken(const ThreadStopToken&) = delete;
    ThreadStopToken& operator=(const ThreadStopToken&) = delete;
};

class LibraryEngine final : public TranscodeEngine {
public:
    int run(const std::vector<std::string>& args, int rotation, int nadirLogo, int lowLight,
            const char* calibrationPath, const unsigned char* logoImage, int logoImageSize, int logoHeight,
            int logoRotation, const std::atomic<int>& stop) override {
        // The texts stay alive in `args` until the call returns.
        std::vector<const char*> argv;
        argv.reserve(args.size());
        for (const std::string& a : args) argv.push_back(a.c_str());
        const ThreadStopToken token(stop);
        return transcode_run(int(argv.size()), argv.data(), rotation, nadirLogo, lowLight, calibrationPath,
                             logoImage, logoImageSize, logoHeight, logoRotation);
    }

    int image(const std::string& input, const std::string& output, int rotation, int nadirLogo, int quality,
              const unsigned char* logoImage, int logoImageSize, int logoHeight, int logoRotation,
              const std::atomic<int>& stop) override {
        const ThreadStopToken token(stop);
        return transcode_image(input.c_str(), output.c_str(), rotation, nadirLogo, quality, logoImage,
                               logoImageSize, logoHeight, logoRotation);
    }

    void setProgressCallback(ProgressFunction callback, void* context) override {
        transcode_set_progress_callback(callback, context);
    }
};

std::atomic<TranscodeEngine*>& current() {
    // Initialised on first use, so the library engine exists before any caller reads the pointer.
    static std::atomic<TranscodeEngine*> engine{&library_transcode_engine()};
    return engine;
}

}  // namespace

TranscodeEngine& library_transcode_engine() {
    static LibraryEngine engine;
    return engine;
}

TranscodeEngine& current_transcode_engine() { return *current().load(); }

ScopedTranscodeEngine::ScopedTranscodeEngine(TranscodeEngine& engine) : saved_(current().exchange(&engine)) {}

// Puts back the engine saved at construction, so nested scopes unwind in reverse order.
ScopedTranscodeEngine::~ScopedTranscodeEngine() { current().store(saved_); }

}  // namespace app
