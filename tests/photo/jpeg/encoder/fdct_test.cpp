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

// Samples for a trial: random, black and white noise, flat extremes, a
// narrow range, and the sign pattern of one basis function (the largest
// values the passes can reach).
void fill_trial(std::vector<uint8_t>& picture, int stride, int trial, std::mt19937& rng) {
    const int kind = trial % 7;
    const int u = static_cast<int>(rng() % 8), v = static_cast<int>(rng() % 8);
    for (size_t i = 0; i < picture.size(); ++i) {
        const int x = static_cast<int>(i % static_cast<size_t>(stride)) % 8, y = static_cast<int>(i / stride) % 8;
        const double basis = std::cos((2 * y + 1) * u * M_PI / 16) * std::cos((2 * x + 1) * v * M_PI / 16);
        picture[i] = kind == 0   ? static_cast<uint8_t>(rng())
                     : kind == 1 ? static_cast<uint8_t>((rng() & 1) * 255)
                     : kind == 2 ? 255
                     : kind == 3 ? 0
                     : kind == 4 ? static_cast<uint8_t>(100 + rng() % 40)
                                 : (basis >= 0) == (kind == 5) ? 255 : 0;
    }
}

JpegFdctMultipliers random_multipliers(int trial, std::mt19937& rng) {
    uint16_t q[64];
    for (uint16_t& v : q)
        v = static_cast<uint16_t>(trial % 4 == 0 ? 1 : trial % 4 == 1 ? 1 + rng() % 3 : 1 + rng() % 255);
    JpegFdctMultipliers m;
    jpeg_fdct_prepare_multipliers(q, &m);
    return m;
}

TEST(Fdct, VectorKernelsMatchScalarOnRandomAndExtremeBlocks) {
    using jpeg_fdct::Simd;
    std::mt19937 rng(3);
    const int stride = 41;
    std::vector<uint8_t> picture(static_cast<size_t>(stride) * 12);
    const bool avx2 = jpeg_fdct::simd_level().available() == Simd::kAvx2;
    for (int trial = 0; trial < 6000; ++trial) {
        fill_trial(picture, stride, trial, rng);
        const JpegFdctMultipliers m0 = random_multipliers(trial, rng), m1 = random_multipliers(trial + 1, rng);
        const int step0 = 1 + trial % 4, step1 = 1 + (trial / 4) % 3;
        const uint8_t* first0 = picture.data() + trial % 3;
        const uint8_t* first1 = picture.data() + 2 * stride + trial % 5;
        for (bool rounding : {false, true}) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " rounding " << rounding);
            int16_t want0[64], want1[64], got0[64], got1[64];
            jpeg_fdct::fdct_scalar(want0, first0, step0, stride, &m0, rounding);
            jpeg_fdct::fdct_scalar(want1, first1, step1, stride, &m1, rounding);
            jpeg_fdct::fdct_sse2(got0, first0, stride, &m0, rounding);
            int16_t contiguous0[64];
            jpeg_fdct::fdct_scalar(contiguous0, first0, 1, stride, &m0, rounding);
            ASSERT_EQ(std::memcmp(contiguous0, got0, sizeof got0), 0) << "SSE2 kernel";
            if (avx2) {
                jpeg_fdct::fdct_avx2_pair(got0, first0, stride, &m0, got1, first1, stride, &m1, rounding);
                int16_t contiguous1[64];
                jpeg_fdct::fdct_scalar(contiguous1, first1, 1, stride, &m1, rounding);
                ASSERT_EQ(std::memcmp(contiguous0, got0, sizeof got0), 0) << "AVX2 kernel, first block";
                ASSERT_EQ(std::memcmp(contiguous1, got1, sizeof got1), 0) << "AVX2 kernel, second block";
            }
            // The stages of every level, with the pixel steps.
            for (Simd level : {Simd::kScalar, Simd::kSse2, Simd::kAvx2}) {
                if (static_cast<int>(level) > static_cast<int>(jpeg_fdct::simd_level().available())) continue;
                jpeg_fdct::simd_level().force(level);
                jpeg_fdct_stage(rounding ? 1 : 0)(got0, first0, step0, stride, &m0);
                ASSERT_EQ(std::memcmp(want0, got0, sizeof got0), 0)
                    << "single stage, level " << static_cast<int>(level);
                std::memset(got0, 0, sizeof got0);
                jpeg_fdct_pair_stage(rounding ? 1 : 0)(got0, first0, step0, stride, &m0, got1, first1, step1, stride,
                                                       &m1);
                ASSERT_EQ(std::memcmp(want0, got0, sizeof got0), 0) << "pair stage, level " << static_cast<int>(level);
                ASSERT_EQ(std::memcmp(want1, got1, sizeof got1), 0) << "pair stage, level " << static_cast<int>(level);
            }
            jpeg_fdct::simd_level().force(jpeg_fdct::simd_level().available());
        }
    }
    if (!avx2) GTEST_SKIP() << "no AVX2 on this processor: the SSE2 and scalar kernels were compared";
}

TEST(Fdct, RoundingTermsTellTheQuantiserOfOneApart) {
    // The vector quantisers take a rounding term of 16384 for q >= 2; a
    // forward scale of 32768 or 32769 would give q = 1 the same term.
    for (uint16_t scale : jpeg_fdct_scale) {
        EXPECT_NE(scale, 32768);
        EXPECT_NE(scale, 32769);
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
