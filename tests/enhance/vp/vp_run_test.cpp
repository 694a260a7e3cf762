// vp-run on clips, judged by ffmpeg: the luma table against lutyuv with the
// tone curve's formula, the chroma transform against the hue filter; the
// messages and exit statuses; the frame numbering of --first; and a run
// under a memory checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "enhance/guided_bilateral.h"
#include "tests/support/memory_check.h"
#include "tests/enhance/vp/vp_test_util.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;
using vp_test::exact;
using Bytes = std::vector<uint8_t>;

// A 512 x 512 frame whose luma holds every level and whose chroma pairs are
// every (U, V): U = column, V = row of the 256 x 256 chroma planes.
Bytes every_level_frame() {
    // The frame is 512 x 512 in 4:2:0: 262144 luma bytes and two 256 x 256 chroma planes, 393216
    // bytes in all.
    const int w = 512, h = 512;
    Bytes f(static_cast<size_t>(w) * h * 3 / 2);
    std::mt19937 rng(3);
    // Level i % 256 has bit 4 flipped at random (`%` binds before `^`), so 5 stays 5 or becomes
    // 21. Each 512-wide row therefore is not a pure ramp.
    for (int i = 0; i < w * h; ++i) f[i] = static_cast<uint8_t>(i % 256 ^ (rng() & 0x10));
    uint8_t* u = f.data() + w * h;
    // U follows the luma plane and V follows U; each holds w*h/4 = 65536 bytes.
    uint8_t* v = u + w * h / 4;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) u[y * 256 + x] = static_cast<uint8_t>(x), v[y * 256 + x] = static_cast<uint8_t>(y);
    return f;
}

class VpRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ts::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    }
    // Always writes to the same VPConfig.ini in the test's directory, so a later call replaces the
    // earlier text.
    std::string config(const std::string& text) {
        const std::string path = dir.file("VPConfig.ini");
        ts::write_file(path, text);
        return path;
    }
    ts::CommandResult vp_run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{ts::bin("vp-run")};
        argv.insert(argv.end(), args.begin(), args.end());
        return ts::run(argv);
    }
    // ffmpeg's filter over a raw 4:2:0 file of w x h frames.
    Bytes ffmpeg_raw(const std::string& in, int w, int h, const std::string& filter) {
        const std::string out = dir.file("peer.yuv");
        // Reads and writes raw yuv420p at the given size, so ffmpeg's output lines up byte for
        // byte with vp-run's raw output. -y lets a second call overwrite peer.yuv.
        const auto r = ts::run({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                                std::to_string(w) + "x" + std::to_string(h), "-i", in, "-vf", filter, "-f",
                                "rawvideo", "-pix_fmt", "yuv420p", out});
        EXPECT_EQ(r.status, 0) << r.err;
        // The file is read even after a failure; the callers' size assertions then stop the test.
        return ts::read_file(out);
    }
    // vp-run over every_level_frame() as a raw clip (in.yuv) with these settings.
    Bytes run_on_every_level(const std::string& settings) {
        const std::string in = dir.file("in.yuv"), out = dir.file("out.yuv");
        ts::write_file(in, every_level_frame());
        // A raw clip needs --size.
        const auto r = vp_run({config(settings), in, out, "--size", "512x512"});
        EXPECT_EQ(r.status, 0) << r.err;
        return ts::read_file(out);
    }
    ts::TempDir dir;
};

struct ToneCase { const char* name; bool bright; float bright_range; bool contrast; float contrast_range; };
class LumaTable : public VpRun, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(LumaTable, MatchesLutyuvWithTheToneFormula) {
    const auto c = GetParam();
    // Filtering is off, so only the tone table changes the luma.
    std::string settings = "DO_FILTERING = 0\n";
    settings += "DO_BRIGHT_EN = " + std::to_string(c.bright) + "\nBRIGHT_RANGE = " + exact(c.bright_range) + "\n";
    settings += "DO_CONTRAST_EN = " + std::to_string(c.contrast) + "\nCONTRAST_RANGE = " + exact(c.contrast_range) + "\n";
    const Bytes ours = run_on_every_level(settings);

