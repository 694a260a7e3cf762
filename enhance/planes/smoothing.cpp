/*
 * Smooths an 8-bit plane with the 3 x 3 kernel (1 2 1) x (1 2 1) and keeps its border rows and
 * columns. It also snaps samples lying within 3 of their smoothed value onto that value, and
 * subtracts a scaled float buffer from another. plane_snap_to_smooth runs plane_smooth_121 into a
 * scratch copy and then compares the two byte by byte.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "enhance/plane_utils.h"

namespace enhance {

void plane_smooth_121(const uint8_t* source, uint8_t* destination, int length, int count,
                      int stride) {
    if (length <= 0 || count <= 0) return;
    auto row_in = [&](int y) { return source + static_cast<ptrdiff_t>(y) * stride; };
    auto row_out = [&](int y) { return destination + static_cast<ptrdiff_t>(y) * stride; };
    // Planes narrower or shorter than 3 have no interior, so they are copied unchanged; memmove
    // keeps the copy valid when source and destination are the same buffer.
    if (length < 3 || count < 3) {
        for (int y = 0; y < count; ++y) std::memmove(row_out(y), row_in(y), length);
        return;
    }
    // Horizontal sums h[x] = s[x-1] + 2 s[x] + s[x+1] (at most 1020) of three
    // rows, sized to the row.
    std::vector<uint16_t> sums(3 * static_cast<size_t>(length));
    // Only columns 1 .. length-2 are filled; the two end entries are never read, because the
    // border columns are copied instead.
    auto horizontal = [&](int y, uint16_t* h) {
        const uint8_t* s = row_in(y);
        for (int x = 1; x < length - 1; ++x) {
            h[x] = static_cast<uint16_t>(s[x - 1] + 2 * s[x] + s[x + 1]);
        }
    };
    // The three sum rows form a ring: after each output row the pointers rotate, and the old top
    // buffer is refilled as the next row below.
    uint16_t* above = sums.data();
    uint16_t* middle = above + length;
    uint16_t* below = middle + length;
    horizontal(0, above);
    horizontal(1, middle);
    // Each row's sums are taken before the row above it is written, so the
    // smoothing also works in place.
    std::memmove(row_out(0), row_in(0), length);
    for (int y = 1; y < count - 1; ++y) {
        horizontal(y + 1, below);
        const uint8_t* s = row_in(y);
        uint8_t* out = row_out(y);
        const uint8_t left = s[0], right = s[length - 1];
        for (int x = 1; x < length - 1; ++x) {
            // The kernel weights sum to 16, so the shift by 4 floors the weighted mean; a flat
            // region of 100 gives 16 x 100 >> 4 = 100.
            out[x] = static_cast<uint8_t>((above[x] + 2 * middle[x] + below[x]) >> 4);
        }
        out[0] = left;
        out[length - 1] = right;
        std::swap(above, middle);
        std::swap(middle, below);
    }
    std::memmove(row_out(count - 1), row_in(count - 1), length);
}

// Samples differing from their smoothed value by 1 to 3 take that value, while larger differences
// such as edges stay; 100 against a smoothed 102 gives d = -2 and becomes 102.
void plane_snap_to_smooth(uint8_t* plane, int length, int count, int stride) {
    if (length <= 0 || count <= 0) return;
    // The scratch starts as a copy, so bytes between rows compare equal.
    const size_t bytes = static_cast<size_t>(count - 1) * stride + length;
    std::vector<uint8_t> smooth(plane, plane + bytes);
    plane_smooth_121(plane, smooth.data(), length, count, stride);
    for (size_t i = 0; i < bytes; ++i) {
        const int d = plane[i] - smooth[i];
        if (d != 0 && d >= -3 && d <= 3) plane[i] = smooth[i];
    }
}

// Both buffers are treated as length x count contiguous floats with no stride; a negative length
// or count counts as zero and nothing is changed.
void rows_multiply_subtract(float* target, const float* source, int length, int count,
                            float factor) {
    const size_t n = static_cast<size_t>(std::max(length, 0)) * static_cast<size_t>(std::max(count, 0));
    for (size_t i = 0; i < n; ++i) target[i] -= source[i] * factor;
}

}  // namespace enhance
