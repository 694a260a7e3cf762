// The tone-mapping variants: their scales, statistics, mode switches and
// output limits, and the retinex mapper's fixed target.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "enhance/lowlight/tone_tables.h"
#include "enhance/plane_utils.h"
#include "enhance/tone_mapping.h"
#include "tests/enhance/reference_script.h"

namespace {

using namespace enhance;
using enhance_test::textured_plane;

constexpr float kWeights[3] = {0.5f, 0.3f, 0.2f};

TEST(LocalToneSmall16, WorksFromASixteenthPlane) {
    const int w = 1920, h = 960;
    const auto src = textured_plane(w, h, 1, 10, 120);
    std::vector<uint8_t> dst(src.size());
    ToneVariantWorkspace ws;
    int mode = 0;
    tone_smoothing_reset_for_tests();
    enhance_local_tone_small16(src.data(), dst.data(), &mode, kWeights, w, w, 0.6f, 0.05f, h, ws);
    EXPECT_EQ(ws.scale, 16);
    EXPECT_EQ(ws.small_width, 120);
    EXPECT_EQ(ws.small_height, 60);
    // The dark plane is brightened, and the statistics were stored with a
    // bright share of 0.
    EXPECT_GT(plane_mean(dst.data(), w, w, h), plane_mean(src.data(), w, w, h) + 2);
    EXPECT_EQ(tone_smoothing_state().tone_bright_smoothed, 0.0f);
    EXPECT_GE(tone_smoothing_state().tone_mean_smoothed, 10.0f);
}

// A surround weight of 0 makes its whole table 0, also at the levels whose
// target is 0 (a log of minus infinity times 0).
TEST(LocalToneSmall16, ZeroWeightGivesAZeroTable) {
    const int w = 640, h = 320;
    const auto src = textured_plane(w, h, 2, 16, 120);  // black-offset branch: low targets are 0
    std::vector<uint8_t> dst(src.size());
    ToneVariantWorkspace ws;
    const float weights[3] = {0.6f, 0.4f, 0.0f};
    int mode = 0;
    tone_smoothing_reset_for_tests();
    enhance_local_tone_small16(src.data(), dst.data(), &mode, weights, w, w, 0.6f, 0.05f, h, ws);
    EXPECT_EQ(ws.tables.in_curve[0], 0);      // level 0's target is 0
    EXPECT_EQ(ws.tables.surround[0][0], -500);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(ws.tables.surround[2][i], 0) << i;
}

// Scale by pixel count as the low-light enhancer: at most 600,000 pixels 1/4,
// up to 2,999,999 1/8, from 3,000,000 1/16.
TEST(LocalToneUnclamped, ScaleByPixelCount) {
    struct Case { int w, h, scale; };
    for (const Case c : {Case{1000, 600, 4}, Case{26087, 23, 8}, Case{2000, 1500, 16}}) {
        const auto src = textured_plane(c.w, c.h, 2, 20, 200);
        std::vector<uint8_t> dst(src.size());
        ToneVariantWorkspace ws;
        int mode = 0;
        enhance_local_tone_unclamped(src.data(), dst.data(), &mode, c.w, c.w, c.h, 0.6f, 0.05f, ws);
        EXPECT_EQ(ws.scale, c.scale) << c.w << "x" << c.h;
    }
}

// small16 clears the mode word when the small plane's lowest populated level
// is 11 or less; the unclamped variant never does.
TEST(LocalToneVariants, ModeSwitch) {
    const int w = 320, h = 160;
    // The small plane has 200 samples: levels must be few for one of them
    // to hold more than 20.
    const auto dark = textured_plane(w, h, 3, 0, 20);
    const auto bright = textured_plane(w, h, 3, 100, 120);
    std::vector<uint8_t> dst(dark.size());
    struct Case { const std::vector<uint8_t>* plane; bool small16; int want; };
    const Case cases[] = {{&dark, true, 0}, {&bright, true, 1}, {&dark, false, 1}, {&bright, false, 1}};
    for (const auto& c : cases) {
        int mode = 1;
        if (c.small16) {
            enhance_local_tone_small16(c.plane->data(), dst.data(), &mode, kWeights, w, w, 0.6f, 0.05f, h);
        } else {
            enhance_local_tone_unclamped(c.plane->data(), dst.data(), &mode, w, w, h, 0.6f, 0.05f);
        }
        EXPECT_EQ(mode, c.want) << (c.small16 ? "small16 " : "unclamped ") << (c.plane == &dark ? "dark" : "bright");
    }
}

TEST(LocalToneVariants, PlanesTooSmallForTheirScaleAreCopied) {
    const int w = 31, h = 40;
    const auto src = textured_plane(w, h, 4);
    std::vector<uint8_t> dst(src.size(), 0);
    int mode = 0;
    enhance_local_tone_small16(src.data(), dst.data(), &mode, kWeights, w, w, 0.6f, 0.05f, h);
    EXPECT_EQ(dst, src);
    std::fill(dst.begin(), dst.end(), 0);
    enhance_local_tone_unclamped(src.data(), dst.data(), &mode, 7, 7, 7, 0.6f, 0.05f);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 7, dst.begin()));
}

