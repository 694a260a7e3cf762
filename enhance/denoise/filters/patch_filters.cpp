/*
 * Provides 3 x 3 patch-weighted filters. filter_inner copies a plane into a packed buffer and
 * writes each interior sample from that copy, so every filter reads unmodified values. The filters
 * differ only in how they weigh neighbours: the residual filter excludes dissimilar ones, the
 * 8-bit filter scales weights by strength, and the region filter uses fixed weights on a clipped
 * window. The frame variant finds U and V inside a 4:2:0 frame.
 */
#include "enhance/denoise/filters/patch_filters.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "enhance/denoise/engine/denoise_context.h"

namespace enhance {
namespace {

// Patch distance between the samples at a and a + offset.
template <typename T>
int patch_distance(const T* a, ptrdiff_t stride, ptrdiff_t offset) {
    int d = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const ptrdiff_t at = dy * stride + dx;
            // Both patches are read one sample around each centre, so the caller keeps a and a +
            // offset at least one inside the plane. Identical patches give 0.
            d += std::abs(static_cast<int>(a[at]) - static_cast<int>(a[at + offset]));
        }
    }
    return d;
}

// The eight neighbour offsets of a sample.
struct Neighbours {
    ptrdiff_t offsets[8];
    explicit Neighbours(ptrdiff_t stride) {
        int k = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                // The order is row by row with the centre skipped; for stride 10 that is -11, -10,
                // -9, -1, 1, 9, 10, 11.
                if (dy != 0 || dx != 0) offsets[k++] = dy * stride + dx;
            }
        }
    }
};

// Applies `filter` (reading a copy of the plane) to every sample two or more
// from each edge; the copy is packed at the width.
template <typename T, typename Filter>
void filter_inner(T* plane, int width, int rows, int stride, Filter filter) {
    // A plane narrower or shorter than 5 has no sample two from both edges.
    if (width < 5 || rows < 5) return;
    std::vector<T> old(static_cast<size_t>(width) * rows);
    for (int y = 0; y < rows; ++y) {
        std::copy_n(plane + static_cast<ptrdiff_t>(y) * stride, width,
                    old.begin() + static_cast<ptrdiff_t>(y) * width);
    }
    // Offsets use the width because the filter reads the packed copy, not the strided plane.
    const Neighbours around(width);
    // The margin is two because a neighbour's patch reaches two samples from the centre.
    for (int y = 2; y <= rows - 3; ++y) {
        for (int x = 2; x <= width - 3; ++x) {
            const T* at = old.data() + static_cast<ptrdiff_t>(y) * width + x;
            plane[static_cast<ptrdiff_t>(y) * stride + x] = static_cast<T>(filter(at, width, around));
        }
    }
}

// The region filter on one plane.
void region_plane(uint8_t* plane, int y0, int x0, int size, int width, int height) {
    if (size <= 0 || width <= 0 || height <= 0) return;
    const int r0 = std::max(y0 - 4, 0);
    // For example, with y0 = 10, size 8 and height 100, rows 6 .. 17 are used; with y0 = 90, 106
    // is not below 100, so the region runs to the bottom.
    const int r1 = std::min(y0 + 2 * size < height ? y0 + size : height, height);
    const int c0 = std::max(x0 - 4, 0);
    const int c1 = std::min(x0 + 2 * size < width ? x0 + size : width, width);
    const int rw = c1 - c0, rh = r1 - r0;
    if (rw < 5 || rh < 5) return;
    // The region keeps the plane's width as its stride.
    uint8_t* region = plane + static_cast<ptrdiff_t>(r0) * width + c0;
    filter_inner(region, rw, rh, width, [](const uint8_t* a, int stride, const Neighbours& n) {
        int sum = 16 * a[0], weights = 16;
        for (ptrdiff_t offset : n.offsets) {
            // A distance of 0 gives 16, equal to the centre's weight; 9 gives 8; any distance of
            // 136 or more gives 0.
            const int w = 144 / (9 + patch_distance(a, stride, offset));
            sum += w * a[offset];
            weights += w;
        }
        // The weights include the centre's 16, so the divisor is never zero.
        return sum / weights;
    });
}

}  // namespace

