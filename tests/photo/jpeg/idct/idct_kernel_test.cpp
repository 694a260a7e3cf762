// The vector kernels of the 8 x 8 stage against the scalar twin: identical
// samples and cleared blocks on random inputs of every magnitude (including
// corrupt-data magnitudes, where the product no longer fits 32 bits), odd
// strides, negative strides and the duplicate flag.
#include <gtest/gtest.h>

#include <ostream>

#include <random>
#include <vector>

#include "photo/jpeg/idct/idct.h"
#include "photo/jpeg/idct/idct_kernels.h"

namespace {

using jpeg_idct::Simd;

// Each case pairs the name printed in test names and messages with the Simd level that decides
// both the kernel called and whether the case is skipped.
struct KernelCase {
    const char* name;
    Simd level;
};

// gtest calls this to print the parameter, so failing cases show the name instead of raw bytes.
void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << c.name;
}

class KernelTwin : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelTwin, MatchesTheScalarTransform) {
    const KernelCase kc = GetParam();
    // The cast compares levels by enumerator order, so a case is skipped when its level lies above
    // what simd_available reports for this processor.
    if (static_cast<int>(kc.level) > static_cast<int>(jpeg_idct::simd_available()))
        GTEST_SKIP() << kc.name << " is not available on this processor";
    // A fixed seed makes any failing trial number reproducible.
    std::mt19937 rng(99);
    int fallbacks_seen = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Magnitudes from typical to the whole int16 range; quantisers up to 16 bits.
        const int magnitude = trial % 5 == 4 ? 32767 : (trial % 5 == 3 ? 2047 : 255);
        const int qmax = trial % 7 == 6 ? 65535 : (trial % 7 == 5 ? 255 : 40);
        uint16_t quant[64];
        int16_t coef[64];
        for (int i = 0; i < 64; ++i) {
            quant[i] = static_cast<uint16_t>(1 + rng() % qmax);
            // There are 2 * magnitude + 1 possible values, i.e. -magnitude..magnitude, so -32768
            // never appears.
            coef[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * magnitude + 1)) - magnitude);
            // About a third of the coefficients are forced to zero so blocks mix zeros and
            // nonzeros.
            if (rng() % 3 == 0) coef[i] = 0;
        }
        int32_t dequant[64], work[64];
        jpeg_idct_prepare_dequant(quant, 0, dequant);
        // Strides run from 8 to 16.
        const int stride_abs = 8 + static_cast<int>(rng() % 9);  // odd strides too
        const bool upside_down = trial % 4 == 1;
        const bool duplicate = trial % 6 == 2;
        // Example: stride_abs 11 with both flags gives -22; the duplicate flag needs a double
        // stride because each row is written again half a stride on.
        const int stride = (duplicate ? 2 : 1) * (upside_down ? -stride_abs : stride_abs);
        // Sixteen rows of 0x55 hold the duplicated layout, and comparing the whole vectors also
        // catches any byte written outside the block.
        std::vector<uint8_t> want(static_cast<size_t>(16 * stride_abs), 0x55), got = want;
        // With a negative stride the block starts at the last row and walks back toward row 0, so
        // every write stays inside the buffer.
        uint8_t* origin_want = want.data() + (upside_down ? 15 * stride_abs : 0);
        uint8_t* origin_got = got.data() + (upside_down ? 15 * stride_abs : 0);
        int16_t c_want[64], c_got[64];
        std::copy(coef, coef + 64, c_want);
        std::copy(coef, coef + 64, c_got);
        // The scalar twin takes a pixel step, fixed here at 1; the vector kernels take none.
        jpeg_idct::idct_8x8_full_scalar(origin_want, c_want, 1, stride, dequant, duplicate, work);
        if (kc.level == Simd::kAvx2)
            jpeg_idct::idct_8x8_full_avx2(origin_got, c_got, stride, dequant, duplicate, work);
        else
            jpeg_idct::idct_8x8_full_sse2(origin_got, c_got, stride, dequant, duplicate, work);
        // The kernels must match the scalar output byte for byte, not just approximately.
        ASSERT_EQ(want, got) << kc.name << " trial " << trial;
        // Like the scalar twin, each kernel must leave its coefficient block all zero.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(c_got[i], 0) << trial;
        fallbacks_seen += magnitude == 32767 && qmax == 65535;
    }
    // This guards against the two trial cycles never lining up on the largest ranges.
    EXPECT_GT(fallbacks_seen, 0) << "the corrupt-magnitude cases were exercised";
}

// The name generator turns the test names into sse2 and avx2.
INSTANTIATE_TEST_SUITE_P(Levels, KernelTwin,
                         ::testing::Values(KernelCase{"sse2", Simd::kSse2}, KernelCase{"avx2", Simd::kAvx2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Level 0 runs first and its output becomes the reference for every higher level up to
// simd_available.
TEST(KernelChoice, EveryLevelGivesTheSameStageOutput) {
    // Through the public stage: sparse and full paths at each forced level.
    std::mt19937 rng(5);
    const Simd best = jpeg_idct::simd_available();
    for (int trial = 0; trial < 500; ++trial) {
        uint16_t quant[64];
        int16_t coef[64] = {};
        // Here last is 0..63, and coefficients 0..last are filled in natural order with values
        // -100..100.
        const int last = static_cast<int>(rng() % 64);
        for (int i = 0; i < 64; ++i) quant[i] = static_cast<uint16_t>(1 + rng() % 30);
        for (int k = 0; k <= last; ++k) coef[k < 64 ? k : 63] = static_cast<int16_t>(rng() % 201) - 100;
        int32_t dequant[64], work[64];
        jpeg_idct_prepare_dequant(quant, 0, dequant);
        std::vector<uint8_t> ref(64);
        for (int level = 0; level <= static_cast<int>(best); ++level) {
            jpeg_idct::force_simd(static_cast<Simd>(level));
            int16_t c[64];
            std::copy(coef, coef + 64, c);
            std::vector<uint8_t> out(64);
            // The call uses pixel step 1, stride 8, no duplicate and last 63.
            jpeg_idct_8x8(out.data(), c, 1, 8, dequant, 0, 63, work);
            if (level == 0) ref = out;
            EXPECT_EQ(out, ref) << "level " << level;
        }
    }
    // Restoring the best level keeps the forced level from leaking into later tests.
    jpeg_idct::force_simd(best);
    EXPECT_EQ(jpeg_idct::simd_in_use(), best);
}

}  // namespace
