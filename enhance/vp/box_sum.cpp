// Window sums of a float plane by running sums: a cumulative sum down every
// column, differences of its rows r + 1 apart, then the same along every row.
// The window of a pixel near an edge is clipped to the plane, so a row (or
// column) whose window reaches past the last one takes the last cumulative
// value, and one whose window starts before the first takes no subtrahend.
// That reading holds for any radius, also one that spans the whole plane.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Rows of output taken together by the streaming form, so that their row
// prefix sums interleave.
constexpr int kBlock = 4;

// The whole plane at once: every cumulative row, then every difference, then
// the rows. For planes too small to hold the streaming form's rows.
void box_sum_planes(int width, int height, int r, const float* source, float* destination,
                    float* scratch) {
    const size_t w = static_cast<size_t>(width);
    std::memcpy(scratch, source, w * sizeof(float));
    for (int y = 1; y < height; ++y) {
        const float* above = scratch + (y - 1) * w;
        const float* row = source + y * w;
        float* out = scratch + y * w;
        for (size_t x = 0; x < w; ++x) out[x] = above[x] + row[x];
    }
    column_window_differences(scratch, destination, width, height, r);
    row_prefix_sums(destination, scratch, width, height);
    for (int y = 0; y < height; ++y) {
        row_window_differences(scratch + y * w, destination + y * w, width, r);
    }
}

// The same sums streamed a block of rows at a time, so each plane is read
// once and written once: the cumulative rows a block needs (rows y - r - 1 to
// y + r) live in a ring of 2r + 1 + kBlock rows at the start of the scratch
// plane, the block's row prefix sums in kBlock rows after it. Every value is
// the same sum of the same terms in the same order as in the whole-plane
// form. Writing a block of the destination never overwrites a source row
// still to be read, so the source may be the destination.
void box_sum_streamed(int width, int height, int r, const float* source, float* destination,
                      float* scratch) {
    const size_t w = static_cast<size_t>(width);
    const int ring = 2 * r + 1 + kBlock;
    float* prefix = scratch + static_cast<size_t>(ring) * w;
    auto cumulative = [&](int row) { return scratch + static_cast<size_t>(row % ring) * w; };
    int next = 0;  // the next cumulative row to form
    for (int y0 = 0; y0 < height; y0 += kBlock) {
        const int y1 = std::min(y0 + kBlock, height);
        for (const int last = std::min(y1 - 1 + r, height - 1); next <= last; ++next) {
            float* out = cumulative(next);
            const float* row = source + next * w;
            if (next == 0) {
                std::memcpy(out, row, w * sizeof(float));
            } else {
                const float* above = cumulative(next - 1);
                for (size_t x = 0; x < w; ++x) out[x] = above[x] + row[x];
            }
        }
        for (int y = y0; y < y1; ++y) {
            const float* hi = cumulative(std::min(y + r, height - 1));
            float* o = destination + y * w;
            if (y - r - 1 < 0) {
                std::memcpy(o, hi, w * sizeof(float));
            } else {
                const float* lo = cumulative(y - r - 1);
                for (size_t x = 0; x < w; ++x) o[x] = hi[x] - lo[x];
            }
        }
        row_prefix_sums(destination + y0 * w, prefix, width, y1 - y0);
        for (int y = y0; y < y1; ++y) {
            row_window_differences(prefix + (y - y0) * w, destination + y * w, width, r);
        }
    }
}

}  // namespace

extern "C" void box_sum(int32_t width, int32_t height, int32_t radius, const float* source,
                        float* destination, float* scratch) {
    if (width <= 0 || height <= 0 || !source || !destination || !scratch) return;
    // A radius past the larger side already covers the whole plane.
    const int r = std::clamp(radius, 0, std::max(width, height));
    if (static_cast<int64_t>(2) * r + 1 + 2 * kBlock <= height) {
        box_sum_streamed(width, height, r, source, destination, scratch);
    } else {
        box_sum_planes(width, height, r, source, destination, scratch);
    }
}
