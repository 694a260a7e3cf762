// The processor's entry points on small frames: what "VPConfig.ini" builds,
// the filtering and colour stages, the stretch's 30-frame rhythm, and the
// results that replace ending the process.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "enhance/video_processor.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;
using Frame = std::vector<uint8_t>;

// A 32 by 24 frame is 768 luma samples followed by a U plane and a V plane of 192 each, 1152 bytes
// in all.
constexpr int kW = 32, kH = 24;
constexpr size_t kLuma = kW * kH, kQuarter = kLuma / 4;

Frame random_frame(uint32_t seed, int w = kW, int h = kH) {
    std::mt19937 rng(seed);
    Frame f(static_cast<size_t>(w) * h * 3 / 2);
    for (auto& v : f) v = static_cast<uint8_t>(rng());
    return f;
}

class Processor : public ::testing::Test {
protected:
    // Writes the settings as VPConfig.ini in the temporary directory and frees any earlier
    // context, so one test can rebuild with new settings; TearDown frees the last context.
    vp_context* create(const std::string& settings, int w = kW, int h = kH, int first = 0) {
        ts::write_file(dir.file("VPConfig.ini"), settings);
        vp_free(&ctx);
        ctx = vp_create(w, h, first, dir.file("VPConfig.ini").c_str());
        return ctx;
    }
    Frame process(const Frame& in, int frame) {
        // Pre-filled with 0xAA so that any byte the processor never writes shows up in
        // comparisons.
        Frame out(in.size(), 0xAA);
        // Passes the context's own width and height, so the size check always passes here.
        EXPECT_EQ(vp_process(in.data(), out.data(), ctx, ctx->width, ctx->height, frame), 0);
        return out;
    }
    void TearDown() override { vp_free(&ctx); }
    ts::TempDir dir;
    vp_context* ctx = nullptr;
};

TEST_F(Processor, MissingSettingsFileGivesNoProcessor) {
    vp_context* c = nullptr;
    // No file was written under this name, so creation reports VP_SETTINGS_NOT_OPENED and leaves
    // the out pointer null.
    EXPECT_EQ(vp_try_create(kW, kH, 0, dir.file("other-name.ini").c_str(), &c), VP_SETTINGS_NOT_OPENED);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(vp_create(kW, kH, 0, dir.file("other-name.ini").c_str()), nullptr);
    char message[128];
    std::snprintf(message, sizeof message, VP_SETTINGS_OPEN_MESSAGE, VP_SETTINGS_FILE_NAME);
    EXPECT_STREQ(message, "Can Not Open Configuration File \"VPConfig.ini\"\n");
}

TEST_F(Processor, RefusedSizes) {
    ts::write_file(dir.file("VPConfig.ini"), "DO_FILTERING = 0\n");
    // Zero width, negative height and one past VP_MAX_DIMENSION each give VP_BAD_SIZE and no
    // context, even though the settings file is readable.
    for (auto [w, h] : {std::pair{0, 10}, {10, -2}, {VP_MAX_DIMENSION + 1, 2}}) {
        vp_context* c = nullptr;
        EXPECT_EQ(vp_try_create(w, h, 0, dir.file("VPConfig.ini").c_str(), &c), VP_BAD_SIZE);
        EXPECT_EQ(c, nullptr);
    }
}

TEST_F(Processor, DefaultsBuildAGuidedFilterThatKeepsTheFrame) {
    // Empty settings give the defaults: frame format 0 and a luma guided filter only.
    ASSERT_NE(create(""), nullptr);
    EXPECT_EQ(ctx->frame_format, 0);
    EXPECT_EQ(ctx->luma_size, kW * kH);
    EXPECT_EQ(ctx->reserved, 0);
    ASSERT_NE(ctx->filter_set, nullptr);
    ASSERT_NE(ctx->filter_set->luma_guided, nullptr);
    EXPECT_EQ(ctx->filter_set->luma_bilateral, nullptr);
    EXPECT_EQ(ctx->filter_set->chroma_guided, nullptr);
    // Radius 0 and strength 0: every window one pixel, no variance, gain 0.
    const Frame in = random_frame(1);
    EXPECT_EQ(process(in, 0), in);
}

