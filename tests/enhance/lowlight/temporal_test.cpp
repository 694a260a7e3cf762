// The enhancer's temporal filter: first frames, blending weights, the shift
// and motion limits, the block grid operations, and its effect on noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "enhance/lowlight/block_mask.h"
#include "enhance/lowlight/delight_context.h"
#include "enhance/lowlight/temporal_filter.h"
#include "tests/enhance/lowlight/scene.h"
#include "tests/support/test_support.h"

namespace {

using namespace enhance;
using enhance_test::make_context;
using enhance_test::add_noise;
using enhance_test::textured_frame;
namespace ts = testing_support;

// Every small-variant case in this file uses 640 x 480 frames and every large-variant case uses
// 1024 x 512.
constexpr auto kSmall = FrameSizeVariant::kSmall;
constexpr auto kLarge = FrameSizeVariant::kLarge;

TEST(TemporalFilter, FirstFrameIsStoredUnchanged) {
    // Frame index 1 has no previous frame to blend with, so the filter is expected only to copy
    // the input into ctx->previous.
    auto ctx = make_context(640, 480);
    auto frame = textured_frame(640, 480, 0, 0);
    const auto input = frame;
    delight_temporal_filter(*ctx, frame.data(), 1, kSmall);
    EXPECT_EQ(frame, input);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), ctx->previous.begin()));
}

// MovingSquare reuses this struct for its parameters.
struct StaticCase { int w, h; FrameSizeVariant variant; };
class StaticScene : public ::testing::TestWithParam<StaticCase> {};

// Without moving blocks every block is blended: 3:5 (small, with the
// top-left chroma sample of each block) or 1:1 (large, all chroma).
TEST_P(StaticScene, BlendsEveryBlock) {
    const auto c = GetParam();
    auto ctx = make_context(c.w, c.h);
    auto first = textured_frame(c.w, c.h, 0, 0);
    delight_temporal_filter(*ctx, first.data(), 1, c.variant);
    auto second = first;
    // The second frame is the first plus mild noise, so every block stays close to its past and
    // the whole frame is eligible for blending.
    add_noise(second, 2.0f, 7);
    const auto input = second;
    delight_temporal_filter(*ctx, second.data(), 2, c.variant);
    const size_t luma = static_cast<size_t>(c.w) * c.h;
    const size_t cw = c.w / 2;
    for (size_t i = 0; i < input.size(); ++i) {
        int want;
        if (c.variant == kLarge) {
            // Large variant: every byte, chroma included, is the truncated mean; for example input
            // 101 and previous 98 give 199 >> 1 = 99.
            want = (input[i] + first[i]) >> 1;
        } else if (i < luma) {
            // Small variant luma weights the current frame 3 and the previous 5, then truncates;
            // for example input 100 and previous 108 give (300 + 540) >> 3 = 105.
            want = (3 * input[i] + 5 * first[i]) >> 3;
        } else {
            // Here i - luma runs over U and then V, and the modulo by luma / 4 maps both planes
            // onto the same chroma coordinates; cw is the chroma row width.
            const size_t j = (i - luma) % (luma / 4);
            // A chroma sample is top-left when its row and column are both even; for example with
            // cw = 320, j = 321 is row 1, column 1, so it passes through unchanged.
            const bool top_left = (j / cw) % 2 == 0 && (j % cw) % 2 == 0;
            want = top_left ? (3 * input[i] + 5 * first[i]) >> 3 : input[i];
        }
        ASSERT_EQ(second[i], want) << "byte " << i;
    }
    // Previous holds the blended output rather than the raw input, so each later frame blends
    // against the filtered history. TemporalAverage below instead keeps the raw input.
    EXPECT_TRUE(std::equal(second.begin(), second.end(), ctx->previous.begin()));
}

INSTANTIATE_TEST_SUITE_P(Variants, StaticScene,
                         ::testing::Values(StaticCase{640, 480, kSmall}, StaticCase{1024, 512, kLarge}));

// dx and dy shift the second frame's texture, and blends records whether that shift is expected to
// fall within the filter's limit.
struct ShiftCase { int w, h; FrameSizeVariant variant; int dx, dy; bool blends; };
class ShiftLimit : public ::testing::TestWithParam<ShiftCase> {};

