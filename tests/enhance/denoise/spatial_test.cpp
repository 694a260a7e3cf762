// The spatial stage: band geometry, residual smoothing and border treatment,
// recombination, and what the stage leaves alone (chroma, other bands' rows,
// blocks that references were merged into).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "enhance/common/plane_resample2.h"
#include "enhance/denoise.h"
#include "enhance/denoise/engine/denoise_context.h"
#include "enhance/denoise/spatial/pyramid_recombine.h"
#include "enhance/denoise/spatial/residual_smooth.h"
#include "enhance/denoise/spatial/spatial_denoise.h"
#include "tests/enhance/denoise/denoise_frames.h"

namespace {

using namespace enhance;
using namespace denoise_test;

Context make(int w, int h, int32_t support) {
    Context ctx = make_context(w, h);
    std::fill(ctx->support.begin(), ctx->support.end(), support);
    return ctx;
}

TEST(Bands, Geometry) {
    struct Case { int height, index, core_start, core_end, start, end; };
    for (const Case c : {Case{1080, 0, 0, 270, 0, 292}, Case{1080, 1, 270, 540, 250, 562},
                         Case{1080, 2, 540, 810, 520, 832}, Case{1080, 3, 810, 1080, 790, 1080},
                         Case{176, 0, 0, 44, 0, 64}, Case{176, 1, 44, 88, 24, 108},
                         Case{176, 3, 132, 176, 112, 176}, Case{180, 0, 0, 45, 0, 68},
                         Case{180, 3, 135, 180, 115, 180}, Case{182, 2, 90, 135, 70, 158}}) {
        const SpatialBand b = spatial_band(c.index, c.height);
        EXPECT_EQ(b.core_start, c.core_start) << c.height << " band " << c.index;
        EXPECT_EQ(b.core_end, c.core_end) << c.height << " band " << c.index;
        EXPECT_EQ(b.start, c.start) << c.height << " band " << c.index;
        EXPECT_EQ(b.end, c.end) << c.height << " band " << c.index;
    }
    EXPECT_EQ(spatial_band_max_rows(1080), 312);
}

TEST(Residuals, BorderBlend) {
    struct Case { int v, u, want; };
    for (const Case c : {Case{10, 12, 11}, Case{10, 20, 2}, Case{-3, 20, -1}, Case{10, 15, 12},
                         Case{10, 16, 2}, Case{-7, -2, -5}, Case{-9, -20, -3}}) {
        EXPECT_EQ(residual_border_blend(c.v, c.u), c.want) << c.v << "," << c.u;
    }
}

// A level-0 residual of a band at rows [0, 64) of a 64 x 176 frame: interior
// blocks are those of block row 1..2 and block columns 1..2.
TEST(Residuals, ConstantBlocksKeepTheirValue) {
    for (int value : {9, -1}) {
        auto ctx = make(64, 176, 0);
        std::vector<int16_t> r(64 * 64, static_cast<int16_t>(value));
        residual_smooth(*ctx, r.data(), 64, 64, 0, 1, 0, 1, 0);
        EXPECT_TRUE(std::all_of(r.begin(), r.end(), [&](int16_t s) { return s == value; })) << value;
    }
}

// With support, interior blocks keep their residuals; without, they are
// smoothed; the border strips change in both cases; enable 0 does nothing.
TEST(Residuals, SupportDecidesTheSmoothing) {
    std::mt19937 rng(1);
    std::vector<int16_t> original(96 * 64);
    for (auto& s : original) s = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
    auto interior_same = [](const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
        for (int y = 16; y < 48; ++y) {
            for (int x = 16; x < 80; ++x) {
                if (a[y * 96 + x] != b[y * 96 + x]) return false;
            }
        }
        return true;
    };
    auto with_support = make(96, 176, 2);
    auto r = original;
    residual_smooth(*with_support, r.data(), 96, 64, 0, 1, 0, 1, 0);
    EXPECT_TRUE(interior_same(r, original));
    EXPECT_NE(r, original);

    auto without = make(96, 176, 0);
    r = original;
    residual_smooth(*without, r.data(), 96, 64, 0, 1, 0, 1, 0);
    EXPECT_FALSE(interior_same(r, original));
    // The running 3 x 3 mean: the block's first sample from the original
    // neighbourhood.
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += original[(16 + dy) * 96 + 16 + dx];
    }
    EXPECT_EQ(r[16 * 96 + 16], (sum * 455 + 228) >> 12);

    r = original;
    residual_smooth(*without, r.data(), 96, 64, 0, 0, 0, 1, 0);
    EXPECT_EQ(r, original);
}

