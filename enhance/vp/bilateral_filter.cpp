// The bilateral filter's object: the circular window's offsets, the weight
// tables indexed by offset and sample difference, the pixel index map and
// the mirrored padding that lets the per-pixel loop read any neighbour
// without a bounds test.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "enhance/guided_bilateral.h"
#include "enhance/vp/bilateral_kernel.h"
#include "enhance/vp/gaussian_weight.h"
#include "enhance/vp/plane_alloc.h"

namespace enhance::vp {
namespace {

// Index j stands for the sample difference j - 255: j = 0 is -255, j = 255 is 0 and j = 510 is
// 255.
constexpr int kDifferences = 511;  // d = -255 .. 255

// Called by the unique_ptr deleter on every early return in create, and by bilateral_filter_free.
// It frees each buffer and then the object.
void release(bilateral_filter* f) {
    free_plane(f->index_map);
    free_plane(f->offsets);
    free_plane(f->weights);
    free_plane(f->weighted_diffs);
    free_plane(f->padded);
    delete f;
}

struct Release {
    void operator()(bilateral_filter* f) const { release(f); }
};

// Index i mirrored into 0..n-1 with the edge sample repeated (-1 -> 0,
// n -> n - 1); indices further out keep mirroring, with period 2n.
int mirror(int i, int n) {
    // Example with n = 4: -1 gives m = 7 and then 0; 4 gives 3; -5 gives m = 3 and stays 3.
    const int period = 2 * n;
    int m = i % period;
    if (m < 0) m += period;
    return m < n ? m : period - 1 - m;
}

}  // namespace
}  // namespace enhance::vp

using namespace enhance::vp;

extern "C" bilateral_filter* bilateral_filter_create(int32_t width, int32_t height,
                                                     int32_t window_radius, float spatial_sigma,
                                                     float range_sigma) {
    if (!filter_plane_size_ok(width, height)) return nullptr;
    std::unique_ptr<bilateral_filter, Release> f(new (std::nothrow) bilateral_filter{});
    if (!f) return nullptr;
    // The radius is clamped to 0..BILATERAL_MAX_WINDOW_RADIUS. A negative radius gives R = 0, a
    // window of one sample.
    const int R = std::clamp(window_radius, 0, static_cast<int32_t>(BILATERAL_MAX_WINDOW_RADIUS));
    f->window_radius = R;
    f->width = width;
    f->height = height;
    f->spatial_sigma = sanitize_sigma(spatial_sigma);
    f->range_sigma = sanitize_sigma(range_sigma);
    const int padded_width = width + 2 * R;
    const size_t padded_size = static_cast<size_t>(padded_width) * static_cast<size_t>(height + 2 * R);

    // Offsets of the circular window, dy outer and dx inner, with their
    // spatial weights.
    const size_t most = static_cast<size_t>(2 * R + 1) * static_cast<size_t>(2 * R + 1);
    f->offsets = alloc_plane<int32_t>(most);
    std::unique_ptr<float[]> spatial(new (std::nothrow) float[most]);
    if (!f->offsets || !spatial) return nullptr;
    int K = 0;
    for (int dy = -R; dy <= R; ++dy) {
        for (int dx = -R; dx <= R; ++dx) {
            const float d2 = static_cast<float>(dx * dx + dy * dy);
            // Offsets outside the disc of radius R are skipped. With R = 1 the four corners (d2 =
            // 2) are dropped, leaving K = 5; with R = 0, K = 1.
            if (d2 > static_cast<float>(R * R)) continue;
            spatial[K] = gaussian_weight(d2, f->spatial_sigma);
            // Each offset is a linear distance in the padded buffer, so neighbour k of a pixel
            // sits at its index_map entry plus offsets[k].
            f->offsets[K] = dy * padded_width + dx;
            ++K;
        }
    }
    f->offset_count = K;

    float range[kDifferences];
    for (int j = 0; j < kDifferences; ++j) {
        const float d = static_cast<float>(j - 255);
        range[j] = gaussian_weight(d * d, f->range_sigma);
    }

    // The tables hold one row of 511 entries per kept offset, looked up by offset k and difference
    // index j.
    const size_t table = static_cast<size_t>(K) * kDifferences;
    f->weights = alloc_plane<float>(table);
    f->weighted_diffs = alloc_plane<float>(table);
    if (!f->weights || !f->weighted_diffs) return nullptr;
    for (int k = 0; k < K; ++k) {
        float* w_row = f->weights + static_cast<size_t>(k) * kDifferences;
        float* d_row = f->weighted_diffs + static_cast<size_t>(k) * kDifferences;
        for (int j = 0; j < kDifferences; ++j) {
            float w = range[j] * spatial[k];
            // Products under 0.001 become exactly 0, so those neighbours add nothing to either
            // table.
            if (static_cast<double>(w) < 0.001) w = 0.0f;
            w_row[j] = w;
            // Example: j = 265 (d = 10) with w = 0.5 stores 5.
            d_row[j] = static_cast<float>(j - 255) * w;
        }
    }

    f->index_map = alloc_plane<int32_t>(static_cast<size_t>(width) * static_cast<size_t>(height));
    f->padded = alloc_plane<uint8_t>(padded_size);
    if (!f->index_map || !f->padded) return nullptr;
    int32_t* map = f->index_map;
    for (int y = 0; y < height; ++y) {
        // Pixel (x, y) maps to its place inside the R-wide margin. With R = 2 it lands at (y + 2)
        // * (width + 4) + x + 2.
        for (int x = 0; x < width; ++x) *map++ = (y + R) * padded_width + x + R;
    }
    return f.release();
}