// The row-range passes write only rows first..end-1; the limited one stays
// within 25 of the destination's value on entry and otherwise equals the
// unlimited one.
TEST(ApplyToneRows, RowRangeAndLimit) {
    const int w = 64, h = 48, sw = 16, sh = 12;
    const auto src = textured_plane(w, h, 5, 0, 60);
    const auto small = textured_plane(sw, sh, 6, 0, 60);
    const auto box2 = textured_plane(sw, sh, 7, 0, 60);
    const auto box4 = textured_plane(sw, sh, 8, 0, 60);
    int interpolated = 0;
    const auto table = upsample_table_build(sw, sh, w, h, 1, &interpolated);
    ToneTables t{};
    tone_smoothing_reset_for_tests();
    build_tone_tables({0, 4, {0.4f, 0.3f, 0.3f}, 0.0f, 0.6f, 0.05f, 30}, t);
    std::vector<int32_t> scratch(6 * w);
    auto run = [&](bool limited, std::vector<uint8_t>& dst) {
        (limited ? apply_tone_rows_limited : apply_tone_rows)(
            10, 30, w, w, sh, sw, table.data(), interpolated, dst.data(), src.data(), small.data(),
            box2.data(), box4.data(), t.in_curve, t.surround[0], t.surround[1], t.surround[2], t.inverse,
            scratch.data());
    };
    std::vector<uint8_t> free_out(src.size(), 7), limited_out = src;
    run(false, free_out);
    run(true, limited_out);
    int moved = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (y < 10 || y >= 30) {
                ASSERT_EQ(free_out[i], 7);
                ASSERT_EQ(limited_out[i], src[i]);
                continue;
            }
            ASSERT_EQ(limited_out[i], std::clamp<int>(free_out[i], src[i] - 25, src[i] + 25));
            moved += free_out[i] - src[i] > 25;
        }
    }
    EXPECT_GT(moved, 0) << "the limit was never reached";
}

TEST(FloatToneMap, ModeSwitchAndSmallPlanes) {
    const int w = 64, h = 48;
    std::vector<uint8_t> boxes(3 * w * h), dst(w * h);
    struct Case { int lo, hi, want; };
    for (const Case c : {Case{0, 30, 0}, Case{40, 200, 1}}) {
        const auto src = textured_plane(w, h, 9, c.lo, c.hi);
        int mode = 1;
        float_tone_map(src.data(), dst.data(), boxes.data(), &mode, 0.4f, 0.3f, 0.3f, 2, 4, 8, w, w, h);
        EXPECT_EQ(mode, c.want) << c.lo;
    }
    const std::vector<uint8_t> line = {1, 2, 3, 4, 5};
    std::vector<uint8_t> out(5, 0);
    int mode = 0;
    float_tone_map(line.data(), out.data(), boxes.data(), &mode, 0.4f, 0.3f, 0.3f, 2, 4, 8, 5, 5, 1);
    EXPECT_EQ(out, line);
}

// Y (Y/s)^0.3 (245/s)^g with Y = s = 245 is 245 whatever the weight.
TEST(SimpleRetinex, KeepsLevel245) {
    for (int size : {3, 5, 8, 15}) {
        for (int w : {7, 64, 201}) {
            const int h = 33;
            std::vector<uint8_t> src(w * h, 245), dst(w * h, 0);
            simple_retinex(src.data(), dst.data(), size, w, w, h);
            ASSERT_EQ(dst, src) << "size " << size << " width " << w;
        }
    }
}

}  // namespace
