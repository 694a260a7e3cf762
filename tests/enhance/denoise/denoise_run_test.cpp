// denoise-run on clips made by ffmpeg: its usage, its window of frames around
// each target (against the library called in process), its progress lines on
// standard output, the noise it removes judged by ffmpeg's psnr, and a run
// under a memory checker.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "enhance/denoise.h"
#include "enhance/frame_io.h"
#include "tests/support/memory_check.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;

// Every test is skipped when ffmpeg cannot be found. Each test has its own temporary directory
// `dir`, which holds all of its clips and outputs and lives as long as the fixture.
class DenoiseRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ts::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    }

    // A noisy panning clip of testsrc2.
    std::string clip(const std::string& name, const std::string& size, int frames, const std::string& format = "") {
        // The clip is `frames` frames of testsrc2 at `size`, in 4:2:0, with temporal noise of
        // strength 16 on the first component only (c0s, c0f=t).
        const std::string path = dir.file(name);
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25",
                                      "-frames:v", std::to_string(frames), "-vf", "noise=c0s=16:c0f=t",
                                      "-pix_fmt", "yuv420p"};
        // With no format, ffmpeg picks the container from the file's extension, so ".y4m" gives a
        // stream with headers. "rawvideo" writes bare frames, which the tool can only read when
        // given --size.
        if (!format.empty()) argv.insert(argv.end(), {"-f", format});
        argv.push_back(path);
        const auto r = ts::run(argv);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void. A failed generation is recorded, the path is still returned, and the
        // later run then fails on a missing input.
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }

    ts::TempDir dir;
};

// One command line: a name for failure messages, the arguments after the program, and the exit
// status expected. In the table, 2 marks refused usage, 1 marks a valid command that fails, and 0
// marks success.
struct UsageCase { const char* name; std::vector<std::string> args; int status; };