TEST_F(Processor, FilteringOffCopiesBothPlanes) {
    // With filtering off, no filter set is built despite the radius and strength lines, and both
    // planes pass through unchanged.
    ASSERT_NE(create("DO_FILTERING = 0\nNOISE_RADIUS = 3\nNOISE_STRENGTH = 10\n"), nullptr);
    EXPECT_EQ(ctx->filter_set, nullptr);
    const Frame in = random_frame(2);
    EXPECT_EQ(process(in, 0), in);
}

TEST_F(Processor, TwoWordLineReadsAsZero) {
    // The line lacking '=' reads as 0 and switches filtering off, although filtering is on by
    // default.
    ASSERT_NE(create("DO_FILTERING 1\nNOISE_RADIUS = 3\nNOISE_STRENGTH = 10\n"), nullptr);
    EXPECT_EQ(ctx->filter_flags->do_filtering, 0);
    EXPECT_EQ(ctx->filter_set, nullptr);
}

struct FilterCase { const char* settings; bool bilateral; };
class FilterChoice : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterChoice, BuildsAndRunsTheChosenFilterOnLumaOnly) {
    ts::TempDir dir;
    ts::write_file(dir.file("VPConfig.ini"), GetParam().settings);
    vp_context* ctx = vp_create(kW, kH, 0, dir.file("VPConfig.ini").c_str());
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->filter_set, nullptr);
    const bool bilateral = GetParam().bilateral;
    // FILTER_TYPE 0 builds a bilateral filter, while 1 and 5 both build a guided one.
    EXPECT_EQ(ctx->filter_set->luma_bilateral != nullptr, bilateral);
    EXPECT_EQ(ctx->filter_set->luma_guided != nullptr, !bilateral);
    if (bilateral) {
        // The window radius 1.5 * 3 = 4.5 truncates to 4.
        EXPECT_EQ(ctx->filter_set->luma_bilateral->window_radius, 4);  // 1.5 x 3
        // NOISE_STRENGTH 12.9 arrives as 12; the guided eps below is that 12 squared, 144.
        EXPECT_EQ(ctx->filter_set->luma_bilateral->range_sigma, 12.0f);
    } else {
        EXPECT_EQ(ctx->filter_set->luma_guided->eps, 144.0f);
    }
    const Frame in = random_frame(3);
    Frame out(in.size());
    ASSERT_EQ(vp_process(in.data(), out.data(), ctx, kW, kH, 0), 0);
    Frame want(kLuma);
    if (bilateral) {
        bilateral_filter_apply(in.data(), want.data(), ctx->filter_set->luma_bilateral);
    } else {
        guided_filter_apply(in.data(), want.data(), ctx->filter_set->luma_guided);
    }
    // The luma must equal the chosen filter applied directly to the same input.
    EXPECT_EQ(Frame(out.begin(), out.begin() + kLuma), want);
    // The filter must have changed the luma, so the match above is not a plain copy.
    EXPECT_NE(want, Frame(in.begin(), in.begin() + kLuma));
    EXPECT_EQ(Frame(out.begin() + kLuma, out.end()), Frame(in.begin() + kLuma, in.end()));
    vp_free(&ctx);
    // vp_free clears the caller's pointer.
    EXPECT_EQ(ctx, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Types, FilterChoice,
    ::testing::Values(FilterCase{"FILTER_TYPE = 0\nNOISE_RADIUS = 3\nNOISE_STRENGTH = 12.9\n", true},
                      FilterCase{"FILTER_TYPE = 1\nNOISE_RADIUS = 3\nNOISE_STRENGTH = 12.9\n", false},
                      FilterCase{"FILTER_TYPE = 5\nNOISE_RADIUS = 3\nNOISE_STRENGTH = 12\n", false}));

TEST_F(Processor, FrameFormatSwitchesTheProcessorOff) {
    // The unsupported frame format 7 reads back as 0.
    ASSERT_NE(create("FRAME_FORMAT = 7\n"), nullptr);
    EXPECT_EQ(ctx->frame_format, 0);
    // Format 2 builds a filter set without a luma guided filter, and vp_process then returns the
    // frame unchanged despite the brightness setting.
    ASSERT_NE(create("FRAME_FORMAT = 2\nDO_BRIGHT_EN = 1\nBRIGHT_RANGE = 40\nNOISE_RADIUS = 2\n"), nullptr);
    EXPECT_EQ(ctx->frame_format, 2);
    ASSERT_NE(ctx->filter_set, nullptr);
    EXPECT_EQ(ctx->filter_set->luma_guided, nullptr);
    const Frame in = random_frame(4);
    EXPECT_EQ(process(in, 0), in);
    // Without the frame-format test the stages still run; with no filter the
    // luma is copied before the tone table applies.
    Frame out(in.size());
    ASSERT_EQ(vp_process_unchecked(in.data(), out.data(), ctx), 0);
    // Brightness 40 raises every luma sample by 40, capped at 255.
    for (size_t i = 0; i < kLuma; ++i) ASSERT_EQ(out[i], std::min(in[i] + 40, 255));
}

