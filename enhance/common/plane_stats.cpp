/*
 * Computes, from one integral image and one histogram of a plane, its truncated integer mean and
 * its first level held by more than 20 samples. It also writes one box-mean plane per requested
 * box size, placing plane b at offset b * stride * height.
 */
#include "enhance/common/plane_stats.h"

#include <algorithm>

namespace enhance {

void plane_stats_box_means(const uint8_t* plane, uint8_t* box_means, int* mean, int* lowest,
                           int width, int stride, int height, const int* box_sizes,
                           int box_count, PlaneStatsScratch& scratch) {
    IntegralImage& s = scratch.integral;
    s.build(plane, width, stride, height);
    histogram_count(plane, width, stride, height, scratch.histogram);

    // The total from the histogram is exact for any plane size.
    uint64_t total = 0;
    for (int v = 0; v < 256; ++v) total += scratch.histogram[v] * static_cast<uint64_t>(v);
    *mean = static_cast<int>(total / (static_cast<uint64_t>(width) * height));
    // Level 255 is never tested, so a plane that is all 255 leaves lowest unchanged.
    for (int v = 0; v < 255; ++v) {
        if (scratch.histogram[v] > 20) {
            *lowest = v;
            break;
        }
    }

    for (int b = 0; b < box_count; ++b) {
        // after + before equals the box size, so an inner box of size 5 has corners k - 3 and k +
        // 2 and area 25. Near the edges the corners are cut and the area shrinks with them, and
        // the max with 1 keeps a zero span from dividing by zero.
        const int after = (box_sizes[b] - 1) >> 1;
        const int before = (box_sizes[b] + 2) >> 1;
        uint8_t* out_plane = box_means + static_cast<size_t>(b) * stride * height;
        for (int k = 0; k < height; ++k) {
            const int bottom = std::max(std::min(std::max(k + after, 0), height - 1), 1);
            const int top = std::max(k - before, 0);
            uint8_t* out = out_plane + static_cast<size_t>(k) * stride;
            for (int x = 0; x < width; ++x) {
                const int right = std::max(std::min(std::max(x + after, 0), width - 1), 1);
                const int left = std::max(x - before, 0);
                const uint32_t area =
                    static_cast<uint32_t>(std::max((right - left) * (bottom - top), 1));
                out[x] = static_cast<uint8_t>(s.box_sum(top, left, bottom, right) / area);
            }
        }
    }
}

}  // namespace enhance
