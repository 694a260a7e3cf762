/*
 * Fills a plane of box means from an integral image of the source, and takes the plane's mean from
 * a separate 64-bit sum. The size sets how far each box reaches before and after a sample. One
 * box_mean_plane overload takes the caller's integral image, which is left holding the source's
 * sums; the other builds its own.
 */
#include <algorithm>

#include "enhance/plane_utils.h"
#include "enhance/planes/box_window.h"

namespace enhance {

void box_means_from_integral(const IntegralImage& integral, uint8_t* destination, int stride,
                             int before, int after) {
    const int width = integral.width();
    const int height = integral.height();
    for (int y = 0; y < height; ++y) {
        // Row 0 and column 0 are only ever excluded bounds, so they never enter a box. Near the
        // edges the box shrinks, and its divisor shrinks with it.
        const int bottom = std::min(std::max(y + after, 0), height - 1);
        const int top = std::max(y - before, 0);
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int right = std::min(std::max(x + after, 0), width - 1);
            const int left = std::max(x - before, 0);
            // A box with no rows or columns, as in a one-row plane, is divided by 1 instead of 0.
            const int area = std::max((right - left) * (bottom - top), 1);
            out[x] = static_cast<uint8_t>(integral.box_sum(top, left, bottom, right) /
                                          static_cast<uint32_t>(area));
        }
    }
}

void box_mean_plane(const uint8_t* source, uint8_t* destination, int* mean, int width,
                    int stride, int height, int size, IntegralImage& integral) {
    if (width <= 0 || height <= 0) {
        *mean = 0;
        return;
    }
    integral.build(source, width, stride, height);
    // The mean from a 64-bit sum: the integral image's last entry wraps for
    // planes above 8,421,504 samples.
    *mean = static_cast<int>(plane_mean(source, width, stride, height));
    // The window covers rows y - r + 1 .. y + k: size - 1 rows and columns.
    const int r = size >> 1;
    // Size 4 gives r = 2 and k = 1, so rows y-1..y+1; size 5 gives r = 2 and k = 2, so rows
    // y-1..y+2.
    const int k = (size & 1) ? r : r - 1;
    box_means_from_integral(integral, destination, stride, r, k);
}

void box_mean_plane(const uint8_t* source, uint8_t* destination, int* mean, int width,
                    int stride, int height, int size) {
    IntegralImage integral;
    box_mean_plane(source, destination, mean, width, stride, height, size, integral);
}

}  // namespace enhance