TEST_F(DenoiseRun, Usage) {
    const std::string in = clip("in.y4m", "64x176", 2);
    const std::string raw = clip("in.yuv", "64x176", 2, "rawvideo");
    const std::string small = clip("small.y4m", "64x160", 2);
    const std::string out = dir.file("out.y4m");
    // Each case runs on its own. "y4m" asks for 6 frames from a 2-frame clip and still succeeds.
    // "raw" writes out.yuv, which is checked after the loop.
    for (const UsageCase& c : std::vector<UsageCase>{
             {"nothing", {}, 2}, {"no count", {in, out}, 2}, {"count 0", {"-n", "0", in, out}, 2},
             {"count 7", {"-n", "7", in, out}, 2}, {"count not a number", {"-n", "two", in, out}, 2},
             {"no output", {"-n", "2", in}, 2}, {"unknown option", {"-n", "2", "-x", in, out}, 2},
             {"raw without a size", {"-n", "2", raw, out}, 2},
             {"raw of the wrong size", {"-n", "2", raw, out, "--size", "64x178"}, 1},
             {"frames too small", {"-n", "2", small, out}, 1},
             {"missing input", {"-n", "2", dir.file("none.y4m"), out}, 1},
             {"raw", {"-n", "2", raw, dir.file("out.yuv"), "--size", "64x176"}, 0},
             {"y4m", {"-n", "6", in, out}, 0}}) {
        std::vector<std::string> argv{ts::bin("denoise-run")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = ts::run(argv);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    }
    // The "raw" case must leave exactly two bare 4:2:0 frames: 2 × 64 × 176 × 3 / 2 = 33792 bytes.
    EXPECT_EQ(ts::read_file(dir.file("out.yuv")).size(), 2u * 64 * 176 * 3 / 2);
}

// Eighteen lines per frame on standard output, in the engine's order, and
// nothing on standard error.
TEST_F(DenoiseRun, ProgressLinesOnStandardOutput) {
    const std::string in = clip("in.y4m", "160x176", 3);
    const auto r = ts::run({ts::bin("denoise-run"), "-n", "3", in, dir.file("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Per frame there is 1 start line, then 4 bands of 4 lines, then 1 closing line: 18 lines. The
    // trailing spaces, two in the last line, belong to the text.
    std::string one = "start spatial denoise image \n";
    for (int band = 0; band < 4; ++band) {
        one += "finish NLM image L0 \nfinish NLM image L1 \nfinish spatial denoise image \nfinish combine image \n";
    }
    one += "finish all denoise  \n";
    EXPECT_EQ(r.out, one + one + one);
}

// Each output frame is the library's result for the window the tool picks:
// the N frames centred on the target, moved inwards at the clip's ends.
TEST_F(DenoiseRun, WindowsAroundEachTarget) {
    // Eight frames with a window of 5, so the windows must be shifted inwards at both ends of the
    // clip.
    const std::string in = clip("in.y4m", "128x176", 8), out = dir.file("out.y4m");
    const auto r = ts::run({ts::bin("denoise-run"), "-n", "5", in, out});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string error;
    enhance::FrameReader clip_in, result;
    ASSERT_TRUE(clip_in.open_y4m(in, &error)) << error;
    ASSERT_TRUE(result.open_y4m(out, &error)) << error;
    std::vector<std::vector<uint8_t>> frames, outputs;
    // One loop reads both files. A reader stops at its first result other than kFrame, whether
    // that is the end of the stream or an error.
    for (auto* reader : {&clip_in, &result}) {
        auto& into = reader == &clip_in ? frames : outputs;
        for (;;) {
            std::vector<uint8_t> f(reader->frame_bytes());
            if (reader->read(f, &error) != enhance::FrameReader::Result::kFrame) break;
            into.push_back(std::move(f));
        }
    }
    ASSERT_EQ(frames.size(), 8u);
    ASSERT_EQ(outputs.size(), 8u);
    // A context of the clip's own size, driven in process. Its result for each window must equal
    // the tool's frame byte for byte.
    const denoise_params p{0, 128, 176, {0, 0, 0}};
    denoise_context* ctx = denoise_create(&p);
    struct Window { int target, first; };
    // first = clamp(target - 2, 0, 8 - 5). Target 0 gives 0, target 4 gives 2, and target 7 gives
    // clamp(5, 0, 3) = 3. The target's position in its list is then 7 - 3 = 4.
    for (const Window w : {Window{0, 0}, Window{1, 0}, Window{2, 0}, Window{4, 2}, Window{6, 3}, Window{7, 3}}) {
        std::vector<uint8_t*> list;
        for (int i = w.first; i < w.first + 5; ++i) list.push_back(frames[i].data());
        std::vector<uint8_t> want(frames[0].size());
        ASSERT_EQ(denoise_frames(ctx, list.data(), 5, w.target - w.first, want.data()), DENOISE_TEMPORAL);
        EXPECT_EQ(outputs[w.target], want) << "target " << w.target;
    }
    denoise_free(ctx);

    // A clip shorter than the window uses all of its frames.
    const auto short_run = ts::run({ts::bin("denoise-run"), "-n", "6", clip("two.y4m", "64x176", 2), out});
    ASSERT_EQ(short_run.status, 0) << short_run.err;
}

double luma_psnr(const std::string& a, const std::string& b) {
    // ffmpeg's psnr filter writes its summary to standard error.
    const auto r = ts::run({"ffmpeg", "-hide_banner", "-i", a, "-i", b, "-lavfi", "psnr", "-f", "null", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.err.find("PSNR y:");
    EXPECT_NE(at, std::string::npos) << r.err;
    // The number starts 7 characters after "PSNR y:". std::stod reads up to the first character
    // that is not part of a number. When the marker is missing, the failure is recorded and 0 is
    // returned.
    return at == std::string::npos ? 0 : std::stod(r.err.substr(at + 7));
}

// A panning clip with temporal luma noise: ffmpeg's psnr against the clean
// clip rises by well over 2.5 dB.
TEST_F(DenoiseRun, RemovesNoiseFromAPanningClip) {
    const std::string clean = dir.file("clean.y4m"), noisy = dir.file("noisy.y4m"), out = dir.file("out.y4m");
    // A 400x300 crop whose corner moves 6 samples right and 2 down per frame (n is the frame
    // number), so the clean clip is a pan.
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=480x360:rate=25", "-frames:v", "6",
                      "-vf", "crop=400:300:x='6*n':y='2*n'", "-pix_fmt", "yuv420p", clean});
    ASSERT_EQ(r.status, 0) << r.err;
    // Temporal luma noise of strength 24 is added over the clean pan.
    r = ts::run({"ffmpeg", "-v", "error", "-i", clean, "-vf", "noise=c0s=24:c0f=t", noisy});
    ASSERT_EQ(r.status, 0) << r.err;
    // -n 6 on six frames, so every target is merged with all six frames.
    r = ts::run({ts::bin("denoise-run"), "-n", "6", noisy, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const double before = luma_psnr(noisy, clean), after = luma_psnr(out, clean);
    EXPECT_GT(after, before + 2.5) << before << " dB to " << after << " dB";
}

TEST_F(DenoiseRun, CleanUnderAMemoryChecker) {
    // The returned text is empty only when a memory checker can be used; otherwise it says why
    // not, and the test is skipped.
    const std::string why = ts::memory_check_unavailable({ts::bin("denoise-run")});
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string in = clip("in.y4m", "96x176", 3);
    const auto checked = ts::run_memory_checked({ts::bin("denoise-run"), "-n", "3", in, dir.file("out.y4m")});
    EXPECT_EQ(checked.run.status, 0) << checked.run.err;
    EXPECT_TRUE(checked.clean) << checked.report;
}

}  // namespace
