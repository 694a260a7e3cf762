#include <algorithm>
#include <cmath>

#include "enhance/plane_utils.h"

namespace enhance {
namespace {

// Sum over rows top+1..bottom and columns left+1..right with the bounds
// already inside the plane, and the box's area.
struct BoxSum {
    uint32_t sum;
    int area;
};

BoxSum box(const IntegralImage& integral, int top, int left, int bottom, int right) {
    return {integral.box_sum(top, left, bottom, right), (bottom - top) * (right - left)};
}

// Mean of a box, 0 when its area is below `least` (or empty).
int box_mean_or_zero(const BoxSum& b, unsigned least) {
    if (b.area <= 0 || static_cast<unsigned>(b.area) < least) return 0;
    return static_cast<int>(b.sum / static_cast<uint32_t>(b.area));
}

// The box that excludes row `top` and column `left` and ends at row `bottom`
// and column `right`, each clamped into the plane.
BoxSum clamped_box(const IntegralImage& integral, int left, int right, int top, int bottom) {
    const int w = integral.width() - 1, h = integral.height() - 1;
    return box(integral, std::clamp(top, 0, h), std::clamp(left, 0, w), std::clamp(bottom, 0, h),
               std::clamp(right, 0, w));
}

struct Corners {
    int32_t v[4];
};

// Values at (x - o, y - o), (x + o, y - o), (x - o, y + o), (x + o, y + o),
// each coordinate clamped into the plane.
template <typename At>
Corners corners(int width, int height, int x, int y, int o, At at) {
    const int l = std::clamp(x - o, 0, width - 1), r = std::clamp(x + o, 0, width - 1);
    const int t = std::clamp(y - o, 0, height - 1), b = std::clamp(y + o, 0, height - 1);
    return {{at(l, t), at(r, t), at(l, b), at(r, b)}};
}

Corners byte_corners(const uint8_t* plane, int width, int stride, int height, int x, int y) {
    return corners(width, height, x, y, 4, [&](int cx, int cy) {
        return static_cast<int32_t>(plane[static_cast<ptrdiff_t>(cy) * stride + cx]);
    });
}

}  // namespace

int box_mean_at(const IntegralImage& integral, int x, int y, int d) {
    const int half = d >> 1;
    const int ext = half + (d & 1);
    const BoxSum b = clamped_box(integral, x - half, x + ext - 1, y - half, y + ext - 1);
    return box_mean_or_zero(b, static_cast<unsigned>(d) * static_cast<unsigned>(d) >> 2);
}

void quadrant_box_means(const IntegralImage& integral, int32_t out[4], int x, int y, int c) {
    const int q = (c + 1) >> 2;
    const int r = c >> 2;
    const int f = (c & 2) == 0 ? 1 : 0;
    const unsigned half = static_cast<unsigned>(c >> 1);
    const unsigned least = half * half / 4;
    // The near and far band on each axis, as (excluded, last included).
    const int near_first = -q - r, near_last = r - q - f;
    const int far_first = q - r, far_last = q + r - f;
    const int rows[2][2] = {{y + near_first, y + near_last}, {y + far_first, y + far_last}};
    const int cols[2][2] = {{x + near_first, x + near_last}, {x + far_first, x + far_last}};
    for (int k = 0; k < 4; ++k) {
        const int* rr = rows[k >> 1];
        const int* cc = cols[k & 1];
        out[k] = box_mean_or_zero(clamped_box(integral, cc[0], cc[1], rr[0], rr[1]), least);
    }
}

void integral_corners(const IntegralImage& integral, int32_t out[4], int x, int y, int c) {
    const int r = (c + 1) >> 2;
    const Corners v = corners(integral.width(), integral.height(), x, y, r, [&](int cx, int cy) {
        return static_cast<int32_t>(integral.at(cy, cx));
    });
    std::copy_n(v.v, 4, out);
}

int32_t plane_corners4(const uint8_t* plane, int32_t out[4], int width, int stride, int height,
                       int x, int y) {
    const Corners v = byte_corners(plane, width, stride, height, x, y);
    std::copy_n(v.v, 4, out);
    return out[3];
}

int corner_mean_or_centre(const uint8_t* plane, int width, int stride, int height, int x, int y) {
    const Corners v = byte_corners(plane, width, stride, height, x, y);
    const auto [lo, hi] = std::minmax_element(v.v, v.v + 4);
    if (*hi - *lo <= 20) return (v.v[0] + v.v[1] + v.v[2] + v.v[3]) >> 2;
    return plane[static_cast<ptrdiff_t>(y) * stride + x];
}

int adaptive_corner_value(const int32_t* plane, int width, int height, int x, int y, int d) {
    auto at = [&](int cx, int cy) { return plane[static_cast<ptrdiff_t>(cy) * width + cx]; };
    const double steps = std::log2(static_cast<double>(d)) - 1.0;
    int passed = 0;
    Corners last{};
    // Rings at offsets 4, 8, 16, ...; a ring fails when its corners spread
    // by more than 20 or the largest exceeds 1.3 times the smallest.
    for (int j = 1; j < steps; ++j) {
        last = corners(width, height, x, y, 4 << (j - 1), at);
        const int32_t hi = *std::max_element(last.v, last.v + 4);
        int32_t lo = *std::min_element(last.v, last.v + 4);
        if (lo == 0) lo = hi;
        if (hi - lo > 20 || hi > 1.3 * lo) break;
        ++passed;
    }
    if (passed == 1) {
        return (last.v[0] + last.v[1] + last.v[2] + last.v[3]) >> 2;
    }
    return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
}

int adaptive_box_mean(const IntegralImage& integral, int x, int y, int d) {
    int halvings = 0;
    while (d > 6) {
        d >>= 1;
        ++halvings;
    }
    const int first = box_mean_at(integral, x, y, d);
    for (int k = 0; k < halvings; ++k) {
        // All rows and columns within d of the point: a box of 2d + 1.
        const unsigned size = 2 * static_cast<unsigned>(d) + 1;
        const int m = box_mean_or_zero(clamped_box(integral, x - d - 1, x + d, y - d - 1, y + d),
                                       size * size / 4);
        if (std::abs(m - first) > 20) break;
        d = 2 * d + 1;
    }
    return box_mean_at(integral, x, y, d);
}

}  // namespace enhance