    // v = (i - 128) C + B + 0.5, clamped and truncated; B and C as the
    // processor holds them (single precision).
    const double b = c.bright ? static_cast<double>(c.bright_range + 128.0f) : 128.0;
    // The gain is rounded to float as the processor holds it, so the lutyuv expression uses the
    // same value: 35 gives 1.35f. For i = 200, (72)(1.35) + 128 + 0.5 = 225.7, which truncates to
    // 225.
    const double gain = c.contrast ? static_cast<double>(static_cast<float>(c.contrast_range / 100.0 + 1.0)) : 1.0;
    const Bytes peer = ffmpeg_raw(dir.file("in.yuv"), 512, 512,
                                  "lutyuv=y='clip(floor((val-128)*" + exact(gain) + "+" + exact(b) + "+0.5),0,255)'");
    ASSERT_EQ(ours.size(), peer.size());
    // Only the luma plane is compared here.
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + 512 * 512, peer.begin()));
}

INSTANTIATE_TEST_SUITE_P(Curves, LumaTable,
                         ::testing::Values(ToneCase{"brightness", true, 12.5f, false, 0},
                                           ToneCase{"darker", true, -40.25f, false, 0},
                                           ToneCase{"contrast", false, 0, true, 35.0f},
                                           ToneCase{"less contrast", false, 0, true, -40.0f},
                                           ToneCase{"both", true, 7.0f, true, 62.5f}),
                         vp_test::CaseName());

struct HueCase { const char* name; float hue; float saturation_range; };
class ChromaTransform : public VpRun, public ::testing::WithParamInterface<HueCase> {};

// The processor turns (u, v) by +angle where ffmpeg's hue filter turns it by
// -h, and scales by the saturation gain as its s does. Pairs that the
// processor nudges (V just above and U just below 128, 11 to 19 apart) may
// differ by the nudge.
TEST_P(ChromaTransform, MatchesTheHueFilterOutsideNudgedPairs) {
    const auto c = GetParam();
    const Bytes ours = run_on_every_level("DO_FILTERING = 0\nDO_HUE_EN = 1\nHUE_RANGE = " + exact(c.hue) +
                                          "\nDO_SATURATION_EN = 1\nSATURATION_RANGE = " + exact(c.saturation_range) +
                                          "\n");
    // Rounded to float the same way as the contrast gain: -25 gives 0.75.
    const double s = static_cast<float>(c.saturation_range / 100.0 + 1.0);
    const Bytes peer = ffmpeg_raw(dir.file("in.yuv"), 512, 512, "hue=h=" + exact(-c.hue) + ":s=" + exact(s));
    ASSERT_EQ(ours.size(), peer.size());
    // n is the number of luma bytes and q the number of bytes in each chroma plane.
    const size_t n = 512 * 512, q = n / 4;
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + n, peer.begin())) << "luma changed";
    size_t compared = 0;
    for (size_t i = 0; i < q; ++i) {
        const int pu = peer[n + i], pv = peer[n + q + i];
        const int ou = ours[n + i], ov = ours[n + q + i];
        // The window is wider than the nudged range: a difference of 9..21 instead of 11..19, with
        // V ≥ 127 and U ≤ 129. Pairs inside it may differ by up to 3 levels.
        const bool near_nudge = pv >= 127 && pu <= 129 && pv - pu >= 9 && pv - pu <= 21;
        if (near_nudge) {
            ASSERT_LE(std::abs(ou - pu), 3) << "pair " << i;
            ASSERT_LE(std::abs(ov - pv), 3) << "pair " << i;
            continue;
        }
        ASSERT_LE(std::abs(ou - pu), 1) << "U of pair " << i % 256 << "," << i / 256;
        ASSERT_LE(std::abs(ov - pv), 1) << "V of pair " << i % 256 << "," << i / 256;
        ++compared;
    }
    // At least 90% of the 65536 pairs, that is 58982, must pass the strict check.
    EXPECT_GT(compared, q * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Turns, ChromaTransform,
                         ::testing::Values(HueCase{"quarter turn", 90.0f, 0.0f}, HueCase{"turn 30", 30.0f, 0.0f},
                                           HueCase{"turn back 75 desaturated", -75.0f, -25.0f},
                                           HueCase{"turn 120 saturated", 120.0f, 40.0f},
                                           HueCase{"saturation only", 0.0f, -60.0f}),
                         vp_test::CaseName());

