/*
 * Resamples one-channel int16 images by a factor of 2 with the separable 1 4 6 4 1 binomial
 * kernel. Downsampling filters five clamped rows vertically into an int32 row, then filters and
 * decimates that row. Upsampling goes to upsample2_binomial, whose combine mode stores, adds or
 * subtracts.
 */
#include <algorithm>
#include <vector>

#include "enhance/common/upsample2.h"
#include "enhance/pyramid/pyramid_core.h"

namespace enhance {
namespace {

constexpr int32_t kTaps[5] = {1, 4, 6, 4, 1};

}  // namespace

void pyramid_downsample_rows(const pyramid_image& larger, pyramid_image& smaller, int32_t* row) {
    const int lw = larger.width, lh = larger.height;
    const int sw = smaller.width;
    for (int i = 0; i < smaller.height; ++i) {
        // Vertical pass first: the five rows 2i - 2 .. 2i + 2, clamped.
        const int16_t* rows[5];
        for (int v = 0; v < 5; ++v) {
            // Rows beyond the image repeat the edge row.
            rows[v] = larger.samples + static_cast<ptrdiff_t>(std::clamp(2 * i + v - 2, 0, lh - 1)) * larger.stride;
        }
        for (int x = 0; x < lw; ++x) {
            // At most 16 x 32767 in magnitude, well within int32.
            row[x] = rows[0][x] + 4 * rows[1][x] + 6 * rows[2][x] + 4 * rows[3][x] + rows[4][x];
        }
        int16_t* out = smaller.samples + static_cast<ptrdiff_t>(i) * smaller.stride;
        auto edge = [&](int j) {
            int32_t sum = 0;
            for (int u = 0; u < 5; ++u) sum += kTaps[u] * row[std::clamp(2 * j + u - 2, 0, lw - 1)];
            out[j] = static_cast<int16_t>(sum >> 8);
        };
        // Columns whose five taps lie inside the row need no clamping.
        const int inner_end = std::min(sw, (lw - 3) / 2 + 1);
        const int inner_begin = std::min(1, inner_end);
        for (int j = 0; j < inner_begin; ++j) edge(j);
        for (int j = inner_begin; j < inner_end; ++j) {
            const int32_t* p = row + 2 * j - 2;
            // Both passes weigh 16 in total, so the shift by 8 divides by 256; on negative sums it
            // floors, so -1 >> 8 = -1.
            out[j] = static_cast<int16_t>((p[0] + 4 * p[1] + 6 * p[2] + 4 * p[3] + p[4]) >> 8);
        }
        for (int j = std::max(inner_end, inner_begin); j < sw; ++j) edge(j);
    }
}

void pyramid_upsample_rows(const pyramid_image& smaller, pyramid_image& larger, int32_t* scratch,
                           Upsample2Combine combine) {
    upsample2_binomial(smaller.samples, smaller.width, smaller.stride, smaller.height,
                       larger.samples, larger.width, larger.stride, larger.height, scratch, combine);
}

void pyramid_downsample(const pyramid_image* larger, pyramid_image* smaller) {
    if (!larger || !smaller || larger->channels != 1 || smaller->channels != 1) return;
    // These wrappers allocate their scratch per call, whereas the pyramid code passes in its own.
    std::vector<int32_t> row(static_cast<size_t>(larger->width));
    pyramid_downsample_rows(*larger, *smaller, row.data());
}

void pyramid_upsample(const pyramid_image* smaller, pyramid_image* larger) {
    if (!larger || !smaller || larger->channels != 1 || smaller->channels != 1) return;
    std::vector<int32_t> scratch(3 * static_cast<size_t>(larger->width));
    // kStore overwrites the larger image rather than combining with it.
    pyramid_upsample_rows(*smaller, *larger, scratch.data(), Upsample2Combine::kStore);
}

}  // namespace enhance