// The previous frame's pixel (x + dx, y + dy) matches the frame's (x, y).
TEST_P(ShiftLimit, BlendsOnlyShortShifts) {
    const auto c = GetParam();
    auto ctx = make_context(c.w, c.h);
    auto first = textured_frame(c.w, c.h, 0, 0);
    delight_temporal_filter(*ctx, first.data(), 1, c.variant);
    auto second = textured_frame(c.w, c.h, c.dx, c.dy);
    const size_t luma = static_cast<size_t>(c.w) * c.h;
    add_noise(second, 2.0f, 3, luma);
    const auto input = second;
    delight_temporal_filter(*ctx, second.data(), 2, c.variant);
    // A shift outside the limit leaves every byte as it came in, while an accepted shift changes
    // at least one byte.
    EXPECT_EQ(second != input, c.blends);
    if (c.blends) {
        // A pixel inside the overlap is blended with its shifted partner.
        const int x = 100, y = 100;
        // For example, for small with dx = 6 and dy = 4, the pixel (100, 100) is blended with the
        // previous frame's (106, 104).
        const int cur = input[y * c.w + x], prev = first[(y + c.dy) * c.w + x + c.dx];
        const int want = c.variant == kLarge ? (cur + prev) >> 1 : (3 * cur + 5 * prev) >> 3;
        EXPECT_EQ(second[y * c.w + x], want);
    }
}

// These cases pin the edges: small blends dx 6 but not 7 at dy 4, large blends dx 15 but not 16 at
// dy 10, and the negative shifts listed here also blend.
INSTANTIATE_TEST_SUITE_P(
    Limits, ShiftLimit,
    ::testing::Values(ShiftCase{640, 480, kSmall, 6, 4, true}, ShiftCase{640, 480, kSmall, 7, 4, false},
                      ShiftCase{640, 480, kSmall, -3, -7, true}, ShiftCase{1024, 512, kLarge, 15, 10, true},
                      ShiftCase{1024, 512, kLarge, 16, 10, false}, ShiftCase{1024, 512, kLarge, -20, 5, true}));

// dx = 3, dy = -2: blocks from (0, 2), left of width - 3, whole blocks only.
TEST(TemporalFilter, OverlapOfAShiftedFrame) {
    const int w = 640, h = 480, dx = 3, dy = -2;
    auto ctx = make_context(w, h);
    auto first = textured_frame(w, h, 0, 0);
    delight_temporal_filter(*ctx, first.data(), 1, kSmall);
    auto second = textured_frame(w, h, dx, dy);
    add_noise(second, 2.0f, 5, static_cast<size_t>(w) * h);
    const auto input = second;
    delight_temporal_filter(*ctx, second.data(), 2, kSmall);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // With dy = -2 the previous row y - 2 must exist, so blocks start at row 2 and step by
            // 4. The last whole block covers rows 474..477, so y < 478. With dx = 3, x + 3 must
            // stay below 640, and the last whole 4-wide block covers 632..635, so x < 636.
            const bool inside = y >= 2 && y < 478 && x < 636;
            const int cur = input[y * w + x];
            // Only luma is checked; pixels outside the overlap come out exactly as they went in.
            const int want = inside ? (3 * cur + 5 * first[(y + dy) * w + x + dx]) >> 3 : cur;
            ASSERT_EQ(second[y * w + x], want) << x << "," << y;
        }
    }
}

// Moving blocks placed where the motion search does not sample (the top and
// bottom margins), so the global match stays trusted.
class MovingShare : public ::testing::TestWithParam<int> {};

TEST_P(MovingShare, TooManyMovingBlocksPassTheFrame) {
    // mw = 640 / 4 blocks per row. With 480 / 4 = 120 block rows there are 19200 blocks, and one
    // fifth of that is 3840. That count still blends the frame, and one block more makes the whole
    // frame pass unchanged.
    const int w = 640, h = 480, mw = 160;
    const int extra = GetParam();
    auto ctx = make_context(w, h);
    auto first = textured_frame(w, h, 0, 0, 20, 100);
    delight_temporal_filter(*ctx, first.data(), 1, kSmall);
    auto second = first;
    add_noise(second, 1.0f, 9, static_cast<size_t>(w) * h);
    const int moving = (mw * 120) / 5 + extra;  // 3840 (+1)
    for (int b = 0; b < moving; ++b) {
        // The first 20 block rows fill pixel rows 0..79; later blocks continue from block row 100.
        // For example, b = 3200 gives b / mw = 20, which maps to block row 100, pixel rows
        // 400..403.
        const int row = b / mw < 20 ? b / mw : 100 + (b / mw - 20);
        const int col = b % mw;
        for (int y = 4 * row; y < 4 * row + 4; ++y)
            for (int x = 4 * col; x < 4 * col + 4; ++x) second[y * w + x] = 250;
    }
    const auto input = second;
    delight_temporal_filter(*ctx, second.data(), 2, kSmall);
    // Pixel (320, 240) lies in block row 60, away from every painted block, so it shows whether
    // the frame as a whole was blended.
    const size_t middle = 240 * w + 320;
    if (extra == 0) {
        EXPECT_EQ(second[middle], (3 * input[middle] + 5 * first[middle]) >> 3);
    } else {
        EXPECT_EQ(second, input);
    }
}

