// A stop that belongs to one caller: the calling thread's stop token ends
// its own run, also when it was set before the run began, and never another
// thread's run; transcode_image and the photo converter honour it between
// their stages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/transcode.h"
#include "photo/panorama_photo.h"
#include "tests/support/pipe_hold.h"
#include "tests/support/run_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using namespace run_test;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

class Source : public ::testing::Environment {
public:
    static std::string clip() { return dir_->file("source.mp4"); }
    static std::string photo() { return dir_->file("photo.jpg"); }
    void SetUp() override {
        dir_ = new TempDir;
        ASSERT_TRUE(make_clip(clip(), {320, 240, 6, 25, true}));
        const auto r = testing_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc2=s=640x320", "-frames:v", "1", photo()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override { delete dir_; }

private:
    static TempDir* dir_;
};
TempDir* Source::dir_ = nullptr;
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Source);

// Sets the calling thread's token for a scope.
class ScopedToken {
public:
    explicit ScopedToken(const std::atomic<int>* token) { transcode_set_stop_token(token); }
    ~ScopedToken() { transcode_set_stop_token(nullptr); }
};

// "-re" reads the input at its own pace: the run lasts as long as the clip.
std::vector<std::string> paced_run(const std::string& in, const std::string& out) {
    return {"-d", "-re", "-i", in, "-b:v", "500k", out};
}

// The calling thread's token, set while the run sets up, stops it.
std::atomic<int>* g_token_to_set = nullptr;
void set_token_on_report(void*, float) {
    if (g_token_to_set) g_token_to_set->store(1);
}

TEST(StopToken, ASetTokenEndsTheRunBeforeItReadsOrWritesAnything) {
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    // The input is a held pipe: a run that opened it would wait in its open
    // until the hold lets go.
    testing_support::PipeHold input(dir.file("in.mp4"));
    ASSERT_TRUE(input.ok());
    std::atomic<int> token{1};
    std::atomic<bool> ended{false};
    int result = 0;
    std::thread run([&] {
        ScopedToken scope(&token);
        result = run_engine(paced_run(input.path(), out));
        ended = true;
    });
    // Watches the pipe until the run ends; a run that opens it is let go
    // at once, so that it ends too, and a run that never ends is let go
    // after a few seconds.
    bool opened = false;
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (!ended && !opened && Clock::now() < give_up) {
        opened = input.waitForOpener(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ended_held = ended;
    input.letGo();
    run.join();
    EXPECT_FALSE(opened) << "the run opened its input";
    EXPECT_TRUE(ended_held || opened) << "the run neither ended nor opened its input within 5 s";
    EXPECT_EQ(result, TC_STOPPED);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(StopToken, ATokenSetDuringTheRunFinishesItsOutputWith2000) {
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    std::atomic<int> token{0};
    ScopedToken scope(&token);
    g_token_to_set = &token;
    transcode_set_progress_callback(set_token_on_report, nullptr);
    const int result = run_engine(paced_run(Source::clip(), out));
    transcode_set_progress_callback(nullptr, nullptr);
    g_token_to_set = nullptr;
    EXPECT_EQ(result, TC_STOPPED);
    EXPECT_TRUE(probe_ok(out));
    EXPECT_GT(probe_duration(out), 0.3);
    EXPECT_LT(probe_duration(out), 5.0);
}

// Another caller's stop (a conversion's panel closing while a merge runs)
// does not reach this run.
TEST(StopToken, AnotherThreadsTokenDoesNotStopThisRun) {
    TempDir dir;
    std::atomic<int> token{1};
    std::thread other([&] {
        ScopedToken scope(&token);
        EXPECT_EQ(run_engine({"-d", "-i", Source::clip(), "-c", "copy", dir.file("other.mp4")}), TC_STOPPED);
    });
    other.join();
    EXPECT_EQ(run_engine({"-d", "-t", "00:00:02", "-i", Source::clip(), "-c", "copy", dir.file("mine.mp4")}), 0);
    EXPECT_TRUE(probe_ok(dir.file("mine.mp4")));
}

TEST(StopToken, ATokenTakenAwayNoLongerStops) {
    TempDir dir;
    std::atomic<int> token{1};
    { ScopedToken scope(&token); }
    EXPECT_EQ(run_engine({"-d", "-t", "00:00:01", "-i", Source::clip(), "-c", "copy", dir.file("out.mp4")}), 0);
}

TEST(StopToken, ThePhotoEntryHonoursTheTokenAndNotAStopBetweenRuns) {
    TempDir dir;
    const std::string out = dir.file("out.jpg");
    std::atomic<int> token{1};
    {
        ScopedToken scope(&token);
        EXPECT_EQ(transcode_image(Source::photo().c_str(), out.c_str(), 0, 0, 2, nullptr, 0, 0, 0), TC_STOPPED);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    // A stop asked while no run is in progress is not this call's.
    transcode_stop();
    EXPECT_EQ(transcode_image(Source::photo().c_str(), out.c_str(), 0, 0, 2, nullptr, 0, 0, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
}

// The converter asks between its stages; a stop at any of them writes
// nothing, and a conversion never asked to stop asks every time.
int g_asked = 0, g_stop_at = 0;
bool stop_at_nth_question() { return ++g_asked == g_stop_at; }

TEST(StopToken, ThePhotoConverterStopsAtEachStageAndWritesNothing) {
    TempDir dir;
    g_asked = 0;
    g_stop_at = 0;
    const std::string whole = dir.file("whole.jpg");
    ASSERT_EQ(convert_panorama_photo_stoppable(Source::photo().c_str(), whole.c_str(), 0, 0, 2, nullptr, 0, 0, 0,
                                               stop_at_nth_question),
              PHOTO_OK);
    const int stages = g_asked;
    EXPECT_EQ(stages, 4);
    for (int n = 1; n <= stages; ++n) {
        const std::string out = dir.file("out" + std::to_string(n) + ".jpg");
        g_asked = 0;
        g_stop_at = n;
        EXPECT_EQ(convert_panorama_photo_stoppable(Source::photo().c_str(), out.c_str(), 0, 0, 2, nullptr, 0, 0, 0,
                                                   stop_at_nth_question),
                  PHOTO_STOPPED)
            << n;
        EXPECT_EQ(g_asked, n);
        EXPECT_FALSE(std::filesystem::exists(out)) << n;
    }
    EXPECT_TRUE(std::filesystem::exists(whole));
}

}  // namespace
