// The four stages: their stated edge cases, clearing what they read, the
// duplicate flag, and accuracy against a double-precision inverse DCT of the
// same dequantised coefficients (the reduced sizes against the mean of each
// group of full-size samples, which is what a reduced transform computes).
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "photo/jpeg/common/zigzag.h"
#include "photo/jpeg/idct/idct.h"

namespace {

// Members are zero-initialised, so any coefficient a test does not set is zero.
struct Block {
    int16_t coef[64] = {};
    int32_t dequant[64] = {};
    int32_t work[64] = {};
};

// Fills every quantiser with q and prepares the table for the given reduction shift.
void flat_quant(Block& b, int shift, uint16_t q) {
    uint16_t quant[64];
    std::fill(quant, quant + 64, q);
    jpeg_idct_prepare_dequant(quant, shift, b.dequant);
}

// DC 10 times quantiser 16 is 160; a DC-only inverse DCT spreads 160 / 8 = 20 over every sample,
// and the level shift of 128 gives 148.
TEST(JpegIdctStage, DcTenWithQuantiserSixteenGives148) {
    for (int shift = 0; shift < 4; ++shift) {
        Block b;
        flat_quant(b, shift, 16);
        b.coef[0] = 10;
        // n is 8, 4, 2 or 1 samples per side.
        const int n = 8 >> shift;
        // The prefill of 7 exposes any write outside the n x n corner.
        std::vector<uint8_t> out(64, 7);
        // Arguments are pixel step 1, stride 8, no duplicate and last 0.
        jpeg_idct_stages[shift](out.data(), b.coef, 1, 8, b.dequant, 0, 0, b.work);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                EXPECT_EQ(out[r * 8 + c], (r < n && c < n) ? 148 : 7) << shift << " " << r << "," << c;
        EXPECT_EQ(b.coef[0], 0);
    }
}

// With quantiser 8, DC -200 gives -1600 / 8 + 128 = -72, which clamps to 0; +200 gives 328, which
// clamps to 255.
TEST(JpegIdctStage, LargeNegativeDcClampsToBlack) {
    for (int shift = 0; shift < 4; ++shift) {
        Block b;
        flat_quant(b, shift, 8);
        b.coef[0] = -200;
        std::vector<uint8_t> out(64, 7);
        jpeg_idct_stages[shift](out.data(), b.coef, 1, 8, b.dequant, 0, 0, b.work);
        EXPECT_EQ(out[0], 0) << shift;
        b.coef[0] = 200;
        jpeg_idct_stages[shift](out.data(), b.coef, 1, 8, b.dequant, 0, 0, b.work);
        EXPECT_EQ(out[0], 255) << shift;
    }
}

// Positions each stage reads, by its path (last nonzero zigzag position).
struct ClearCase {
    // The stage's reduction shift, 0 to 3.
    int shift;
    // The last nonzero zigzag position, which chooses the stage's path.
    int last;
};

void PrintTo(const ClearCase& c, std::ostream* os) {
    *os << "shift " << c.shift << " last " << c.last;
}

class StageClears : public ::testing::TestWithParam<ClearCase> {};

// Only positions the stage reports it reads are filled, so the block can be all zero afterwards
// only if the stage cleared each one.
TEST_P(StageClears, TheBlockIsZeroAfterwards) {
    const auto [shift, last] = GetParam();
    // Seeding from the case keeps each case distinct and repeatable.
    std::mt19937 rng(shift * 100 + last);
    Block b;
    flat_quant(b, shift, 3);
    for (int k = 0; k <= last; ++k)
        if (jpeg_idct_reads(shift, k)) b.coef[jpeg_zigzag[k]] = static_cast<int16_t>(rng() % 61) - 30;
    std::vector<uint8_t> out(64);
    jpeg_idct_stages[shift](out.data(), b.coef, 1, 8, b.dequant, 0, last, b.work);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b.coef[i], 0) << i;
}