int patch_mean_residual(const int16_t* sample, int stride, int b) {
    // For example, b = 5 gives r = 2 and 25 offsets. The centre's distance is 0, so the weight is
    // at least 16.
    const int r = b >> 1;
    int sum = 0, weight = 0;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            const ptrdiff_t offset = static_cast<ptrdiff_t>(dy) * stride + dx;
            if (patch_distance(sample, stride, offset) <= 8) {
                sum += 16 * sample[offset];
                weight += 16;
            }
        }
    }
    // For example, included samples 3 and 4 give (112 + 8) / 32 = 3.
    return (sum + 8) / weight;
}

void patch_filter_residual(int16_t* residual, int width, int rows, int stride, int, int, int,
                           int, int strength) {
    if (strength == 0) return;
    // The int64 product avoids overflow for large strengths; strength 2 gives a limit of 18.
    const int64_t limit = strength < 0 ? 9 : 9 * static_cast<int64_t>(strength);
    filter_inner(residual, width, rows, stride,
                 [limit](const int16_t* a, int s, const Neighbours& n) {
                     int sum = a[0], excluded = 0;
                     for (ptrdiff_t offset : n.offsets) {
                         if (patch_distance(a, s, offset) > limit) {
                             ++excluded;
                         } else {
                             sum += a[offset];
                         }
                     }
                     // The 9 counts the centre plus the eight neighbours, so W is at least 16. For
                     // example, 2 excluded and a sum of 70 give (1120 + 56) / 112 = 10.
                     const int w = 16 * (9 - excluded);
                     return (16 * sum + w / 2) / w;
                 });
}

void patch_filter(uint8_t* plane, int width, int rows, int stride, int, int, int, int,
                  int strength) {
    if (strength <= 0) return;
    const int64_t t = strength;
    filter_inner(plane, width, rows, stride, [t](const uint8_t* a, int s, const Neighbours& n) {
        int64_t sum = 16 * a[0], weights = 16;
        for (ptrdiff_t offset : n.offsets) {
            // A distance of 0 always gives 16. Larger t flattens the weights: at d = 9, t = 1
            // gives 8 and t = 2 gives 10.
            const int64_t w = (144 * t) / (9 * t + patch_distance(a, s, offset));
            sum += w * a[offset];
            weights += w;
        }
        // Adding half the weight sum rounds to nearest.
        return static_cast<int>((sum + (weights >> 1)) / weights);
    });
}

void patch_filter_region(uint8_t* plane, int y0, int x0, int size, int width, int height) {
    region_plane(plane, y0, x0, size, width, height);
}

void patch_filter_region_planes(uint8_t* y_plane, uint8_t* u_plane, uint8_t* v_plane, int y0,
                                int x0, int size, int width, int height) {
    region_plane(y_plane, y0, x0, size, width, height);
    // Chroma positions and sizes are halved with a floor, so an odd y0 moves down to the even
    // row's chroma line.
    region_plane(u_plane, y0 >> 1, x0 >> 1, size >> 1, width >> 1, height >> 1);
    region_plane(v_plane, y0 >> 1, x0 >> 1, size >> 1, width >> 1, height >> 1);
}

void patch_filter_region_frame(const denoise_context* ctx, uint8_t* frame, int, int, int y0,
                               int x0, int size) {
    if (!ctx || !frame) return;
    // U starts at luma_size and V at 5/4 of it; for 64 x 176 that is 11264 and 14080.
    patch_filter_region_planes(frame, frame + ctx->luma_size,
                               frame + ((5 * static_cast<ptrdiff_t>(ctx->luma_size)) >> 2), y0,
                               x0, size, ctx->width(), ctx->height());
}

}  // namespace enhance
