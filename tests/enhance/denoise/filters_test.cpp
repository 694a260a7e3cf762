// The residual and patch filters: patch means, coring by local deviation,
// patch-weighted smoothing, region filters, and the noise profile with its
// level clamp.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "enhance/denoise.h"
#include "enhance/denoise/engine/denoise_context.h"
#include "enhance/denoise/filters/noise_profile.h"
#include "enhance/denoise/filters/patch_filters.h"
#include "enhance/denoise/filters/residual_coring.h"

namespace {

using namespace enhance;

TEST(PatchMean, ConstantNeighbourhoodsAndOutliers) {
    for (int b : {4, 5}) {
        for (int v : {0, 7, 300}) {
            std::vector<int16_t> p(15 * 15, static_cast<int16_t>(v));
            EXPECT_EQ(patch_mean_residual(&p[7 * 15 + 7], 15, b), v) << "b " << b << " v " << v;
        }
    }
    // Samples whose patches differ by more than 8 are left out: with a column
    // of 40 two to the right of the centre, the offsets dx = 1 and 2 have it
    // in their patches (distance 90) and drop out, so the 40s at dx = 2 never
    // enter the mean.
    std::vector<int16_t> p(15 * 15, 10);
    for (int y = 0; y < 15; ++y) p[y * 15 + 9] = 40;
    EXPECT_EQ(patch_mean_residual(&p[7 * 15 + 7], 15, 5), 10);
    // Negative values round towards zero: (16 * -5 * 25 + 8) / 400 = -4.98 -> -4.
    std::vector<int16_t> n(15 * 15, -5);
    EXPECT_EQ(patch_mean_residual(&n[7 * 15 + 7], 15, 5), -4);
}

TEST(PatchFilterResidual, NoExclusionIsTheNineSampleMean) {
    constexpr int w = 12, h = 10;
    std::mt19937 rng(3);
    std::vector<int16_t> r(w * h);
    for (auto& s : r) s = static_cast<int16_t>(static_cast<int>(rng() % 31) - 15);
    const auto old = r;
    patch_filter_residual(r.data(), w, h, w, 0, 0, 0, 0, 1000);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (y < 2 || y > h - 3 || x < 2 || x > w - 3) {
                EXPECT_EQ(r[y * w + x], old[y * w + x]);
                continue;
            }
            int s9 = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) s9 += old[(y + dy) * w + x + dx];
            }
            EXPECT_EQ(r[y * w + x], (16 * s9 + 72) / 144) << x << "," << y;
        }
    }
    auto same = old;
    patch_filter_residual(same.data(), w, h, w, 0, 0, 0, 0, 0);
    EXPECT_EQ(same, old) << "strength 0";
    // Strength -1 excludes neighbours beyond distance 9: an isolated spike
    // keeps its value (all eight neighbours differ by 9 x 50 in patch).
    std::vector<int16_t> spike(w * h, 0);
    spike[5 * w + 5] = 50;
    patch_filter_residual(spike.data(), w, h, w, 0, 0, 0, 0, -1);
    EXPECT_EQ(spike[5 * w + 5], 50);
}

TEST(PatchFilter, IdenticalPatchesAndNonPositiveStrengths) {
    constexpr int w = 10, h = 9;
    std::vector<uint8_t> flat(w * h, 123);
    patch_filter(flat.data(), w, h, w, 0, 0, 0, 0, 3);
    EXPECT_EQ(flat, std::vector<uint8_t>(w * h, 123));
    std::mt19937 rng(4);
    std::vector<uint8_t> noisy(w * h);
    for (auto& b : noisy) b = static_cast<uint8_t>(rng());
    auto copy = noisy;
    patch_filter(copy.data(), w, h, w, 0, 0, 0, 0, 0);
    EXPECT_EQ(copy, noisy);
    patch_filter(copy.data(), w, h, w, 0, 0, 0, 0, -1);
    EXPECT_EQ(copy, noisy) << "a negative strength is refused";
    patch_filter(copy.data(), w, h, w, 0, 0, 0, 0, 4);
    EXPECT_NE(copy, noisy);
}

