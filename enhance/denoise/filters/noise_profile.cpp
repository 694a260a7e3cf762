/*
 * Compares each sample of o with the smoothed plane s through a difference table, averages four
 * differences, and maps the result through a root table to a level. It stores the residual and the
 * level, then tallies levels per smoothed intensity and turns each tally into a root-mean-square
 * level.
 */
#include "enhance/denoise/filters/noise_profile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace enhance {

void noise_profile_by_level(const uint8_t* o, const uint8_t* s, int16_t* residual,
                            uint8_t* level, int width, int stride, int rows,
                            const uint64_t* differences, const uint64_t* root, float profile[256]) {
    std::fill_n(profile, 256, 0.0f);
    // The profile is already zero, while the residual and level planes are left untouched.
    if (width < 2 || rows < 2) return;
    // Counts are indexed as intensity x 81 + level.
    std::vector<uint64_t> counts(256 * kNoiseProfileLevels, 0);
    // A difference of 25600 or more already caps the level at 6400, so the
    // four-term sum is taken over saturated entries and cannot wrap.
    auto d = [&](int si, int oi) {
        return std::min<uint64_t>(differences[static_cast<size_t>(si) * 256 + oi], 25600);
    };
    auto tally = [&](ptrdiff_t at, int l) {
        residual[at] = static_cast<int16_t>(o[at] - s[at]);
        level[at] = static_cast<uint8_t>(l);
        ++counts[static_cast<size_t>(s[at]) * kNoiseProfileLevels + l];
    };
    for (int y = 0; y < rows - 1; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width - 1; ++x) {
            const ptrdiff_t at = row + x;
            const int sv = s[at];
            const uint64_t e = std::min<uint64_t>(
                (d(sv, o[at]) + d(sv, o[at + 1]) + d(sv, o[at + stride]) +
                 d(sv, o[at + stride + 1]) + 2) >> 2,
                6400);
            // The low byte of the root entry is still capped at 80 so it fits within the count
            // row.
            tally(at, std::min<int>(static_cast<int>(root[e] & 0xff), kNoiseProfileLevels - 1));
        }
        const ptrdiff_t last = row + width - 1;
        // This copies the level just written to its left in the same row, so it must follow the
        // inner loop.
        tally(last, level[last - 1]);
    }
    const ptrdiff_t last_row = static_cast<ptrdiff_t>(rows - 1) * stride;
    // This reads the row above, so it must come after every other row is filled.
    for (int x = 0; x < width; ++x) tally(last_row + x, level[last_row - stride + x]);

    for (int i = 1; i < 256; ++i) {
        const uint64_t* c = &counts[static_cast<size_t>(i) * kNoiseProfileLevels];
        double squares = 0, total = 0;
        for (int k = 0; k < kNoiseProfileLevels; ++k) {
            squares += static_cast<double>(k) * k * static_cast<double>(c[k]);
            total += static_cast<double>(c[k]);
        }
        // For example, three samples at level 2 and one at level 4 give sqrt((12 + 16) / 4), about
        // 2.65.
        if (total > 0) profile[i] = static_cast<float>(std::sqrt(squares / total));
    }
    profile[0] = profile[1];
}

}  // namespace enhance