// A whole frame: chroma is untouched byte for byte, a flat frame stays flat,
// and with full support only the samples near the frame's edges change (the
// border treatment reaches 32 samples in at half resolution, and the doubling
// spreads it by up to three more), with no seam between the bands.
TEST(SpatialDenoise, TouchesOnlyWhatItShould) {
    constexpr int w = 256, h = 240;
    const Canvas canvas(w, h, 6);
    Frame frame = with_noise(canvas.window(0, 0, w, h), 5.0, 1);
    const Frame before = frame;
    auto supported = make(w, h, 3);
    spatial_denoise(supported.get(), frame.data());
    const size_t luma = static_cast<size_t>(w) * h;
    EXPECT_TRUE(std::equal(frame.begin() + luma, frame.end(), before.begin() + luma));
    for (int y = 35; y < h - 35; ++y) {
        for (int x = 35; x < w - 35; ++x) {
            ASSERT_EQ(frame[y * w + x], before[y * w + x]) << x << "," << y;
        }
    }
    EXPECT_NE(frame, before);

    Frame flat(frame_bytes(w, h), 77);
    auto unsupported = make(w, h, 0);
    spatial_denoise(unsupported.get(), flat.data());
    EXPECT_EQ(flat, Frame(frame_bytes(w, h), 77));
}

// Rows only band 3 covers do not reach the cores of bands 0 and 1.
TEST(SpatialDenoise, BandsAreCutFromTheCopy) {
    constexpr int w = 128, h = 352;  // q = 88: band 3 rows [244, 352), band 1 ends at 196
    const Canvas canvas(w, h, 7);
    Frame a = with_noise(canvas.window(0, 0, w, h), 6.0, 2), b = a;
    for (int y = 250; y < h; ++y) {
        for (int x = 0; x < w; ++x) b[y * w + x] = static_cast<uint8_t>(255 - b[y * w + x]);
    }
    auto ctx = make(w, h, 0);
    spatial_denoise(ctx.get(), a.data());
    spatial_denoise(ctx.get(), b.data());
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 176 * w, b.begin()));
    EXPECT_FALSE(std::equal(a.begin() + 264 * w, a.begin() + 300 * w, b.begin() + 264 * w));
}

// Unsmoothed residuals rebuild the band's core exactly (method 1), and the
// four-level rebuild without resampling (method 2) just adds residuals.
TEST(Recombine, RebuildsUntouchedPyramids) {
    constexpr int w = 64, n = 84;
    const Canvas canvas(w, n, 11);
    const Frame band = canvas.window(0, 0, w, n);
    std::vector<uint8_t> half((w / 2) * (n / 2)), quarter((w / 4) * (n / 4)), up(w * n);
    std::vector<int16_t> r0(w * n), r1((w / 2) * (n / 2));
    plane_downsample_select(band.data(), w, w, n, half.data(), w / 2, w / 2, n / 2, 1);
    plane_upsample_select(half.data(), w / 2, w / 2, n / 2, up.data(), w, w, n, 1);
    residual_subtract(band.data(), up.data(), r0.data(), w, w, n);
    plane_downsample_select(half.data(), w / 2, w / 2, n / 2, quarter.data(), w / 4, w / 4, n / 4, 1);
    plane_upsample_select(quarter.data(), w / 4, w / 4, n / 4, up.data(), w / 2, w / 2, n / 2, 1);
    residual_subtract(half.data(), up.data(), r1.data(), w / 2, w / 2, n / 2);
    std::vector<uint8_t> out(w * n, 0);
    pyramid_recombine2(out.data(), r0.data(), r1.data(), quarter.data(), half.data(), w, n, w, 1, 20, 20);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool core = y >= 20 && y < n - 20;
            ASSERT_EQ(out[y * w + x], core ? band[y * w + x] : 0) << x << "," << y;
        }
    }

    std::vector<uint8_t> planes[4] = {std::vector<uint8_t>(4, 10), std::vector<uint8_t>(16, 10),
                                      std::vector<uint8_t>(64, 10), std::vector<uint8_t>(256, 10)};
    std::vector<int16_t> levels[4] = {std::vector<int16_t>(1024, 3), std::vector<int16_t>(256, 1),
                                      std::vector<int16_t>(64, 1), std::vector<int16_t>(16, 1)};
    std::vector<uint8_t> output(1024, 250);
    pyramid_recombine4(output.data(), levels[0].data(), levels[1].data(), levels[2].data(), levels[3].data(),
                       planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(), 32, 32, 32, 2);
    EXPECT_EQ(planes[1][0], 11);
    EXPECT_EQ(planes[3][255], 11);
    EXPECT_EQ(output[0], 253);
    EXPECT_EQ(output[1023], 253);
    // Clamping at 255.
    residual_add_clamp(output.data(), levels[0].data(), 0, 32, 32);
    EXPECT_EQ(output[5], 255);
}

}  // namespace