TEST_F(VpRun, MissingSettingsFilePrintsTheMessageAndEndsWithMinusOne) {
    const std::string in = dir.file("in.yuv");
    ts::write_file(in, Bytes(64 * 48 * 3 / 2, 128));
    const auto r = vp_run({dir.file("elsewhere.cfg"), in, dir.file("out.yuv"), "--size", "64x48"});
    // The exit status -1 is seen as 255.
    EXPECT_EQ(r.status, 255);
    // The message names "VPConfig.ini" on stdout whatever the path given.
    EXPECT_EQ(r.out, "Can Not Open Configuration File \"VPConfig.ini\"\n");
}

TEST_F(VpRun, UsageAndInputErrors) {
    const std::string cfg = config("DO_FILTERING = 0\n");
    const std::string in = dir.file("in.yuv"), out = dir.file("out.yuv");
    // Two 64 x 48 frames of 4608 bytes each, minus 10: 9206 bytes, which ends inside the second
    // frame.
    ts::write_file(in, Bytes(64 * 48 * 3 / 2 * 2 - 10, 128));
    // Status 2 marks usage errors: a missing output, a raw input without a size, or a non-numeric
    // --first. Status 1 marks input that cannot be used.
    EXPECT_EQ(vp_run({cfg, in}).status, 2);
    EXPECT_EQ(vp_run({cfg, in, out}).status, 2);                        // raw without its size
    EXPECT_EQ(vp_run({cfg, in, out, "--first", "x", "--size", "64x48"}).status, 2);
    EXPECT_EQ(vp_run({cfg, in, out, "--size", "63x48"}).status, 1);     // odd size
    EXPECT_EQ(vp_run({cfg, in, out, "--size", "64x48"}).status, 1);     // ends inside a frame
    // A .y4m input parses without --size, so the failure comes from opening the file.
    EXPECT_EQ(vp_run({cfg, dir.file("absent.y4m"), out}).status, 1);
}