TEST_F(Processor, FrameOfAnotherSizeIsRefusedWithItsNumber) {
    ASSERT_NE(create("DO_FILTERING = 0\n"), nullptr);
    const Frame in = random_frame(5);
    Frame out(in.size(), 0xAA);
    EXPECT_EQ(vp_process(in.data(), out.data(), ctx, kW, kH, 0), 0);
    // A frame 2 columns narrower is refused with -1, yet its number 1 is still stored as
    // frame_number.
    EXPECT_EQ(vp_process(in.data(), out.data(), ctx, kW - 2, kH, 1), -1);
    EXPECT_EQ(ctx->frame_number, 1);
    EXPECT_EQ(vp_process(in.data(), out.data(), ctx, kW, kH + 2, 2), -1);
    // A null context is refused by both entry points.
    EXPECT_EQ(vp_process(in.data(), out.data(), nullptr, kW, kH, 3), -1);
    EXPECT_EQ(vp_process_unchecked(in.data(), out.data(), nullptr), -1);
}

struct ToneCase { const char* settings; std::vector<std::pair<int, int>> points; };
class ToneTable : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneTable, LumaThroughTheCurve) {
    ts::TempDir dir;
    ts::write_file(dir.file("VPConfig.ini"), std::string("DO_FILTERING = 0\n") + GetParam().settings);
    // A 16 by 16 frame has exactly 256 luma samples, filled with the ramp 0 to 255 so that
    // out[level] reads the curve at that level.
    vp_context* ctx = vp_create(16, 16, 0, dir.file("VPConfig.ini").c_str());
    ASSERT_NE(ctx, nullptr);
    Frame in(16 * 16 * 3 / 2, 128), out(in.size());
    for (int i = 0; i < 256; ++i) in[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(vp_process(in.data(), out.data(), ctx, 16, 16, 0), 0);
    for (auto [level, want] : GetParam().points) {
        EXPECT_EQ(out[level], want) << "level " << level;
        EXPECT_EQ(ctx->enhance_options->tone_table[level], want);
    }
    vp_free(&ctx);
}

// Brightness 10 adds 10 and caps at 255 from 245 upward. Contrast 50 scales the distance from 128
// by 1.5: 100 goes to 128 - 28 * 1.5 = 86 and 150 to 128 + 22 * 1.5 = 161. With both switches off,
// the table is the identity. The huge values clamp to 0 or 255 on either side of 128.
INSTANTIATE_TEST_SUITE_P(
    Curves, ToneTable,
    ::testing::Values(ToneCase{"DO_BRIGHT_EN = 1\nBRIGHT_RANGE = 10\n", {{0, 10}, {100, 110}, {245, 255}, {250, 255}}},
                      ToneCase{"DO_CONTRAST_EN = 1\nCONTRAST_RANGE = 50\n", {{0, 0}, {128, 128}, {255, 255}, {100, 86}, {150, 161}}},
                      ToneCase{"BRIGHT_RANGE = 10\nCONTRAST_RANGE = 50\n", {{0, 0}, {77, 77}, {255, 255}}},
                      ToneCase{"DO_BRIGHT_EN = 1\nBRIGHT_RANGE = -1e30\n", {{0, 0}, {255, 0}}},
                      ToneCase{"DO_CONTRAST_EN = 1\nCONTRAST_RANGE = 3e38\n", {{0, 0}, {127, 0}, {128, 128}, {129, 255}}}));

struct PairCase { const char* settings; int u, v, want_u, want_v; };
class ChromaPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(ChromaPairs, TransformAndNudge) {
    const auto c = GetParam();
    ts::TempDir dir;
    ts::write_file(dir.file("VPConfig.ini"), std::string("DO_FILTERING = 0\n") + c.settings);
    vp_context* ctx = vp_create(kW, kH, 0, dir.file("VPConfig.ini").c_str());
    ASSERT_NE(ctx, nullptr);
    Frame in(kLuma * 3 / 2, 128), out(in.size());  // luma 128 is a fixed point of every tone curve
    // The whole U plane holds u and the whole V plane holds v.
    std::memset(in.data() + kLuma, c.u, kQuarter);
    std::memset(in.data() + kLuma + kQuarter, c.v, kQuarter);
    ASSERT_EQ(vp_process(in.data(), out.data(), ctx, kW, kH, 0), 0);
    EXPECT_EQ(out[kLuma], c.want_u);
    EXPECT_EQ(out[kLuma + kQuarter], c.want_v);
    EXPECT_EQ(out[0], 128);
    vp_free(&ctx);
}

// Saturation -100 sends each pair to (128, 128). With contrast 100, (138, 100), offsets (+10, -28)
// from 128, becomes (+20, -56), giving (148, 72). A 180-degree hue turn negates the offsets to
// give (118, 156).
INSTANTIATE_TEST_SUITE_P(
    Pairs, ChromaPairs,
    ::testing::Values(PairCase{"DO_SATURATION_EN = 1\nSATURATION_RANGE = 0\n", 115, 130, 113, 132},
                      PairCase{"DO_SATURATION_EN = 1\nSATURATION_RANGE = 0\n", 100, 130, 100, 130},
                      PairCase{"DO_SATURATION_EN = 1\nSATURATION_RANGE = -100\n", 30, 220, 128, 128},
                      PairCase{"DO_SATURATION_EN = 1\nSATURATION_RANGE = -100\n", 255, 0, 128, 128},
                      // Switches off: the chroma is copied, nudge-range pairs included.
                      PairCase{"SATURATION_RANGE = 0\n", 115, 130, 115, 130},
                      // A quarter turn: U' = v + 128, V' = -u + 128.
                      PairCase{"DO_HUE_EN = 1\nHUE_RANGE = 90\n", 138, 148, 148, 118},
                      PairCase{"DO_CONTRAST_EN = 1\nCONTRAST_RANGE = 100\n", 138, 100, 148, 72},
                      // Contrast on: the hue angle still applies when its switch is on.
                      PairCase{"DO_CONTRAST_EN = 1\nCONTRAST_RANGE = 0\nDO_HUE_EN = 1\nHUE_RANGE = 180\n", 138, 100, 118, 156},
                      // Contrast on, hue switch off: no rotation.
                      PairCase{"DO_CONTRAST_EN = 1\nCONTRAST_RANGE = 0\nHUE_RANGE = 180\n", 138, 100, 138, 100},
                      // Gains beyond any sample: clamped, never an undefined conversion.
                      PairCase{"DO_SATURATION_EN = 1\nSATURATION_RANGE = 3e38\nDO_CONTRAST_EN = 1\nCONTRAST_RANGE = 3e38\n", 129, 127, 255, 0},
                      PairCase{"DO_SATURATION_EN = 1\nSATURATION_RANGE = 3e38\nDO_CONTRAST_EN = 1\nCONTRAST_RANGE = 3e38\n", 128, 128, 0, 0}));

// A plane of two levels: the stretch pushes them apart, so a rebuilt map is
// easy to tell from the tone table (here the identity).
Frame two_level_frame(uint8_t a, uint8_t b) {
    Frame f(kLuma * 3 / 2, 128);
    // Every third sample, starting at index 0, takes b and the rest take a, so out[0] shows b and
    // out[1] shows a.
    for (size_t i = 0; i < kLuma; ++i) f[i] = (i % 3) ? a : b;
    return f;
}

TEST_F(Processor, StretchIsRebuiltOnMultiplesOfThirty) {
    ASSERT_NE(create("DO_FILTERING = 0\nDO_DYNAMICHIST_EN = 1\n"), nullptr);
    const Frame first = two_level_frame(100, 140), second = two_level_frame(60, 200);
    const Frame out0 = process(first, 0);
    EXPECT_NE(out0[0], 140);  // stretched
    // Frame 0's stretch map is saved to check the frames that reuse it.
    const std::vector<int32_t> map0(ctx->enhance_options->luma_map, ctx->enhance_options->luma_map + 256);
    // Frames 1 to 29 reuse frame 0's map, even for other content.
    for (int frame : {1, 29}) {
        const Frame out = process(second, frame);
        // Each output sample must be frame 0's map applied to the second frame's level.
        for (size_t i = 0; i < kLuma; ++i) ASSERT_EQ(out[i], map0[second[i]]) << "frame " << frame;
    }
    // Frame 30 rebuilds from its own luma, as frame 60 and frame -30 do.
    const Frame out30 = process(second, 30);
    ASSERT_NE(create("DO_FILTERING = 0\nDO_DYNAMICHIST_EN = 1\n"), nullptr);
    // A fresh context at frame 0 fed the second frame must match frame 30, so frame 30's map
    // depends only on its own luma.
    EXPECT_EQ(process(second, 0), out30);
    // Frame 60 rebuilds from the first frame and reproduces frame 0's output, and frame -30 also
    // counts as a multiple of thirty.
    EXPECT_EQ(process(first, 60), out0);
    EXPECT_EQ(process(second, -30), out30);
}

TEST_F(Processor, StreamStartingAtOneUsesTheToneTableUntilThirty) {
    // Starting at frame 1, no stretch map exists before frame 30, so only the tone table applies.
    ASSERT_NE(create("DO_FILTERING = 0\nDO_DYNAMICHIST_EN = 1\nDO_BRIGHT_EN = 1\nBRIGHT_RANGE = 5\n", kW, kH, 1), nullptr);
    const Frame in = two_level_frame(100, 140);
    for (int frame : {1, 2, 29}) {
        const Frame out = process(in, frame);
        // Levels 140 and 100 come out raised by the brightness of 5.
        EXPECT_EQ(out[0], 145) << frame;
        EXPECT_EQ(out[1], 105) << frame;
    }
    // From frame 30 on: the stretch, then the tone curve on top of it.
    const Frame out = process(in, 30);
    int32_t stretch_only[256];
    // A separate options object runs vp_dynamic_histogram on the same luma, giving the stretch map
    // without the tone curve.
    vp_enhance_options* plain = vp_enhance_options_create(nullptr, 0, 0, 1, 1, 16, 235, 0.01f);
    vp_dynamic_histogram(in.data(), plain, kW, kH);
    std::memcpy(stretch_only, plain->luma_map, sizeof stretch_only);
    vp_enhance_options_free(&plain);
    EXPECT_EQ(out[0], std::min(stretch_only[140] + 5, 255));
    EXPECT_EQ(out[1], std::min(stretch_only[100] + 5, 255));
}

TEST(FilterStage, MissingOrMismatchedFiltersCopy) {
    const Frame in = random_frame(6);
    Frame out(in.size(), 0);
    vp_filter_flags flags{1, 1, 1};
    // With no filter set, the whole frame is copied.
    vp_filter_frame(in.data(), out.data(), &flags, nullptr, kW, kH);
    EXPECT_EQ(out, in);
    // Built for 16 by 12, half the frame's size, with a chroma guided filter.
    vp_filter_set* set = vp_filter_set_create(kW / 2, kH / 2, &flags, 2, 5, 0);  // for another size
    ASSERT_NE(set, nullptr);
    ASSERT_NE(set->chroma_guided, nullptr);
    std::fill(out.begin(), out.end(), 0);
    // The size mismatch makes the whole frame a copy, chroma included.
    vp_filter_frame(in.data(), out.data(), &flags, set, kW, kH);
    EXPECT_EQ(out, in);
    flags.filter_type = 3;  // no luma filter of that type
    // Filter type 3 builds no luma filter but still builds one for chroma.
    vp_filter_set* right = vp_filter_set_create(kW, kH, &flags, 2, 5, 0);
    EXPECT_EQ(right->luma_guided, nullptr);
    EXPECT_EQ(right->luma_bilateral, nullptr);
    std::fill(out.begin(), out.end(), 0);
    vp_filter_frame(in.data(), out.data(), &flags, right, kW, kH);
    // The luma is copied while the chroma is filtered.
    EXPECT_EQ(Frame(out.begin(), out.begin() + kLuma), Frame(in.begin(), in.begin() + kLuma));
    EXPECT_NE(Frame(out.begin() + kLuma, out.end()), Frame(in.begin() + kLuma, in.end()));  // chroma filtered
    vp_filter_set_free(&set);
    vp_filter_set_free(&right);
    // Freeing clears the pointer.
    EXPECT_EQ(set, nullptr);
}

}  // namespace
