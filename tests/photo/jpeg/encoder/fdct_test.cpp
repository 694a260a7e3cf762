// The forward transform: the AVX2 kernel against the scalar twin, the
// quantisers' rounding, the multiplier tables and the orientation of the
// output against a double-precision DCT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "photo/jpeg/fdct/fdct.h"
#include "photo/jpeg/fdct/fdct_kernels.h"

namespace {

JpegFdctMultipliers multipliers_for(uint16_t q_value) {
    uint16_t q[64];
    for (uint16_t& v : q) v = q_value;
    JpegFdctMultipliers m;
    jpeg_fdct_prepare_multipliers(q, &m);
    return m;
}

TEST(Fdct, VectorKernelMatchesScalarOnRandomAndExtremeBlocks) {
    if (jpeg_fdct::simd_available() != jpeg_fdct::Simd::kAvx2) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(3);
    std::vector<uint8_t> picture(40 * 12);
    for (int trial = 0; trial < 3000; ++trial) {
        const int kind = trial % 6;
        for (auto& s : picture) {
            s = kind == 0   ? static_cast<uint8_t>(rng())
                : kind == 1 ? static_cast<uint8_t>((rng() & 1) * 255)
                : kind == 2 ? 255
                : kind == 3 ? 0
                            : static_cast<uint8_t>(100 + rng() % 40);
        }
        uint16_t q[64];
        for (uint16_t& v : q) v = static_cast<uint16_t>(trial % 4 == 0 ? 1 : 1 + rng() % 255);
        JpegFdctMultipliers m;
        jpeg_fdct_prepare_multipliers(q, &m);
        const int step = 1 + trial % 4;
        const int stride = 40;
        for (bool rounding : {false, true}) {
            int16_t scalar[64], vector[64];
            jpeg_fdct::fdct_scalar(scalar, picture.data(), step, stride, &m, rounding);
            jpeg_fdct::force_simd(jpeg_fdct::Simd::kAvx2);
            jpeg_fdct_stage(rounding ? 1 : 0)(vector, picture.data(), step, stride, &m);
            ASSERT_EQ(std::memcmp(scalar, vector, sizeof scalar), 0) << "trial " << trial << " step " << step;
        }
    }
}

TEST(Fdct, TruncatingAndRoundingQuantisers) {
    // A flat block of 130 gives a row-pass DC of 64 x 2; with q = 10 the
    // multiplier is 409 and the product 52352 is 1.6 x 32768.
    const JpegFdctMultipliers m = multipliers_for(10);
    EXPECT_EQ(m.multiplier[0], 409);
    EXPECT_EQ(m.rounding[0], 16384);
    std::vector<uint8_t> flat(64, 130);
    int16_t coef[64];
    jpeg_fdct::fdct_scalar(coef, flat.data(), 1, 8, &m, false);
    EXPECT_EQ(coef[0], 1);
    jpeg_fdct::fdct_scalar(coef, flat.data(), 1, 8, &m, true);
    EXPECT_EQ(coef[0], 2);
    std::vector<uint8_t> dark(64, 126);
    jpeg_fdct::fdct_scalar(coef, dark.data(), 1, 8, &m, false);
    EXPECT_EQ(coef[0], -1);
    jpeg_fdct::fdct_scalar(coef, dark.data(), 1, 8, &m, true);
    EXPECT_EQ(coef[0], -2);

    // With q = 1 the rounding term is half the forward scale.
    const JpegFdctMultipliers one = multipliers_for(1);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(one.rounding[i], jpeg_fdct_scale[i] >> 1);
    EXPECT_EQ(jpeg_fdct_reciprocal[0], 32768);
    EXPECT_EQ(jpeg_fdct_reciprocal[3], 10923);
}

TEST(Fdct, CoefficientsApproximateTheTrueDctInNaturalOrder) {
    // q = 1: the quantised coefficient approximates the T.81 FDCT value.
    const JpegFdctMultipliers m = multipliers_for(1);
    std::mt19937 rng(11);
    for (int trial = 0; trial < 50; ++trial) {
        uint8_t block[64];
        const int u0 = trial % 8, v0 = (trial / 8) % 8;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const double s = 128 + 60 * std::cos((2 * x + 1) * u0 * M_PI / 16) *
                                           std::cos((2 * y + 1) * v0 * M_PI / 16) +
                                 static_cast<int>(rng() % 9) - 4;
                block[8 * y + x] = static_cast<uint8_t>(std::lround(std::clamp(s, 0.0, 255.0)));
            }
        }
        int16_t coef[64];
        jpeg_fdct::fdct_scalar(coef, block, 1, 8, &m, true);
        double expected[64], largest = 0;
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        sum += (block[8 * y + x] - 128.0) * std::cos((2 * x + 1) * u * M_PI / 16) *
                               std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                }
                const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                expected[8 * v + u] = 0.25 * cu * cv * sum;
                largest = std::max(largest, std::fabs(expected[8 * v + u]));
            }
        }
        // Row = vertical frequency v, column = horizontal frequency u. The
        // transform's constants are coarse (45/64 for 0.7071...), so the
        // error grows with the block's largest coefficient.
        for (int i = 0; i < 64; ++i) {
            EXPECT_NEAR(coef[i], expected[i], 2.0 + 0.04 * largest) << "trial " << trial << " index " << i;
        }
    }
}

}  // namespace