extern "C" void bilateral_pad_plane(const uint8_t* source, uint8_t* padded, int32_t width,
                                    int32_t height, int32_t window_radius) {
    if (!source || !padded || width < 1 || height < 1) return;
    const int R = std::max(window_radius, 0);
    const size_t pw = static_cast<size_t>(width) + 2 * static_cast<size_t>(R);
    for (int y = 0; y < height; ++y) {
        // The source is read as packed rows, row y starting at y * width.
        const uint8_t* in = source + static_cast<size_t>(y) * width;
        uint8_t* row = padded + (static_cast<size_t>(y) + R) * pw;
        std::memcpy(row + R, in, static_cast<size_t>(width));
        // Left and right margins are mirrored from the same row, with the edge sample repeated,
        // using the period-2n rule of mirror.
        for (int x = 1; x <= R; ++x) {
            row[R - x] = in[mirror(-x, width)];
            row[static_cast<size_t>(R) + width - 1 + x] = in[mirror(width - 1 + x, width)];
        }
    }
    // Top and bottom margins copy whole padded rows, corners included. This relies on the first
    // loop having already filled those rows' side margins.
    for (int y = 1; y <= R; ++y) {
        const int above = mirror(-y, height), below = mirror(height - 1 + y, height);
        std::memcpy(padded + static_cast<size_t>(R - y) * pw,
                    padded + (static_cast<size_t>(R) + above) * pw, pw);
        std::memcpy(padded + (static_cast<size_t>(R) + height - 1 + y) * pw,
                    padded + (static_cast<size_t>(R) + below) * pw, pw);
    }
}

extern "C" void bilateral_filter_apply(const uint8_t* source, uint8_t* destination,
                                       bilateral_filter* filter) {
    if (!source || !destination || !filter) return;
    // Every sample is read from the padded copy, so the destination may be
    // the source itself.
    bilateral_pad_plane(source, filter->padded, filter->width, filter->height,
                        filter->window_radius);
    bilateral_run(*filter, destination);
}

extern "C" void bilateral_filter_free(bilateral_filter** filter) {
    // A null pointer, or a pointer to null, is ignored. The caller's pointer is cleared
    // afterwards, so a second free does nothing.
    if (!filter || !*filter) return;
    release(*filter);
    *filter = nullptr;
}