INSTANTIATE_TEST_SUITE_P(Threshold, MovingShare, ::testing::Values(0, 1));

std::vector<int32_t> grid_with(int w, int h, std::initializer_list<std::pair<int, int>> cells) {
    // A w x h grid of zeros in which only the listed (x, y) cells are set to 1.
    std::vector<int32_t> m(w * h, 0);
    for (auto [x, y] : cells) m[y * w + x] = 1;
    return m;
}

TEST(BlockMask, RegionsOfNineteenAreCleared) {
    const int w = 30, h = 10;
    MaskScratch scratch;
    for (int size : {19, 20}) {
        std::vector<int32_t> m(w * h, 0);
        for (int i = 0; i < size; ++i) m[2 * w + 3 + i] = 1;  // one row of `size` cells
        // The return value counts the regions that were kept. A row of 19 cells is below the
        // minimum of 20 and is cleared, while a row of 20 survives as one region.
        const int kept = mask_remove_small_regions(m.data(), w, h, 20, scratch);
        EXPECT_EQ(kept, size == 20 ? 1 : 0);
        EXPECT_EQ(std::count(m.begin(), m.end(), 1), size == 20 ? 20 : 0);
    }
}

TEST(BlockMask, CornerContactJoinsRegions) {
    const int w = 30, h = 30;
    MaskScratch scratch;
    std::vector<int32_t> m(w * h, 0);
    for (int i = 0; i < 10; ++i) m[5 * w + 2 + i] = 1;        // cells (2..11, 5)
    for (int i = 0; i < 10; ++i) m[(6 + i) * w + 12] = 1;     // (12, 6..15): touches at a corner
    // The two runs meet only diagonally, at (11, 5) and (12, 6). Counting them as one region of 20
    // cells is what keeps them both.
    EXPECT_EQ(mask_remove_small_regions(m.data(), w, h, 20, scratch), 1);
    EXPECT_EQ(std::count(m.begin(), m.end(), 1), 20);
}

TEST(BlockMask, RingsAroundAnInteriorCell) {
    const int w = 15, h = 15;
    MaskScratch scratch;
    auto m = grid_with(w, h, {{7, 7}});
    mask_distance_rings(m.data(), w, h, scratch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // d is the Chebyshev distance from the set cell. The cell keeps 1 and rings 1..4 get d
            // + 1, so (10, 5) has d = 3 and becomes 4; cells beyond 4 stay 0.
            const int d = std::max(std::abs(x - 7), std::abs(y - 7));
            const int want = d == 0 ? 1 : d <= 4 ? d + 1 : 0;
            ASSERT_EQ(m[y * w + x], want) << x << "," << y;
        }
}

TEST(BlockMask, EdgeCellsMakeNoRingsOfTheirOwn) {
    const int w = 12, h = 9;
    MaskScratch scratch;
    // Each of these cells lies on the grid border, at column 0, column w - 1, row 0 or row h - 1.
    auto m = grid_with(w, h, {{0, 4}, {11, 0}, {5, 8}});
    const auto before = m;
    mask_distance_rings(m.data(), w, h, scratch);
    EXPECT_EQ(m, before);
}

TEST(BlockMask, ClearSparse) {
    const int w = 8, h = 8;
    auto m = grid_with(w, h, {{3, 3}, {4, 4}, {0, 0}});
    mask_clear_sparse(m.data(), w, h, 3, 2);
    // (3,3) sees 2 cells and stays; (4,4) then sees (3,3) and itself and stays;
    // (0,0) lies on the edge and is not visited.
    EXPECT_EQ(m[3 * w + 3], 1);
    EXPECT_EQ(m[4 * w + 4], 1);
    EXPECT_EQ(m[0], 1);
    // Raising the last argument to 3 clears both interior cells, because each 3 x 3 window around
    // them holds only two set cells.
    mask_clear_sparse(m.data(), w, h, 3, 3);
    EXPECT_EQ(m[3 * w + 3], 0);
    EXPECT_EQ(m[4 * w + 4], 0);
}

