// Every optimised kernel of the enhancer against its scalar reference, on
// random content and sizes that leave remainders.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "enhance/common/motion_search.h"
#include "enhance/common/plane_resize.h"
#include "enhance/lowlight/block_mask.h"
#include "enhance/lowlight/chroma_gain.h"
#include "enhance/lowlight/delight_context.h"
#include "enhance/lowlight/local_tone.h"
#include "enhance/lowlight/temporal_filter.h"
#include "tests/enhance/lowlight/scene.h"

namespace {

using namespace enhance;
using enhance_test::make_context;

// The output is fixed for a given seed, and lo and hi are both inclusive.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(d(rng));
    return v;
}

// A smooth scene with texture and noise, shifted by (sx, sy).
std::vector<uint8_t> scene(int w, int h, int sx, int sy, uint32_t noise_seed) {
    std::mt19937 rng(noise_seed);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = static_cast<float>(x + sx), v = static_cast<float>(y + sy);
            const float value = 90 + 50 * std::sin(u * 0.05f) * std::cos(v * 0.07f) +
                                20 * std::sin((u + 2 * v) * 0.31f) + noise(rng);
            f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
        }
    // Chroma bytes cycle through 117..139 with a period of 23, staying near the neutral 128.
    for (size_t i = static_cast<size_t>(w) * h; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(128 + (i * 7) % 23 - 11);
    return f;
}

struct Size { int w, h; };

class ToneKernel : public ::testing::TestWithParam<Size> {};

// enhance_local_tone runs the dispatched path and leaves its tables, downscaled plane and box
// means in ws. The scalar and AVX2 passes are then rerun from those same buffers, so all three
// must agree byte for byte.
TEST_P(ToneKernel, FastMatchesScalar) {
    const auto [w, h] = GetParam();
    ToneWorkspace ws;
    ASSERT_TRUE(ws.prepare(w, h));
    // Luma is limited to 0..120 so that the frame is dark.
    const auto src = random_bytes(static_cast<size_t>(w) * h, 3, 0, 120);
    // Tables from the frame itself, then the per-pixel pass both ways.
    std::vector<uint8_t> out_fast = src;
    int mode = 0;
    // The tone tables depend on the process-wide smoothing state, so that state is reset before
    // each size.
    tone_smoothing_reset_for_tests();
    enhance_local_tone(src.data(), out_fast.data(), &mode, w, w, h, 0.6f, 0.05f, 0, ws);
    // ws.scale picks which downscaled plane holds the tone input: 4, 8, or otherwise 16.
    const uint8_t* small = ws.scale == 4 ? ws.quarter.data() : ws.scale == 8 ? ws.eighth.data() : ws.sixteenth.data();
    const size_t plane = static_cast<size_t>(ws.small_width) * ws.small_height;
    // The box means hold two planes back to back, each small_width x small_height bytes.
    const uint8_t* planes[3] = {small, ws.box_means.data(), ws.box_means.data() + plane};
    std::vector<uint8_t> out_scalar = src;
    apply_tone_tables_scalar(ws.upsample.data(), planes, ws.small_width, ws.small_height,
                             src.data(), out_scalar.data(), w, h, ws.tables, ws.rows.data());
    EXPECT_EQ(out_fast, out_scalar);
    std::vector<uint8_t> out_avx2 = src;
    apply_tone_tables_avx2(ws.upsample.data(), planes, ws.small_width, ws.small_height,
                           src.data(), out_avx2.data(), w, h, ws.tables, ws.rows.data());
    EXPECT_EQ(out_avx2, out_scalar);
    for (size_t i = 0; i < src.size(); ++i) ASSERT_LE(std::abs(out_fast[i] - src[i]), 25);
}

// Sizes range from 64 x 48 to more than three million pixels, and include an 8200-wide frame for
// very long rows.
INSTANTIATE_TEST_SUITE_P(Sizes, ToneKernel,
                         ::testing::Values(Size{64, 48}, Size{142, 86}, Size{1002, 600},
                                           Size{1202, 700}, Size{2050, 1470},
                                           Size{8200, 400}));