TEST_F(VpRun, FrameFormatPassesFramesThrough) {
    const std::string in = dir.file("in.y4m"), out = dir.file("out.y4m");
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25", "-frames:v", "3",
                      "-pix_fmt", "yuv420p", in});
    ASSERT_EQ(r.status, 0) << r.err;
    // Brightness and noise settings are set alongside FRAME_FORMAT 2; the frames must still come
    // out unchanged.
    r = vp_run({config("FRAME_FORMAT = 2\nDO_BRIGHT_EN = 1\nBRIGHT_RANGE = 50\nNOISE_RADIUS = 3\nNOISE_STRENGTH = 9\n"), in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto md5 = [&](const std::string& path) {
        // ffmpeg's md5 output hashes the decoded frames, so any difference in the files' headers
        // does not enter the comparison.
        const auto m = ts::run({"ffmpeg", "-v", "error", "-i", path, "-f", "md5", "-"});
        EXPECT_EQ(m.status, 0) << m.err;
        return m.out;
    };
    EXPECT_EQ(md5(out), md5(in));
}

// Frames are numbered from --first: the stretch is rebuilt on multiples of
// 30, and before the first rebuild the luma map is the tone table (here the
// identity).
TEST_F(VpRun, FirstNumberDecidesTheStretchedFrames) {
    const int w = 64, h = 48;
    const size_t frame = w * h * 3 / 2;
    Bytes clip;
    std::mt19937 rng(9);
    for (int f = 0; f < 3; ++f)
        for (size_t i = 0; i < frame; ++i) clip.push_back(static_cast<uint8_t>(i < size_t(w * h) ? 90 + rng() % 40 : 128));
    const std::string in = dir.file("in.yuv"), out = dir.file("out.yuv");
    ts::write_file(in, clip);
    const std::string cfg = config("DO_FILTERING = 0\nDO_DYNAMICHIST_EN = 1\n");
    auto luma_kept = [&](const Bytes& got, int f) {
        return std::equal(got.begin() + f * frame, got.begin() + f * frame + w * h, clip.begin() + f * frame);
    };
    // The frames are numbered 28, 29 and 30. Only 30 is a multiple of 30, so only the third frame
    // is stretched.
    ASSERT_EQ(vp_run({cfg, in, out, "--size", "64x48", "--first", "28"}).status, 0);
    Bytes got = ts::read_file(out);
    ASSERT_EQ(got.size(), clip.size());
    EXPECT_TRUE(luma_kept(got, 0));
    EXPECT_TRUE(luma_kept(got, 1));
    EXPECT_FALSE(luma_kept(got, 2));  // frame 30
    // The frames are numbered -30, -29 and -28. The rebuild at -30 changes the first frame, and
    // the second keeps that map.
    ASSERT_EQ(vp_run({cfg, in, out, "--size", "64x48", "--first", "-30"}).status, 0);
    got = ts::read_file(out);
    EXPECT_FALSE(luma_kept(got, 0));
    EXPECT_FALSE(luma_kept(got, 1));
}

TEST_F(VpRun, BilateralRunFiltersLumaAsTheLibraryDoes) {
    const int w = 160, h = 96;
    const std::string in = dir.file("in.yuv"), out = dir.file("out.yuv");
    // ffmpeg's noise filter adds temporal noise of strength 12 to the luma.
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25", "-frames:v", "2",
                      "-vf", "noise=c0s=12:c0f=t", "-pix_fmt", "yuv420p", "-f", "rawvideo", in});
    ASSERT_EQ(r.status, 0) << r.err;
    r = vp_run({config("FILTER_TYPE = 0\nNOISE_RADIUS = 2\nNOISE_STRENGTH = 25.7\n"), in, out, "--size", "160x96"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes clip = ts::read_file(in), got = ts::read_file(out);
    ASSERT_EQ(got.size(), clip.size());
    // Radius 3, spatial sigma 2 and range sigma 25 are the values the settings above must turn
    // into for the byte comparison to pass.
    bilateral_filter* f = bilateral_filter_create(w, h, 3, 2.0f, 25.0f);
    ASSERT_NE(f, nullptr);
    const size_t frame = w * h * 3 / 2;
    for (size_t k = 0; k < 2; ++k) {
        Bytes want(w * h);
        bilateral_filter_apply(clip.data() + k * frame, want.data(), f);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + k * frame)) << "frame " << k;
        // Chroma must come through untouched.
        EXPECT_TRUE(std::equal(clip.begin() + k * frame + w * h, clip.begin() + (k + 1) * frame,
                               got.begin() + k * frame + w * h));
    }
    bilateral_filter_free(&f);
}

TEST_F(VpRun, CleanUnderAMemoryChecker) {
    // An empty reason means the checker can run.
    const std::string why = ts::memory_check_unavailable({ts::bin("vp-run")});
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string in = dir.file("in.y4m");
    auto r = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-frames:v", "2",
                      "-pix_fmt", "yuv420p", in});
    ASSERT_EQ(r.status, 0) << r.err;
    // The two settings cover both filter types. The first adds the stretch and hue, the second
    // adds contrast.
    for (const char* settings :
         {"FILTER_TYPE = 0\nNOISE_RADIUS = 2\nNOISE_STRENGTH = 20\nDO_DYNAMICHIST_EN = 1\nDO_HUE_EN = 1\nHUE_RANGE = 20\n",
          "FILTER_TYPE = 1\nNOISE_RADIUS = 3\nNOISE_STRENGTH = 8\nDO_CONTRAST_EN = 1\nCONTRAST_RANGE = 20\n"}) {
        const auto checked = ts::run_memory_checked({ts::bin("vp-run"), config(settings), in, dir.file("out.y4m")});
        EXPECT_EQ(checked.run.status, 0) << checked.run.err;
        EXPECT_TRUE(checked.clean) << checked.report;
    }
}

}  // namespace