TEST(TemporalAverage, PreviousHoldsTheLastInput) {
    auto ctx = make_context(64, 32);
    auto a = textured_frame(64, 32, 0, 0);
    auto b = textured_frame(64, 32, 5, 0);
    const auto a_in = a, b_in = b;
    temporal_average_previous(*ctx, a.data(), 1);
    EXPECT_EQ(a, a_in);
    temporal_average_previous(*ctx, b.data(), 2);
    // From the second frame on, each byte is the truncated mean of the current and previous raw
    // inputs.
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], (b_in[i] + a_in[i]) >> 1);
    // Unlike delight_temporal_filter, previous stores the unaveraged input.
    EXPECT_TRUE(std::equal(b_in.begin(), b_in.end(), ctx->previous.begin()));
}

TEST(TemporalFamily, RingOfThreeAveragesTheLastInputs) {
    auto ctx = make_context(16, 8);
    // One 4:2:0 frame takes w * h * 3 / 2 = 192 bytes.
    const size_t n = 16 * 8 * 3 / 2;
    std::vector<uint8_t> f[4];
    for (int i = 0; i < 4; ++i) f[i].assign(n, static_cast<uint8_t>(10 + 30 * i));
    std::vector<uint8_t> out = f[0];
    temporal_average_ring3(*ctx, out.data(), 1);
    EXPECT_EQ(out, f[0]);
    out = f[1];
    temporal_average_ring3(*ctx, out.data(), 2);
    EXPECT_EQ(out, f[1]);
    out = f[2];
    temporal_average_ring3(*ctx, out.data(), 3);
    // The first two frames pass through. From the third on, each byte is the integer mean of the
    // last three inputs: (10 + 40 + 70) / 3 = 40, then (40 + 70 + 100) / 3 = 70.
    EXPECT_EQ(out[0], (10 + 40 + 70) / 3);
    out = f[3];
    temporal_average_ring3(*ctx, out.data(), 4);
    EXPECT_EQ(out[5], (40 + 70 + 100) / 3);
}

TEST(TemporalFamily, BlockBlendsOfStillFrames) {
    const int w = 64, h = 48;
    const size_t luma = static_cast<size_t>(w) * h;
    // quarter marks filters that weight the current frame 1 and the previous 3, instead of an even
    // split.
    struct Filter { const char* name; void (*run)(delight_context&, uint8_t*, int); bool quarter; };
    const Filter filters[] = {{"static 4x4", temporal_blend_static_4x4, false},
                              {"sad 4x4", temporal_blend_sad_4x4, true},
                              {"sad 2x2", temporal_blend_sad_2x2, true}};
    for (const auto& f : filters) {
        auto ctx = make_context(w, h);
        std::vector<uint8_t> first(luma * 3 / 2, 100), second(luma * 3 / 2, 104);
        f.run(*ctx, first.data(), 1);
        f.run(*ctx, second.data(), 2);
        // Static 4x4 gives (100 + 104) / 2 = 102, and the quarter filters give (104 + 3 x 100) >>
        // 2 = 101.
        EXPECT_EQ(second[0], f.quarter ? (104 + 300) >> 2 : 102) << f.name;
        // A block far from its past is left alone.
        std::vector<uint8_t> third(luma * 3 / 2, 200);
        f.run(*ctx, third.data(), 3);
        EXPECT_EQ(third[0], 200) << f.name;
    }
}

TEST(TemporalFamily, ShiftedThreeByThree) {
    const int w = 640, h = 480;
    auto ctx = make_context(w, h);
    auto first = textured_frame(w, h, 0, 0);
    temporal_blend_shifted_3x3(*ctx, first.data(), 1);
    auto second = textured_frame(w, h, 2, 1);
    add_noise(second, 1.0f, 4, static_cast<size_t>(w) * h);
    const auto input = second;
    temporal_blend_shifted_3x3(*ctx, second.data(), 2);
    const int x = 99, y = 99;  // a block origin (multiples of 3 from 0)
    // With the shift (2, 1), the partner of (99, 99) is the previous frame's (101, 100), and this
    // filter blends the two 1:1.
    EXPECT_EQ(second[y * w + x], (input[y * w + x] + first[(y + 1) * w + x + 2]) >> 1);
}

