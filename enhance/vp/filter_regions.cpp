// Filtering a list of rectangles of a plane, each with its own radius and
// strength. Without a selection mask a rectangle is filtered as a plane of
// its own; with a mask only selected pixels enter the windows and change,
// and the windows are summed directly (a count and sums per window).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "enhance/guided_bilateral.h"
#include "enhance/vp/float_convert.h"
#include "enhance/vp/gaussian_weight.h"

namespace enhance::vp {
namespace {

// A region in plane coordinates. Once usable accepts it, x and y are at least 0 and w and h are at
// least 1.
struct Rect {
    int x, y, w, h;
};

// The rectangle, when it has an area and lies within the row stride.
bool usable(const filter_region& r, int32_t stride, Rect* out) {
    // Negative corners and empty sizes are rejected, so every Rect built here has a non-negative
    // origin and a non-empty size.
    if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1) return false;
    // Sides above EDGE_FILTER_MAX_DIMENSION are refused, the same bound that filter_plane_size_ok
    // applies when a guided filter is created, so masked regions are held to it too.
    if (r.width > EDGE_FILTER_MAX_DIMENSION || r.height > EDGE_FILTER_MAX_DIMENSION) return false;
    // The sum is formed in 64 bits so a large x plus width cannot wrap. A rectangle that ends
    // exactly at the stride is still accepted.
    if (static_cast<int64_t>(r.x) + r.width > stride) return false;
    *out = {r.x, r.y, r.width, r.height};
    return true;
}

// Gives the plane index of pixel (x, y), counted from the rectangle's corner. For example, r at
// (4, 2) with stride 100 and (x, y) = (1, 3) gives 5 * 100 + 5 = 505.
inline size_t at(const Rect& r, int32_t stride, int x, int y) {
    return (static_cast<size_t>(r.y) + y) * static_cast<size_t>(stride) + r.x + x;
}

void copy_out(const uint8_t* plane, int32_t stride, const Rect& r, uint8_t* block) {
    // Packs the rectangle's rows into a contiguous block of r.w bytes per row, the layout a filter
    // of width r.w works on.
    for (int y = 0; y < r.h; ++y) std::memcpy(block + static_cast<size_t>(y) * r.w, plane + at(r, stride, 0, y), r.w);
}

void copy_in(const uint8_t* block, int32_t stride, const Rect& r, uint8_t* plane) {
    // Reverses copy_out: the packed rows go back into the same rectangle of the destination plane.
    for (int y = 0; y < r.h; ++y) std::memcpy(plane + at(r, stride, 0, y), block + static_cast<size_t>(y) * r.w, r.w);
}

// A rectangle filtered as a plane of its own, through a filter made for it.
template <typename Make, typename Apply, typename Free>
void filter_whole(const uint8_t* source, uint8_t* destination, int32_t stride, const Rect& r,
                  Make make, Apply apply, Free release) {
    // A filter of exactly w by h is created and released on every call. If creation fails, the
    // rectangle in destination is not written.
    auto* filter = make(r.w, r.h);
    if (!filter) return;
    std::vector<uint8_t> block(static_cast<size_t>(r.w) * r.h);
    copy_out(source, stride, r, block.data());
    // The block is filtered in place and then copied to destination, so the source plane is only
    // read.
    apply(block.data(), block.data(), filter);
    copy_in(block.data(), stride, r, destination);
    release(&filter);
}

// The window of (x, y) with radius rad, clipped to the rectangle.
struct Window {
    int x0, x1, y0, y1;  // inclusive
};

inline Window window(const Rect& r, int x, int y, int rad) {
    // Each bound is clamped separately, so near an edge the window shrinks instead of shifting.
    // With r.w = 10, x = 1 and rad = 3, it spans columns 0..4.
    return {std::max(x - rad, 0), std::min(x + rad, r.w - 1), std::max(y - rad, 0),
            std::min(y + rad, r.h - 1)};
}

void guided_masked(const uint8_t* source, uint8_t* destination, int32_t stride, const uint8_t* mask,
                   const Rect& r, const filter_region_params& p) {
    // The radius is truncated and then held to 0..max(w, h). A radius of 3.9 gives 3, and a radius
    // beyond the longer side already covers the whole rectangle.
    const int rad = std::clamp(truncate_to_int32(p.radius), 0, std::max(r.w, r.h));
    float eps = p.strength * p.strength;
    // A square is never negative, so this only replaces NaN or infinity by 0.
    if (!(eps > 0.0f) || !std::isfinite(eps)) eps = 0.0f;
    const size_t n = static_cast<size_t>(r.w) * r.h;
    // The mask shares the source's stride and positions, so both are read through the same index.
    auto selected = [&](int x, int y) { return mask[at(r, stride, x, y)] != 0; };
    auto value = [&](int x, int y) { return source[at(r, stride, x, y)]; };

    // Per selected pixel: the count of selected pixels in its window and
    // their mean and mean square (exact integer sums).
    std::vector<float> a(n, 0.0f), b(n, 0.0f);
    std::vector<int32_t> count(n, 0);
    for (int y = 0; y < r.h; ++y) {
        for (int x = 0; x < r.w; ++x) {
            // Only selected pixels get a, b and count. The others stay 0, and the second pass
            // skips them as well.
            if (!selected(x, y)) continue;
            const Window win = window(r, x, y, rad);
            int64_t s = 0, s2 = 0;
            int32_t c = 0;
            for (int v = win.y0; v <= win.y1; ++v) {
                for (int u = win.x0; u <= win.x1; ++u) {
                    if (!selected(u, v)) continue;
                    const int64_t i = value(u, v);
                    s += i, s2 += i * i, ++c;
                }
            }
            const size_t k = static_cast<size_t>(y) * r.w + x;
            // c is at least 1, because the pixel is selected and lies in its own window.
            const float inv = 1.0f / static_cast<float>(c);
            const float mean = static_cast<float>(s) * inv;
            const float mean2 = static_cast<float>(s2) * inv;
            const float var = mean2 - mean * mean;
            // A window without variance has gain 0 (also for eps 0).
            a[k] = var > 0.0f ? var / (eps + var) : 0.0f;
            b[k] = (1.0f - a[k]) * mean;
            count[k] = c;
        }
    }
    // Each selected pixel from the gains and offsets of the selected pixels
    // in its window; unselected pixels keep their source value.
    for (int y = 0; y < r.h; ++y) {
        for (int x = 0; x < r.w; ++x) {
            const size_t out = at(r, stride, x, y);
            if (!selected(x, y)) {
                destination[out] = source[out];
                continue;
            }
            const Window win = window(r, x, y, rad);
            float sa = 0.0f, sb = 0.0f;
            for (int v = win.y0; v <= win.y1; ++v) {
                for (int u = win.x0; u <= win.x1; ++u) {
                    if (!selected(u, v)) continue;
                    // The window and the selection test are the same as in the first pass, so the
                    // centre's count is exactly the number of terms added into sa and sb.
                    const size_t k = static_cast<size_t>(v) * r.w + u;
                    sa += a[k], sb += b[k];
                }
            }
            const float c = static_cast<float>(count[static_cast<size_t>(y) * r.w + x]);
            // Averages the window's models and applies the average to the pixel. The 0.5 rounds
            // before truncate_to_byte truncates: 99.6 becomes 100.
            destination[out] = truncate_to_byte((sb + sa * static_cast<float>(source[out])) / c + 0.5f);
        }
    }
}

void bilateral_masked(const uint8_t* source, uint8_t* destination, int32_t stride,
                      const uint8_t* mask, const Rect& r, const filter_region_params& p) {
    // Uses the same window rule as the whole-rectangle filter, capped at
    // BILATERAL_MAX_WINDOW_RADIUS. A radius of 2 gives truncate(3.0) = 3.
    const int R = std::min(bilateral_window_for(p.radius), static_cast<int>(BILATERAL_MAX_WINDOW_RADIUS));
    const float spatial_sigma = sanitize_sigma(p.radius);
    const float range_sigma = sanitize_sigma(p.strength);
    struct Offset {
        int dx, dy;
        float weight;
    };
    std::vector<Offset> offsets;
    for (int dy = -R; dy <= R; ++dy) {
        for (int dx = -R; dx <= R; ++dx) {
            const float d2 = static_cast<float>(dx * dx + dy * dy);
            // Only offsets inside a disc of radius R are kept, each with its spatial weight
            // computed once for the whole rectangle.
            if (d2 <= static_cast<float>(R * R)) offsets.push_back({dx, dy, gaussian_weight(d2, spatial_sigma)});
        }
    }
    float range[256];
    // Range weights are indexed by the absolute difference of two levels, and 0..255 covers every
    // pair of 8-bit values.
    for (int d = 0; d < 256; ++d) range[d] = gaussian_weight(static_cast<float>(d * d), range_sigma);

    for (int y = 0; y < r.h; ++y) {
        for (int x = 0; x < r.w; ++x) {
            const size_t out = at(r, stride, x, y);
            const int c = source[out];
            if (!mask[out]) {
                destination[out] = static_cast<uint8_t>(c);
                continue;
            }
            float sum_w = 0.0f, sum_uw = 0.0f;
            for (const Offset& o : offsets) {
                const int u = x + o.dx, v = y + o.dy;
                // Offsets that fall outside the rectangle are skipped rather than mirrored, so no
                // pixel outside the rectangle is read.
                if (u < 0 || v < 0 || u >= r.w || v >= r.h) continue;
                const size_t k = at(r, stride, u, v);
                // Unselected neighbours add nothing, so their values never reach selected pixels.
                if (!mask[k]) continue;
                const int value = source[k];
                const float w = range[std::abs(value - c)] * o.weight;
                sum_w += w;
                sum_uw += static_cast<float>(value) * w;
            }
            // The centre offset (0, 0) is always in the list and weighs 1 * 1, so a selected
            // pixel's own value always enters its average.
            destination[out] = sum_w > 0.0f ? truncate_to_byte(sum_uw / sum_w) : static_cast<uint8_t>(c);
        }
    }
}

template <typename Whole, typename Masked>
void filter_regions(const uint8_t* source, uint8_t* destination, int32_t stride,
                    const filter_region* regions, const filter_region_params* params,
                    int32_t count, const uint8_t* mask, Whole whole, Masked masked) {
    // A count of zero or less runs no iterations. regions and params are read in parallel:
    // params[i] applies to regions[i].
    if (!source || !destination || !regions || !params || stride < 1) return;
    for (int32_t i = 0; i < count; ++i) {
        Rect r{};
        // Regions that fail usable are skipped without notice, and their pixels in destination
        // keep whatever they held.
        if (!usable(regions[i], stride, &r)) continue;
        if (mask) {
            masked(source, destination, stride, mask, r, params[i]);
        } else {
            whole(source, destination, stride, r, params[i]);
        }
    }
}

}  // namespace
}  // namespace enhance::vp

