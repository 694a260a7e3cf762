// Window sums of a float plane by running sums: a cumulative sum down every
// column, differences of its rows r + 1 apart, then the same along every row.
// The window of a pixel near an edge is clipped to the plane, so a row (or
// column) whose window reaches past the last one takes the last cumulative
// value, and one whose window starts before the first takes no subtrahend.
// That reading holds for any radius, also one that spans the whole plane.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "enhance/guided_bilateral.h"

namespace {

// The clipped window of index i covers i - r .. i + r within 0 .. n - 1: its
// sum is C[min(i + r, n - 1)] minus C[i - r - 1] when that index exists. The
// indices split into three ranges so the inner loops hold no tests.
struct WindowRanges {
    int head_end;  // i <= r: nothing to subtract
    int body_end;  // i + r <= n - 1
};

WindowRanges window_ranges(int n, int r) {
    const int head_end = std::min(r + 1, n);
    return {head_end, std::max(head_end, n - r)};
}

// Vertical pass: row y of `out` from the cumulative rows (all `width` wide).
void column_window_differences(const float* cumulative, float* out, int width, int height,
                               int r) {
    const size_t w = static_cast<size_t>(width);
    const auto [head_end, body_end] = window_ranges(height, r);
    const float* last = cumulative + (height - 1) * w;
    for (int y = 0; y < height; ++y) {
        const float* hi = y < body_end ? cumulative + std::min(y + r, height - 1) * w : last;
        float* o = out + y * w;
        if (y < head_end) {
            std::memcpy(o, hi, w * sizeof(float));
        } else {
            const float* lo = cumulative + (y - r - 1) * w;
            for (size_t x = 0; x < w; ++x) o[x] = hi[x] - lo[x];
        }
    }
}

// Horizontal pass over one row of cumulative values.
void row_window_differences(const float* c, float* out, int width, int r) {
    const auto [head_end, body_end] = window_ranges(width, r);
    for (int x = 0; x < head_end; ++x) out[x] = c[std::min(x + r, width - 1)];
    for (int x = head_end; x < body_end; ++x) out[x] = c[x + r] - c[x - r - 1];
    const float last = c[width - 1];
    for (int x = body_end; x < width; ++x) out[x] = last - c[x - r - 1];
}

// Cumulative sums along each of `height` rows. Four rows are summed side by
// side so that the additions of one row do not wait on each other; each row
// still adds its values left to right.
void row_prefix_sums(const float* in, float* out, int width, int height) {
    const size_t w = static_cast<size_t>(width);
    int y = 0;
    for (; y + 4 <= height; y += 4) {
        const float* a = in + y * w;
        float* p = out + y * w;
        float s0 = a[0], s1 = a[w], s2 = a[2 * w], s3 = a[3 * w];
        p[0] = s0, p[w] = s1, p[2 * w] = s2, p[3 * w] = s3;
        for (size_t x = 1; x < w; ++x) {
            s0 += a[x];
            s1 += a[w + x];
            s2 += a[2 * w + x];
            s3 += a[3 * w + x];
            p[x] = s0, p[w + x] = s1, p[2 * w + x] = s2, p[3 * w + x] = s3;
        }
    }
    for (; y < height; ++y) {
        const float* a = in + y * w;
        float* p = out + y * w;
        float s = a[0];
        p[0] = s;
        for (size_t x = 1; x < w; ++x) p[x] = s += a[x];
    }
}

}  // namespace

extern "C" void box_sum(int32_t width, int32_t height, int32_t radius, const float* source,
                        float* destination, float* scratch) {
    if (width <= 0 || height <= 0 || !source || !destination || !scratch) return;
    // A radius past the larger side already covers the whole plane.
    const int r = std::clamp(radius, 0, std::max(width, height));
    const size_t w = static_cast<size_t>(width);

    // Down the columns: scratch row y = source rows 0..y.
    std::memcpy(scratch, source, w * sizeof(float));
    for (int y = 1; y < height; ++y) {
        const float* above = scratch + (y - 1) * w;
        const float* row = source + y * w;
        float* out = scratch + y * w;
        for (size_t x = 0; x < w; ++x) out[x] = above[x] + row[x];
    }
    column_window_differences(scratch, destination, width, height, r);

    // Along the rows of the column sums.
    row_prefix_sums(destination, scratch, width, height);
    for (int y = 0; y < height; ++y) {
        row_window_differences(scratch + y * w, destination + y * w, width, r);
    }
}