// Each shift is paired with its own last values; shift 3 is tested with DC alone.
INSTANTIATE_TEST_SUITE_P(EveryPath, StageClears,
                         ::testing::Values(ClearCase{0, 0}, ClearCase{0, 2}, ClearCase{0, 9}, ClearCase{0, 35},
                                           ClearCase{0, 63}, ClearCase{1, 0}, ClearCase{1, 2},
                                           ClearCase{1, 24}, ClearCase{2, 0}, ClearCase{2, 4},
                                           ClearCase{3, 0}));

TEST(JpegIdctStage, DuplicateFlagWritesEveryRowTwice) {
    std::mt19937 rng(7);
    Block b;
    flat_quant(b, 0, 4);
    for (int k = 0; k < 64; ++k) b.coef[k] = static_cast<int16_t>(rng() % 41) - 20;
    // The copy is taken before any call, since each call clears the coefficients it reads.
    Block twin = b;
    const int s = 11;  // odd stride, so a half-stride mistake would show
    std::vector<uint8_t> dup(16 * s, 0), plain(8 * s, 0);
    // With stride 2 * s and the flag set, row r lands at row 2r and again s bytes later at row 2r
    // + 1.
    jpeg_idct_8x8(dup.data(), b.coef, 1, 2 * s, b.dequant, 1, 63, b.work);
    jpeg_idct_8x8(plain.data(), twin.coef, 1, s, twin.dequant, 0, 63, twin.work);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(dup[(2 * r) * s + c], plain[r * s + c]);
            EXPECT_EQ(dup[(2 * r + 1) * s + c], plain[r * s + c]);
        }
}

// A block of DC alone fills its n x n samples (n = 8 >> shift) and nothing
// around them, at every pixel step and with the duplicate flag (every row
// again half the row stride on).
TEST(JpegIdctStage, DcAloneFillsExactlyItsSamples) {
    for (int shift = 0; shift < 4; ++shift)
        for (int step : {1, 3})
            for (int duplicate : {0, 1}) {
                // The trace adds the loop values to every failure below.
                SCOPED_TRACE(testing::Message() << "shift " << shift << " step " << step << " duplicate " << duplicate);
                Block b;
                flat_quant(b, shift, 16);
                b.coef[0] = 10;
                // With s = 29 a row at step 3 spans at most (8 - 1) * 3 + 1 = 22 bytes, so there
                // is always untouched space to the right.
                const int n = 8 >> shift, s = 8 * 3 + 5;  // odd, wider than any row
                const int stride = duplicate ? 2 * s : s;
                // Sixteen rows leave room for the duplicated rows; without the flag only the first
                // n rows may change.
                std::vector<uint8_t> out(static_cast<size_t>(16 * s), 7);
                jpeg_idct_stages[shift](out.data(), b.coef, step, stride, b.dequant, duplicate, 0, b.work);
                for (int r = 0; r < 16; ++r)
                    for (int c = 0; c < s; ++c) {
                        const int row = duplicate ? r / 2 : r;
                        // A byte is a sample when its column is a multiple of step below n * step
                        // and its source row is below n; with the flag, rows 0..2n-1 qualify.
                        const bool sample = row < n && c % step == 0 && c / step < n && (duplicate || r < n);
                        EXPECT_EQ(out[static_cast<size_t>(r * s + c)], sample ? 148 : 7) << r << "," << c;
                    }
            }
}

// Shift 1 gives a 4 x 4 output; last 2 covers natural indices 1 and 8, the first three zigzag
// positions.
TEST(JpegIdctStage, PixelStepSpacesTheSamples) {
    Block a, b;
    flat_quant(a, 1, 2);
    a.coef[0] = 50;
    a.coef[1] = -9;
    a.coef[8] = 4;
    b = a;
    std::vector<uint8_t> packed(4 * 4), spaced(4 * 16, 0);
    jpeg_idct_4x4(packed.data(), a.coef, 1, 4, a.dequant, 0, 2, a.work);
    // With step 3 and stride 16, sample c sits at byte 3c of its row.
    jpeg_idct_4x4(spaced.data(), b.coef, 3, 16, b.dequant, 0, 2, b.work);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(spaced[r * 16 + 3 * c], packed[r * 4 + c]);
    // The byte between the first two samples keeps its zero.
    EXPECT_EQ(spaced[1], 0);
}