TEST(PatchFilterRegion, RegionBoundsAndPlanes) {
    constexpr int w = 64, h = 48;
    // Small wiggles around 100: patches close enough to weigh each other.
    std::mt19937 rng(8);
    std::vector<uint8_t> frame(w * h * 3 / 2);
    for (auto& b : frame) b = static_cast<uint8_t>(100 + rng() % 5);
    const auto before = frame;
    patch_filter_region_planes(frame.data(), frame.data() + w * h, frame.data() + w * h * 5 / 4, 16, 16, 16, w, h);
    // Luma region: columns 12 .. 31 (16 + 2 * 16 < 64) and rows 12 .. 47 (16 +
    // 2 * 16 reaches the height, so the region runs to the last row); samples
    // two inside it change: columns 14 .. 29, rows 14 .. 45.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (y < 14 || y > 45 || x < 14 || x > 29) {
                ASSERT_EQ(frame[y * w + x], before[y * w + x]) << x << "," << y;
            }
        }
    }
    EXPECT_NE(frame[20 * w + 20], before[20 * w + 20]);
    // Chroma (32 x 24, origin 8, size 8): columns 4 .. 15, changing 6 .. 13.
    const uint8_t* u = frame.data() + w * h;
    EXPECT_EQ(u[5 * 32 + 9], before[w * h + 5 * 32 + 9]);
    EXPECT_NE(std::vector<uint8_t>(u + 6 * 32, u + 14 * 32), std::vector<uint8_t>(before.begin() + w * h + 6 * 32, before.begin() + w * h + 14 * 32));

    // Regions at and past the plane's edges stay inside it.
    for (auto [y0, x0, size] : {std::array{0, 0, 16}, std::array{40, 56, 16}, std::array{47, 63, 40},
                                std::array{100, 100, 8}, std::array{-20, -20, 8}, std::array{10, 10, -4}}) {
        patch_filter_region(frame.data(), y0, x0, size, w, h);
    }

    const denoise_params p{0, 64, 176, {0, 0, 0}};
    denoise_context* ctx = denoise_create(&p);
    std::vector<uint8_t> big(64 * 176 * 3 / 2, 50);
    // A small V bump inside the region: patch distance 20 to each neighbour,
    // weight 144 / 29 = 4, (16 * 60 + 8 * 4 * 50) / 48 = 53.
    big[64 * 176 * 5 / 4 + 10 * 32 + 10] = 60;
    patch_filter_region_frame(ctx, big.data(), 0, 0, 16, 16, 16);
    EXPECT_EQ(big[64 * 176 * 5 / 4 + 10 * 32 + 10], 53);
    denoise_free(ctx);
}

struct CoreCase {
    const char* name;
    int mode, enable;
    int residual;
    bool flat;   // flat plane (deviation 0) or textured (deviation above 3)
    int want;
};

class Coring : public ::testing::TestWithParam<CoreCase> {};

TEST_P(Coring, ResidualAtTheCentre) {
    const auto c = GetParam();
    constexpr int w = 16, h = 16;
    std::vector<uint8_t> plane(w * h, 100);
    if (!c.flat) {
        for (int i = 0; i < w * h; ++i) plane[i] = static_cast<uint8_t>((i * 37) % 200);
    }
    std::vector<int16_t> r(w * h, static_cast<int16_t>(c.residual));
    std::vector<uint16_t> variance(w * h, 0);
    std::vector<uint8_t> mean(w * h, 0);
    const std::string name = c.name;
    if (name.rfind("variance", 0) == 0) {
        residual_core_variance(plane.data(), r.data(), w, h, 0, mean.data(), variance.data(), c.mode, c.enable);
    } else if (name.rfind("halve", 0) == 0) {
        residual_halve_flat(plane.data(), r.data(), w, h, 0, 0, variance.data());
    } else if (name.rfind("flat", 0) == 0) {
        residual_core_flat(plane.data(), r.data(), w, h, 0, mean.data(), variance.data(), 0, c.enable);
    } else {
        for (auto& v : variance) v = c.flat ? 4 : 100;
        residual_core_precomputed(r.data(), h, w, 0, 0, 0, variance.data());
    }
    EXPECT_EQ(r[8 * w + 8], c.want);
    if (name.rfind("precomputed", 0) != 0) {
        EXPECT_EQ(r[2 * w + 8], c.residual) << "margin of 5 kept";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Coring,
    ::testing::Values(CoreCase{"variance mode 0", 0, 1, 4, true, 0}, CoreCase{"variance mode 1 large", 1, 1, 5, true, 5},
                      CoreCase{"variance mode 2", 2, 1, -4, true, 0}, CoreCase{"variance textured", 0, 1, 3, false, 3},
                      CoreCase{"variance mode 3 does nothing", 3, 1, 2, true, 2},
                      CoreCase{"variance disabled", 0, 0, 2, true, 2}, CoreCase{"halve minus three", 0, 1, -3, true, -1},
                      CoreCase{"halve three", 0, 1, 3, true, 1}, CoreCase{"halve four kept", 0, 1, 4, true, 4},
                      CoreCase{"halve textured", 0, 1, 3, false, 3}, CoreCase{"flat zeroes", 0, 1, -4, true, 0},
                      CoreCase{"flat disabled", 0, 0, -4, true, -4},
                      CoreCase{"precomputed six", 0, 1, 6, true, 0}, CoreCase{"precomputed seven", 0, 1, 7, true, 7},
                      CoreCase{"precomputed textured", 0, 1, 6, false, 6}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& ch : name) if (ch == ' ') ch = '_';
        return name;
    });

