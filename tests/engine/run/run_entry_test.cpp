// The engine entry in process: result codes, progress reports, the stop
// request, short trims, full disks, signal dispositions, the calibration
// step and open files over many runs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "calibration/block/calib_key.h"
#include "calibration/mp4_udta_reader.h"
#include "engine/run/run_state.h"
#include "engine/transcode.h"
#include "tests/support/engine_log_capture.h"
#include "tests/support/run_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using namespace run_test;
using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

constexpr char kTestKey[] = "TEST-KEY-0123456";

class Source : public ::testing::Environment {
public:
    static std::string path() { return dir_->file("source.mp4"); }
    void SetUp() override {
        dir_ = new TempDir;
        ASSERT_TRUE(make_clip(path(), {320, 240, 10, 30, true}));
    }
    void TearDown() override { delete dir_; }

private:
    static TempDir* dir_;
};
TempDir* Source::dir_ = nullptr;
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Source);

// Progress calls as the callback sees them.
struct Progress {
    std::vector<float> values;
    std::vector<Clock::time_point> times;
    int stop_at_call = -1;  // call transcode_stop() at this call
    Clock::time_point stop_time{};

    static void callback(void* ctx, float percent) {
        auto* p = static_cast<Progress*>(ctx);
        p->values.push_back(percent);
        p->times.push_back(Clock::now());
        if (int(p->values.size()) == p->stop_at_call) {
            p->stop_time = Clock::now();
            transcode_stop();
        }
    }
};

class EntryRuns : public ::testing::Test {
protected:
    void TearDown() override { transcode_set_progress_callback(nullptr, nullptr); }
};

// Any negative result.
constexpr int kAnyNegative = -100000;

struct CodeCase {
    const char* name;
    std::vector<std::string> args;  // after "ffmpeg"; OUT is replaced by an output path
    int rotation;
    int want;
};

class ResultCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResultCodes, ReturnTheDocumentedCode) {
    TempDir dir;
    std::vector<const char*> argv = {"ffmpeg"};
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args) {
        if (a == "IN") a = Source::path();
        if (a == "OUT") a = dir.file("out.mp4");
        if (a == "MISSING") a = dir.file("missing.mp4");
        // A folder that cannot be written to, whoever runs the test: a
        // regular file standing where the folder should be.
        if (a == "LOCKED") a = Source::path() + "/out.mp4";
    }
    for (const auto& a : args) argv.push_back(a.c_str());
    const int got = transcode_run(int(argv.size()), argv.data(), GetParam().rotation, 0, 0, nullptr, nullptr,
                                  0, 0, 0);
    if (GetParam().want == kAnyNegative) {
        EXPECT_LT(got, 0);
    } else {
        EXPECT_EQ(got, GetParam().want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entry, ResultCodes,
    ::testing::Values(
        CodeCase{"program_and_i", {"-i"}, 0, TC_ERR_USAGE},
        CodeCase{"program_i_and_input", {"-i", "IN"}, 0, TC_ERR_USAGE},
        CodeCase{"rotation_45", {"-i", "IN", "-c", "copy", "OUT"}, 45, TC_ERR_ROTATION},
        CodeCase{"no_input", {"-t", "00:00:01", "OUT"}, 0, TC_ERR_NO_INPUT},
        CodeCase{"unreadable_input", {"-i", "MISSING", "-c", "copy", "OUT"}, 0, -1},
        CodeCase{"output_folder_not_writable", {"-i", "IN", "-c", "copy", "LOCKED"}, 0, TC_ERR_OUTPUT_OPEN},
        CodeCase{"full_device", {"-i", "IN", "-c", "copy", "-f", "mp4", "/dev/full"}, 0, kAnyNegative},
        CodeCase{"plain_copy", {"-t", "00:00:01", "-i", "IN", "-c", "copy", "OUT"}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A file size limit stands for a full small filesystem: the writes fail
// partway, and the run must say so after its trailer attempt.
TEST(FullDisk, AWriteFailurePartwayIsANegativeResult) {
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int r = run_engine({"-d", "-i", Source::path(), "-b:v", "4000k", out});
        _exit(r < 0 ? 0 : r == 0 ? 1 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the run reported success, 2: another code";
}

TEST_F(EntryRuns, ProgressIsSpacedRisingAndEndsAt100) {
    TempDir dir;
    Progress progress;
    transcode_set_progress_callback(&Progress::callback, &progress);
    // Native-rate reading makes the three seconds last three seconds.
    const auto started = Clock::now();
    ASSERT_EQ(run_engine({"-d", "-re", "-ss", "00:00:02", "-t", "00:00:03", "-i", Source::path(), "-b:v",
                          "1000k", dir.file("out.mp4")}),
              0);
    const double run_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_GE(progress.values.size(), 3u);
    for (size_t i = 1; i < progress.values.size(); i++) EXPECT_GE(progress.values[i], progress.values[i - 1]);
    // The engine spaces its reports by at least 0.5 s of the clock it reads,
    // all within the run: however the work between reading the clock and
    // calling back stretches on a busy machine, the reports before the last
    // cannot outnumber the run's half seconds, plus the first.
    EXPECT_LE(double(progress.values.size() - 1), run_seconds / 0.5 + 1.0) << "over " << run_seconds << " s";
    EXPECT_FLOAT_EQ(progress.values.back(), 100.0f);
}

TEST_F(EntryRuns, ProgressCountsFromTheStartPoint) {
    TempDir dir;
    Progress progress;
    transcode_set_progress_callback(&Progress::callback, &progress);
    ASSERT_EQ(run_engine({"-ss", "00:00:04", "-i", Source::path(), "-c", "copy", dir.file("out.mp4")}), 0);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 100.0f);
}

// Without audio the video's last frame alone must carry the run to 100.
TEST_F(EntryRuns, AVideoOnlyRunEndsAt100) {
    TempDir dir;
    const std::string in = dir.file("video.mp4");
    ASSERT_TRUE(make_clip(in, {160, 120, 4, 25, false}));
    Progress progress;
    transcode_set_progress_callback(&Progress::callback, &progress);
    ASSERT_EQ(run_engine({"-d", "-ss", "00:00:01", "-t", "00:00:02", "-i", in, "-b:v", "300k", dir.file("out.mp4")}),
              0);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 100.0f);
}

TEST_F(EntryRuns, StopFromTheCallbackFinishesTheFileWith2000) {
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    Progress progress;
    progress.stop_at_call = 1;
    transcode_set_progress_callback(&Progress::callback, &progress);
    const int result = run_engine({"-d", "-re", "-i", Source::path(), "-b:v", "1000k", out});
    const auto returned = Clock::now();
    EXPECT_EQ(result, TC_STOPPED);
    ASSERT_EQ(progress.values.size(), 2u);  // the stop's call and the last report
    // The stop is honoured at once: the input is read at its own rate, so a
    // run that went on would take the clip's remaining nine seconds and
    // more, and its file would hold them.
    EXPECT_LT(returned - progress.stop_time, std::chrono::seconds(5));
    EXPECT_TRUE(probe_ok(out));
    EXPECT_GT(probe_duration(out), 0.3);
    EXPECT_LT(probe_duration(out), 5.0);
}

TEST_F(EntryRuns, AStopBetweenRunsDoesNotStopTheNext) {
    TempDir dir;
    transcode_stop();
    EXPECT_EQ(run_engine({"-t", "00:00:01", "-i", Source::path(), "-c", "copy", dir.file("out.mp4")}), 0);
    EXPECT_EQ(stop_requested.load(), 0);
}

// "-t 00:00:00" is what the application sends for trims under a second.
TEST_F(EntryRuns, AZeroDurationIsOneSecond) {
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    Progress progress;
    transcode_set_progress_callback(&Progress::callback, &progress);
    ASSERT_EQ(run_engine({"-d", "-ss", "00:00:02", "-t", "00:00:00", "-i", Source::path(), "-b:v", "1000k", out}),
              0);
    EXPECT_NEAR(probe_duration(out), 1.0, 0.1);
    EXPECT_EQ(output_duration, 1.0f);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 100.0f);
}

// The C library adds its own restorer flag whenever a disposition is set;
// it says nothing about the disposition itself.
constexpr int kRestorerFlag = 0x04000000;

// Damaged media data: the packets that fail to decode are passed over and
// the run completes.
TEST_F(EntryRuns, DecodeErrorsDoNotFailTheRun) {
    TempDir dir;
    const std::string damaged = dir.file("damaged.mp4"), out = dir.file("out.mp4");
    auto bytes = testing_support::read_file(Source::path());
    ASSERT_GT(bytes.size(), 4096u);
    // The movie box is written last: the middle of the file is media data.
    for (size_t i = bytes.size() * 2 / 5; i < bytes.size() * 2 / 5 + 2000; i += 7) bytes[i] ^= 0x5a;
    testing_support::write_file(damaged, bytes);
    engine_test::LogCapture log;
    EXPECT_EQ(run_engine({"-i", damaged, "-b:v", "500k", out}), 0);
    EXPECT_TRUE(log.contains("Error while decoding stream #0:")) << "the damage did not reach a decoder";
    EXPECT_TRUE(probe_ok(out));
    EXPECT_GT(probe_duration(out), 8.0);
}

bool same_action(const struct sigaction& a, const struct sigaction& b) {
    return a.sa_handler == b.sa_handler && (a.sa_flags & ~kRestorerFlag) == (b.sa_flags & ~kRestorerFlag);
}

TEST_F(EntryRuns, SignalDispositionsAreLeftAsTheyWere) {
    TempDir dir;
    const int sigs[] = {SIGINT, SIGTERM, SIGXCPU, SIGQUIT};
    struct sigaction before[4], after[4];
    for (int i = 0; i < 4; i++) sigaction(sigs[i], nullptr, &before[i]);

    ASSERT_EQ(run_engine({"-t", "00:00:01", "-i", Source::path(), "-c", "copy", dir.file("a.mp4")}), 0);
    for (int i = 0; i < 4; i++) {
        sigaction(sigs[i], nullptr, &after[i]);
        EXPECT_TRUE(same_action(before[i], after[i])) << "library run changed signal " << sigs[i];
    }

    // A caller that asks for handlers gets its own dispositions back.
    transcode_use_signal_handlers(1);
    ASSERT_EQ(run_engine({"-t", "00:00:01", "-i", Source::path(), "-c", "copy", dir.file("b.mp4")}), 0);
    transcode_use_signal_handlers(0);
    for (int i = 0; i < 4; i++) {
        sigaction(sigs[i], nullptr, &after[i]);
        EXPECT_TRUE(same_action(before[i], after[i])) << "handlers not put back for signal " << sigs[i];
    }
}

int open_fd_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

TEST_F(EntryRuns, OpenFilesStayTheSameOverTwentyRuns) {
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    ASSERT_EQ(run_engine({"-t", "00:00:01", "-i", Source::path(), "-c", "copy", "-y", out}), 0);
    const int before = open_fd_count();
    for (int i = 0; i < 20; i++) {
        const bool encode = i % 2 == 1;
        const int r = encode ? run_engine({"-d", "-t", "00:00:01", "-i", Source::path(), "-b:v", "500k", "-y", out})
                             : run_engine({"-t", "00:00:01", "-i", Source::path(), "-c", "copy", "-y", out});
        ASSERT_EQ(r, 0) << "run " << i;
    }
    EXPECT_EQ(open_fd_count(), before);
}

// The calibration step decides stitch_mode and keeps the block of a copied
// camera file for its output.
TEST_F(EntryRuns, CalibrationStepSetsTheStitchModeAndKeepsTheBlock) {
    TempDir dir;
    const std::string camera = dir.file("other.mp4");
    auto made = testing_support::run({testing_support::bin("make-camera-fixture"), "--key", kTestKey, "--camera",
                                      "other", "--from", Source::path(), "--out", camera});
    // make-camera-fixture is a tool of this build: a fixture it fails to make is a failure.
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(calib_set_key(kTestKey), 0);

    ASSERT_EQ(run_engine({"-t", "00:00:01", "-i", Source::path(), "-c", "copy", dir.file("plain.mp4")}), 0);
    EXPECT_EQ(stitch_mode, 3);
    ASSERT_EQ(run_engine({"-d", "-t", "00:00:01", "-i", Source::path(), "-b:v", "500k", dir.file("plain2.mp4")}), 0);
    EXPECT_EQ(stitch_mode, 1000);
    ASSERT_EQ(run_engine({"-d", "-t", "00:00:01", "-i", camera, "-b:v", "500k", dir.file("enc.mp4")}), 0);
    EXPECT_EQ(stitch_mode, 512);
    // "-c:v copy -c:a copy" is a copy run as much as "-c copy".
    const std::string copied = dir.file("copy.mp4");
    ASSERT_EQ(run_engine({"-t", "00:00:01", "-i", camera, "-c:v", "copy", "-c:a", "copy", copied}), 0);
    EXPECT_EQ(stitch_mode, 4);
    EXPECT_EQ(calibration_trailer_copy, nullptr);  // freed at the end of the run

    CalibRegion in{nullptr, 0}, out{nullptr, 0};
    ASSERT_EQ(mp4_read_udta(camera.c_str(), &in), CALIB_READ_OK);
    ASSERT_EQ(mp4_read_udta(copied.c_str(), &out), CALIB_READ_OK);
    const std::string in_bytes(reinterpret_cast<char*>(in.data), size_t(in.size));
    const std::string out_bytes(reinterpret_cast<char*>(out.data), size_t(out.size));
    const size_t tag = in_bytes.find("VORANDTECHNOLOGY");
    ASSERT_NE(tag, std::string::npos);
    EXPECT_NE(out_bytes.find(in_bytes.substr(tag)), std::string::npos) << "block not carried to the copy";
    calib_region_free(&in);
    calib_region_free(&out);
}

}  // namespace