using namespace enhance::vp;

extern "C" void guided_filter_regions(const uint8_t* source, uint8_t* destination, int32_t stride,
                                      int32_t, const filter_region* regions,
                                      const filter_region_params* params, int32_t count,
                                      const uint8_t* mask) {
    auto whole = [](const uint8_t* src, uint8_t* dst, int32_t s, const Rect& r, const filter_region_params& p) {
        // Nothing is clamped here: guided_filter_create raises a negative radius to 0 and replaces
        // a non-finite eps by 0.
        const int rad = truncate_to_int32(p.radius);
        const float eps = p.strength * p.strength;
        filter_whole(src, dst, s, r, [&](int w, int h) { return guided_filter_create(w, h, rad, eps); },
                     guided_filter_apply, guided_filter_free);
    };
    filter_regions(source, destination, stride, regions, params, count, mask, whole, guided_masked);
}

extern "C" void bilateral_filter_regions(const uint8_t* source, uint8_t* destination,
                                         int32_t stride, int32_t, const filter_region* regions,
                                         const filter_region_params* params, int32_t count,
                                         const uint8_t* mask) {
    auto whole = [](const uint8_t* src, uint8_t* dst, int32_t s, const Rect& r, const filter_region_params& p) {
        // The spatial sigma is p.radius, and the window radius follows from it: a radius of 4
        // gives a window radius of 6.
        const int window = bilateral_window_for(p.radius);
        filter_whole(src, dst, s, r,
                     [&](int w, int h) { return bilateral_filter_create(w, h, window, p.radius, p.strength); },
                     bilateral_filter_apply, bilateral_filter_free);
    };
    filter_regions(source, destination, stride, regions, params, count, mask, whole, bilateral_masked);
}