// Static scene plus Gaussian noise: the recursive blend lowers the noise.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t n) {
    double se = 0;
    // The difference is computed in int after promotion, so a negative difference does not wrap
    // before it is squared.
    for (size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return 10 * std::log10(255.0 * 255.0 / (se / n));
}

struct NoiseCase { int w, h; FrameSizeVariant variant; double low, high; };
class NoiseReduction : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseReduction, RaisesPsnrOverFortyFrames) {
    const auto c = GetParam();
    auto ctx = make_context(c.w, c.h);
    const auto clean = textured_frame(c.w, c.h, 0, 0, 40, 150);
    const size_t luma = static_cast<size_t>(c.w) * c.h;
    double before = 0, after = 0;
    std::vector<uint8_t> frame;
    for (int n = 1; n <= 40; ++n) {
        frame = clean;
        // Each of the 40 frames is the same clean frame with fresh noise, seeded 100 + n; before
        // and after keep only the last frame's values.
        add_noise(frame, 6.0f, 100 + n);
        before = psnr(frame, clean, luma);
        delight_temporal_filter(*ctx, frame.data(), n, c.variant);
        after = psnr(frame, clean, luma);
    }
    // The gain is bounded on both sides per variant: 3.8 to 5.2 dB for large and 4.8 to 6.5 dB for
    // small.
    const double gain = after - before;
    std::printf("PSNR %.2f dB -> %.2f dB (gain %.2f dB)\n", before, after, gain);
    EXPECT_GT(gain, c.low);
    EXPECT_LT(gain, c.high);
    // Once, ffmpeg's own PSNR of the last frame agrees with ours.
    if (!ts::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    ts::TempDir dir;
    ts::write_file(dir.file("clean.yuv"), clean);
    ts::write_file(dir.file("out.yuv"), frame);
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    // ffmpeg's psnr filter reads both raw yuv420p files and writes its summary to stderr. Both
    // measures cover the luma plane.
    const auto r = ts::run({"ffmpeg", "-hide_banner", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
                            "-i", dir.file("out.yuv"), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
                            "-i", dir.file("clean.yuv"), "-lavfi", "psnr", "-f", "null", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.err.find(" y:");
    ASSERT_NE(at, std::string::npos) << r.err;
    // std::stod reads the number after " y:" and stops at the first character that cannot continue
    // it.
    EXPECT_NEAR(std::stod(r.err.substr(at + 3)), after, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Variants, NoiseReduction,
                         ::testing::Values(NoiseCase{1024, 512, kLarge, 3.8, 5.2},
                                           NoiseCase{640, 480, kSmall, 4.8, 6.5}));

// A square whose content changes every frame stays exactly as it came in.
class MovingSquare : public ::testing::TestWithParam<StaticCase> {};

TEST_P(MovingSquare, InsideIsNotTouched) {
    const auto c = GetParam();
    auto ctx = make_context(c.w, c.h);
    const auto clean = textured_frame(c.w, c.h, 0, 0, 40, 150);
    for (int n = 1; n <= 6; ++n) {
        auto frame = clean;
        add_noise(frame, 3.0f, 50 + n);
        // The square moves 12 pixels right and 8 down each frame, and its content flips between
        // bright and dark, so no block inside it matches its past.
        const int x0 = 100 + 12 * n, y0 = 80 + 8 * n, side = 48;
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x)
                frame[y * c.w + x] = static_cast<uint8_t>((n % 2 ? 220 : 30) + ((x * 7 + y * 3) % 17));
        const auto input = frame;
        delight_temporal_filter(*ctx, frame.data(), n, c.variant);
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x) ASSERT_EQ(frame[y * c.w + x], input[y * c.w + x]) << n;
        if (n > 1) {
            size_t changed = 0;
            // The first 40 rows lie above the square, whose top is at row 88 or lower, so they
            // hold background only; more than half of those bytes must change.
            for (size_t i = 0; i < 40 * static_cast<size_t>(c.w); ++i) changed += frame[i] != input[i];
            EXPECT_GT(changed, 20u * c.w) << "the background blends";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, MovingSquare,
                         ::testing::Values(StaticCase{640, 480, kSmall}, StaticCase{1024, 512, kLarge}));

}  // namespace
