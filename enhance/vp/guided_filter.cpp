// The self-guided filter: per window, the linear model out = a I + b that
// keeps edges (large variance: a near 1) and flattens noise (small variance:
// a near 0), with a and b averaged over every window that covers a pixel.
// Single precision throughout; four window sums per plane.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "enhance/guided_bilateral.h"
#include "enhance/vp/float_convert.h"
#include "enhance/vp/plane_alloc.h"

namespace enhance::vp {
namespace {

constexpr int kPlaneCount = 7;

float* guided_filter::*const kPlanes[kPlaneCount] = {
    &guided_filter::inverse_count, &guided_filter::sum,    &guided_filter::square,
    &guided_filter::square_sum,    &guided_filter::input,  &guided_filter::offset,
    &guided_filter::scratch};

void release(guided_filter* f) {
    for (auto plane : kPlanes) free_plane(f->*plane);
    delete f;
}

struct Release {
    void operator()(guided_filter* f) const { release(f); }
};

}  // namespace
}  // namespace enhance::vp

using namespace enhance::vp;

extern "C" guided_filter* guided_filter_create(int32_t width, int32_t height, int32_t radius,
                                               float eps) {
    if (!filter_plane_size_ok(width, height)) return nullptr;
    std::unique_ptr<guided_filter, Release> f(new (std::nothrow) guided_filter{});
    if (!f) return nullptr;
    f->radius = std::max(radius, 0);
    f->width = width;
    f->height = height;
    f->eps = (eps > 0.0f && std::isfinite(eps)) ? eps : 0.0f;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (auto plane : kPlanes) {
        f.get()->*plane = alloc_plane<float>(n);
        if (!(f.get()->*plane)) return nullptr;
    }
    // Pixels per clipped window: the window sum of ones.
    std::fill_n(f->inverse_count, n, 1.0f);
    box_sum(width, height, f->radius, f->inverse_count, f->inverse_count, f->scratch);
    for (size_t i = 0; i < n; ++i) f->inverse_count[i] = 1.0f / f->inverse_count[i];
    return f.release();
}

extern "C" void guided_filter_apply(const uint8_t* source, uint8_t* destination,
                                    guided_filter* f) {
    if (!source || !destination || !f) return;
    const int w = f->width, h = f->height, r = f->radius;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const float eps = f->eps;
    float* const inv = f->inverse_count;
    float* const in = f->input;
    float* const sq = f->square;
    for (size_t i = 0; i < n; ++i) {
        const float v = source[i];
        in[i] = v;
        sq[i] = v * v;
    }
    box_sum(w, h, r, in, f->sum, f->scratch);
    box_sum(w, h, r, sq, f->square_sum, f->scratch);

    // The window's mean and variance give its gain a and offset b. The true
    // variance is never negative, so a value below 0 (rounding of the running
    // sums) counts as a window without variance, whose gain is 0.
    const float* s = f->sum;
    const float* s2 = f->square_sum;
    float* a = in;
    float* b = f->offset;
    for (size_t i = 0; i < n; ++i) {
        const float mean = s[i] * inv[i];
        const float var = inv[i] * s2[i] - mean * mean;
        // Written without branches so the loop vectorises: with no variance
        // the quotient is 0 / eps, or 0 / (the least float) when eps is 0;
        // with variance the bound never applies.
        const float v = std::max(var, 0.0f);
        const float gain = v / std::max(eps + v, std::numeric_limits<float>::denorm_min());
        a[i] = gain;
        b[i] = (1.0f - gain) * mean;
    }
    box_sum(w, h, r, a, a, f->scratch);
    box_sum(w, h, r, b, b, f->scratch);

    for (size_t i = 0; i < n; ++i) {
        const float v = (static_cast<float>(source[i]) * a[i] + b[i]) * inv[i] + 0.5f;
        destination[i] = truncate_to_byte(v);
    }
}

extern "C" void guided_filter_free(guided_filter** filter) {
    if (!filter || !*filter) return;
    release(*filter);
    *filter = nullptr;
}
