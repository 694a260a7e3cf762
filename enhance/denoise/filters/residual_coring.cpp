/*
 * Cores a signed residual plane against the local deviation of an 8-bit plane. core_interior runs
 * the tiled 5 x 5 variance pass into the caller's planes, then replaces each interior residual
 * sample with what the given rule returns for that sample and its deviation. The public entry
 * points differ only in the rule and their gating. residual_core_precomputed skips the variance
 * pass, reads the caller's variance plane and treats every sample.
 */
#include "enhance/denoise/filters/residual_coring.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "enhance/common/window_sums.h"
#include "enhance/denoise/engine/denoise_tables.h"

namespace enhance {
namespace {

// Samples closer than this to any edge are left as they are, so a plane needs at least 11 rows and
// 11 columns to have any interior.
constexpr int kMargin = 5;

// Variances past the root table's end all read its last entry, so the index never overruns the
// table.
int deviation(uint16_t variance) {
    return denoise_root_table()[std::min<int>(variance, kDenoiseRootEntries - 1)];
}

// The local variance, then `rule` on every interior sample.
template <typename Rule>
void core_interior(const uint8_t* plane, int16_t* residual, int width, int rows, uint8_t* mean,
                   uint16_t* variance, Rule rule) {
    // Too small for an interior: neither the variance pass nor the loop runs, so the mean and
    // variance planes are not written either.
    if (width < 2 * kMargin + 1 || rows < 2 * kMargin + 1) return;
    WindowSumsScratch scratch;
    // Stride equals width here, so the variance plane is laid out like the residual and one index
    // serves both below.
    local_variance_tiled(plane, mean, variance, width, width, rows, 5, denoise_squares_table(),
                         scratch);
    for (int y = kMargin; y < rows - kMargin; ++y) {
        for (int x = kMargin; x < width - kMargin; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            // The rule's int result is truncated back to 16 bits.
            residual[at] = static_cast<int16_t>(rule(residual[at], deviation(variance[at])));
        }
    }
}

// Both tests must hold: with limit 4 and deviation limit 3, r = -4 at deviation 3 becomes 0, while
// r = 5, or any r at deviation 4, is kept.
int zero_small(int r, int limit, int deviation_at, int deviation_limit) {
    return std::abs(r) <= limit && deviation_at <= deviation_limit ? 0 : r;
}

}  // namespace

void residual_core_variance(const uint8_t* plane, int16_t* residual, int width, int rows,
                            int /*ignored*/, uint8_t* mean, uint16_t* variance, int mode,
                            int enable) {
    // Returns before the variance pass, so nothing is written.
    if (!enable || mode < 0 || mode > 2) return;
    // Mode 2 only cores flatter areas (deviation at most 2); modes 0 and 1 allow 3.
    const int limit = mode == 2 ? 2 : 3;
    core_interior(plane, residual, width, rows, mean, variance,
                  [limit](int r, int dev) { return zero_small(r, 4, dev, limit); });
}

void residual_halve_flat(const uint8_t* plane, int16_t* residual, int width, int rows,
                         int /*ignored*/, int /*ignored2*/, uint16_t* variance) {
    core_interior(plane, residual, width, rows, nullptr, variance,
                  [](int r, int dev) { return std::abs(r) <= 3 && dev <= 1 ? r / 2 : r; });
}

void residual_core_flat(const uint8_t* plane, int16_t* residual, int width, int rows,
                        int /*ignored*/, uint8_t* mean, uint16_t* variance, int /*ignored2*/,
                        int enable) {
    if (!enable) return;
    core_interior(plane, residual, width, rows, mean, variance,
                  [](int r, int dev) { return zero_small(r, 4, dev, 3); });
}

void residual_core_precomputed(int16_t* residual, int rows, int width, int /*ignored*/,
                               int /*ignored2*/, int /*ignored3*/, const uint16_t* variance) {
    // No source plane and no margin: only the given variances decide, over the whole width x rows.
    if (width <= 0 || rows <= 0) return;
    const size_t count = static_cast<size_t>(width) * rows;
    for (size_t i = 0; i < count; ++i) {
        // A wider residual limit (6) than the interior variants' 4.
        residual[i] = static_cast<int16_t>(zero_small(residual[i], 6, deviation(variance[i]), 3));
    }
}

}  // namespace enhance