TEST(NoiseProfile, EqualPlanesAndClampedLevels) {
    constexpr int w = 20, h = 12;
    // s equal to o (a flat plane, so that the neighbours' differences are 0
    // too): every level and every profile entry is 0.
    std::vector<uint8_t> s(w * h, 77);
    std::vector<uint64_t> squared(65536), roots(6401);
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) squared[a * 256 + b] = static_cast<uint64_t>((a - b) * (a - b));
    }
    for (int k = 0; k <= 6400; ++k) roots[k] = static_cast<uint64_t>(std::sqrt(k) + 0.5);
    std::vector<int16_t> residual(w * h, 99);
    std::vector<uint8_t> level(w * h, 99);
    float profile[256];
    noise_profile_by_level(s.data(), s.data(), residual.data(), level.data(), w, w, h, squared.data(), roots.data(), profile);
    EXPECT_TRUE(std::all_of(residual.begin(), residual.end(), [](int16_t r) { return r == 0; }));
    EXPECT_TRUE(std::all_of(level.begin(), level.end(), [](uint8_t l) { return l == 0; }));
    EXPECT_TRUE(std::all_of(profile, profile + 256, [](float p) { return p == 0.0f; }));

    // A root table whose low bytes exceed 80 (here 200): every level is held
    // at 80, the profile's root mean square is 80 where s has samples.
    std::vector<uint64_t> big(6401, 0x1C8);
    std::vector<uint8_t> o(w * h, 7), flat(w * h, 30);
    noise_profile_by_level(o.data(), flat.data(), residual.data(), level.data(), w, w, h, squared.data(), big.data(), profile);
    EXPECT_TRUE(std::all_of(level.begin(), level.end(), [](uint8_t l) { return l == 80; }));
    EXPECT_FLOAT_EQ(profile[30], 80.0f);
    EXPECT_FLOAT_EQ(profile[31], 0.0f);
    EXPECT_EQ(residual[0], 7 - 30);
    EXPECT_FLOAT_EQ(profile[0], profile[1]);

    // Levels from squared differences: o = s + 3 everywhere gives e = 9 and
    // level 3; the last column and row copy their neighbours' levels.
    std::vector<uint8_t> shifted(w * h);
    for (int i = 0; i < w * h; ++i) shifted[i] = static_cast<uint8_t>(flat[i] + 3);
    noise_profile_by_level(shifted.data(), flat.data(), residual.data(), level.data(), w, w, h, squared.data(), roots.data(), profile);
    EXPECT_TRUE(std::all_of(level.begin(), level.end(), [](uint8_t l) { return l == 3; }));
    EXPECT_FLOAT_EQ(profile[30], 3.0f);

    // Planes under 2 x 2 give a zero profile and write nothing.
    std::fill_n(profile, 256, 5.0f);
    noise_profile_by_level(o.data(), flat.data(), residual.data(), level.data(), 1, 1, 5, squared.data(), roots.data(), profile);
    EXPECT_EQ(profile[30], 0.0f);
}

}  // namespace