// Double-precision samples of the full inverse DCT of dequantised values.
void reference_idct(const double in[64], double out[64]) {
    // This is the textbook 8 x 8 inverse DCT with C(0) = sqrt(1/2), scaled by 1/4 and shifted up
    // by 128.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                    sum += cu * cv * in[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
                }
            out[y * 8 + x] = sum / 4 + 128;
        }
}

// Coefficients of random picture blocks (smooth ramps plus noise) through an
// exact forward DCT and quantisation.
void random_block(std::mt19937& rng, const uint16_t quant[64], int16_t coef[64]) {
    std::uniform_real_distribution<double> unit(0, 1);
    double px[64];
    // Base levels run 40..210, slopes ±10 per pixel, and noise up to ±15 before clamping to 0..255
    // and centring on zero.
    const double base = 40 + 170 * unit(rng), gx = 20 * (unit(rng) - 0.5), gy = 20 * (unit(rng) - 0.5);
    const double noise = 30 * unit(rng);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            px[y * 8 + x] = std::clamp(base + gx * x + gy * y + noise * (unit(rng) - 0.5), 0.0, 255.0) - 128;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += px[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            // Uses the same normalisation as reference_idct, divided by the quantiser and rounded
            // to nearest, as an encoder would.
            coef[v * 8 + u] = static_cast<int16_t>(std::lround(cu * cv * sum / 4 / quant[v * 8 + u]));
        }
}

class StageAccuracy : public ::testing::TestWithParam<int> {};

TEST_P(StageAccuracy, CloseToTheExactTransform) {
    const int shift = GetParam();
    // Each reduced sample is compared with the mean of a group x group square of full-size
    // reference samples.
    const int n = 8 >> shift, group = 1 << shift;
    std::mt19937 rng(11 + shift);
    // A typical quality-90 luminance-like table: small at low frequencies.
    uint16_t quant[64];
    // Quantisers are 2 + row + column, from 2 at DC to 16 at the highest frequency.
    for (int i = 0; i < 64; ++i) quant[i] = static_cast<uint16_t>(2 + (i / 8 + i % 8));
    Block b;
    // One prepared table serves all trials; b.coef positions outside the read set stay zero
    // throughout.
    jpeg_idct_prepare_dequant(quant, shift, b.dequant);
    double worst = 0, total = 0;
    int samples = 0;
    for (int trial = 0; trial < 400; ++trial) {
        int16_t coef[64];
        random_block(rng, quant, coef);
        // Only what the reduced stage reads enters the reference too.
        double in[64] = {};
        int last = 0;
        // Writing zeros as well as nonzeros overwrites every read position; last ends at the
        // highest read position holding a nonzero, or 0 if there is none.
        for (int k = 0; k <= jpeg_idct_coefficient_limit(shift); ++k) {
            if (!jpeg_idct_reads(shift, k)) continue;
            const int i = jpeg_zigzag[k];
            if (coef[i] != 0) last = k;
            b.coef[i] = coef[i];
            // The reference takes coef * quant directly, independent of the stage's prepared
            // table.
            in[i] = static_cast<double>(coef[i]) * quant[i];
        }
        double ref[64];
        reference_idct(in, ref);
        uint8_t out[64];
        jpeg_idct_stages[shift](out, b.coef, 1, 8, b.dequant, 0, last, b.work);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                double mean = 0;
                for (int y = 0; y < group; ++y)
                    for (int x = 0; x < group; ++x) mean += ref[(r * group + y) * 8 + c * group + x];
                // The mean is clamped because the stage's output can only hold 0..255.
                mean = std::clamp(mean / (group * group), 0.0, 255.0);
                const double err = std::abs(out[r * 8 + c] - mean);
                worst = std::max(worst, err);
                total += err;
                ++samples;
            }
    }
    // At most 1.5 levels off anywhere.
    EXPECT_LE(worst, 1.5) << "shift " << shift;
    // The stages round down (no half added before the final shift).
    EXPECT_LE(total / samples, 0.6) << "shift " << shift;
}

INSTANTIATE_TEST_SUITE_P(EveryScale, StageAccuracy, ::testing::Values(0, 1, 2, 3));

}  // namespace