class ChromaKernel : public ::testing::TestWithParam<Size> {};

// All three entry points get the same old frame and identical copies of the new frame; the
// dispatched one must match both the scalar and the AVX2 result.
TEST_P(ChromaKernel, FastMatchesScalar) {
    const auto [w, h] = GetParam();
    auto ctx = make_context(w, h);
    ASSERT_TRUE(ctx);
    const size_t n = static_cast<size_t>(w) * h * 3 / 2;
    const auto old_frame = random_bytes(n, 9);
    auto fast = random_bytes(n, 10);
    auto scalar = fast;
    auto avx2 = fast;
    chroma_gain_apply(*ctx, old_frame.data(), fast.data());
    chroma_gain_apply_avx2(*ctx, old_frame.data(), avx2.data());
    chroma_gain_apply_scalar(*ctx, old_frame.data(), scalar.data());
    EXPECT_EQ(fast, scalar);
    EXPECT_EQ(avx2, scalar);
}

// Every pair of old and new block means once: 2x2 luma blocks of level o
// (unenhanced) and n (enhanced) on a 512 x 512 frame.
TEST(ChromaKernel, EveryGainTableEntry) {
    const int w = 512, h = 512;
    auto ctx = make_context(w, h);
    const size_t luma = static_cast<size_t>(w) * h;
    std::vector<uint8_t> old_frame(luma * 3 / 2), fast(luma * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Old luma is x / 2 and new luma is y / 2, so each 2 x 2 block holds one pair of
            // levels. The 256 x 256 blocks cover every pair from 0 to 255 exactly once.
            old_frame[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x / 2);
            fast[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(y / 2);
        }
    // The cast keeps i x 13 modulo 256, so the chroma takes every byte value.
    for (size_t i = luma; i < old_frame.size(); ++i) old_frame[i] = static_cast<uint8_t>(i * 13);
    auto avx2 = fast, scalar = fast;
    chroma_gain_apply(*ctx, old_frame.data(), fast.data());
    chroma_gain_apply_avx2(*ctx, old_frame.data(), avx2.data());
    chroma_gain_apply_scalar(*ctx, old_frame.data(), scalar.data());
    EXPECT_EQ(fast, scalar);
    EXPECT_EQ(avx2, scalar);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChromaKernel,
                         ::testing::Values(Size{8, 8}, Size{38, 22}, Size{322, 130}));

TEST(MotionSad, FastMatchesScalar) {
    const int w = 700, h = 300;
    const auto cur = random_bytes(static_cast<size_t>(w) * h, 1);
    const auto ref = random_bytes(static_cast<size_t>(w) * h, 2);
    const int mx = 80, my = 40, ww = w - 2 * mx, wh = h - 2 * my;
    // Here ww = 540 and wh = 220, so skip = 160 + 6300 + 540 % 64 = 6488. The grid holds 22 rows
    // of 8 groups of 16 bytes, 2816 bytes in all.
    const size_t skip = 2 * mx + 9 * static_cast<size_t>(w) + ww % 64;
    std::vector<uint8_t> grid(static_cast<size_t>(wh / 10) * (ww / 64) * 16);
    motion_sample_grid(cur.data() + my * w + mx, ww, wh, skip, wh / 10, grid.data());
    // Offsets run from minus to plus the full margins, so the reference window touches each edge
    // of the 700 x 300 plane: dy = -40 starts at row 0, and dx = 80 ends at the last column.
    for (int dy : {-my, -3, 0, 7, my}) {
        for (int dx : {-mx, -1, 0, 5, mx}) {
            const uint8_t* r = ref.data() + (my + dy) * w + mx + dx;
            const uint32_t reference = motion_sample_sad_scalar(grid.data(), r, ww, wh, skip);
            EXPECT_EQ(motion_sample_sad(grid.data(), r, ww, wh, skip), reference);
            EXPECT_EQ(motion_sample_sad_sse2(grid.data(), r, ww, wh, skip), reference);
        }
    }
}

// sx and sy are the per-frame shift of the scene, and variant is passed to both filters rather
// than derived from the size.
struct TemporalCase { Size size; int sx, sy; FrameSizeVariant variant; };

class TemporalKernel : public ::testing::TestWithParam<TemporalCase> {};

TEST_P(TemporalKernel, FastMatchesScalar) {
    const auto c = GetParam();
    auto fast = make_context(c.size.w, c.size.h);
    auto scalar = make_context(c.size.w, c.size.h);
    ASSERT_TRUE(fast && scalar);
    for (int n = 1; n <= 3; ++n) {
        // Frame n is shifted by n times the case's step and gets its own noise seed.
        auto frame = scene(c.size.w, c.size.h, c.sx * n, c.sy * n, n);
        // A moving patch so rings appear.
        for (int y = 40 + 4 * n; y < 90 + 4 * n; ++y)
            for (int x = 60 + 6 * n; x < 130 + 6 * n; ++x)
                frame[static_cast<size_t>(y) * c.size.w + x] = static_cast<uint8_t>((n % 2) ? 230 : 20);
        auto other = frame;
        // Both contexts see the same sequence, so their stored state stays equal. ASSERT stops at
        // the first mismatch because later frames depend on earlier ones.
        delight_temporal_filter(*fast, frame.data(), n, c.variant);
        delight_temporal_filter_scalar(*scalar, other.data(), n, c.variant);
        ASSERT_EQ(frame, other) << "frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shifts, TemporalKernel,
    ::testing::Values(TemporalCase{{640, 480}, 0, 0, FrameSizeVariant::kSmall},
                      TemporalCase{{640, 480}, 3, -2, FrameSizeVariant::kSmall},
                      TemporalCase{{642, 362}, -1, 1, FrameSizeVariant::kSmall},
                      TemporalCase{{1024, 512}, 5, 4, FrameSizeVariant::kLarge},
                      TemporalCase{{1026, 514}, -3, -1, FrameSizeVariant::kLarge}));

// Sizes include widths and heights below 8. Masks set about one cell in 31 for wide sizes and one
// in 4 for narrow ones, and seed 1 uses an all-zero mask. One scratch is reused across seeds, so
// the fast path must not depend on what an earlier call left in it.
TEST(DistanceRings, FastMatchesRepeatedDilation) {
    for (const Size size : {Size{37, 23}, Size{3, 5}, Size{4, 4}, Size{5, 3}, Size{64, 9}}) {
        const int w = size.w, h = size.h;
        MaskScratch scratch;
        scratch.prepare(w, h);
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            std::mt19937 rng(seed);
            std::vector<int32_t> mask(w * h);
            for (auto& m : mask) m = rng() % (w > 8 ? 31 : 4) == 0 ? 1 : 0;
            if (seed == 1) mask.assign(w * h, 0);
            auto reference = mask;
            mask_distance_rings(mask.data(), w, h, scratch);
            mask_distance_rings_scalar(reference.data(), w, h);
            ASSERT_EQ(mask, reference) << w << "x" << h << " seed " << seed;
        }
    }
}

TEST(PlaneResize, HalvingShortcutMatchesGenericPath) {
    const int w = 358, h = 202;
    const auto src = random_bytes(static_cast<size_t>(w) * h, 4);
    PlaneResizer r;
    r.prepare(w, h, w / 2, h / 2);
    // 358 x 202 halves to 179 x 101, both odd, so the shortcut is exercised with an odd output
    // size.
    ASSERT_TRUE(r.is_halving());
    std::vector<uint8_t> a(w / 2 * h / 2), b(a.size());
    r.run(src.data(), a.data());
    r.run_generic(src.data(), b.data());
    EXPECT_EQ(a, b);
}

}  // namespace
