/*
 * Denoises the luma plane in four horizontal bands. For each band it builds a two-level pyramid
 * from a frame copy, smooths both residuals with residual_smooth, and recombines. The
 * recombination writes only the band's core rows back into the frame. Neighbouring bands overlap
 * by up to 20 rows, which the pyramid and smoothing read but the recombination does not write.
 */
#include "enhance/denoise/spatial/spatial_denoise.h"

#include <algorithm>
#include <cstring>

#include "enhance/common/plane_resample2.h"
#include "enhance/denoise/spatial/pyramid_recombine.h"
#include "enhance/denoise/spatial/residual_smooth.h"

namespace enhance {

constexpr int kBands = 4;
constexpr int kOverlap = 20;

SpatialBand spatial_band(int index, int height) {
    // For height 1080, q = 270. Band 1 has core rows 270..540 and starts at 250, and its end grows
    // from 560 to 562 so the span of 312 rows is a multiple of 4.
    const int q = height >> 2;
    SpatialBand b{};
    b.core_start = index * q;
    // The last band runs to the frame's bottom and takes any rows left by the quarter's rounding.
    b.core_end = index == kBands - 1 ? height : std::min(b.core_start + q, height);
    b.start = index == 0 ? 0 : b.core_start - kOverlap;
    if (index == kBands - 1) {
        b.end = height;
    } else {
        b.end = std::min(b.core_end + kOverlap, height);
        // Rounding the span up to a multiple of 4 lets the half and quarter levels halve it
        // exactly; it is still capped at the height.
        const int spare = (b.end - b.start) % 4;
        if (spare != 0) b.end = std::min(b.end + 4 - spare, height);
    }
    return b;
}

// The largest band span, which the scratch planes must hold.
int spatial_band_max_rows(int height) {
    int rows = 0;
    for (int i = 0; i < kBands; ++i) rows = std::max(rows, spatial_band(i, height).rows());
    return rows;
}

void spatial_denoise(denoise_context* ctx, uint8_t* frame) {
    const int w = ctx->width(), h = ctx->height();
    SpatialScratch& s = ctx->spatial;
    ctx->report("start spatial denoise image ");
    // Bands are cut from the copy, so overlapping bands never see each
    // other's output.
    std::memcpy(s.copy.data(), frame, static_cast<size_t>(ctx->luma_size));

    const int hw = w >> 1, qw = w >> 2;
    for (int i = 0; i < kBands; ++i) {
        const SpatialBand band = spatial_band(i, h);
        const int n = band.rows(), hn = n >> 1, qn = n >> 2;
        const bool first = i == 0, last = i == kBands - 1;
        const uint8_t* rows = s.copy.data() + static_cast<size_t>(band.start) * w;

        // Level 0: residual0 is the band minus the doubled half plane.
        plane_downsample2(rows, w, w, n, s.half.data(), hw, hw, hn);
        plane_upsample2(s.half.data(), hw, hw, hn, s.upsampled.data(), w, w, n);
        residual_subtract(rows, s.upsampled.data(), s.residual0.data(), w, w, n);
        residual_smooth(*ctx, s.residual0.data(), w, n, 0, 1, band.start, first, last);
        ctx->report("finish NLM image L0 ");

        // Level 1: the same step one level down, from the half plane.
        plane_downsample2(s.half.data(), hw, hw, hn, s.quarter.data(), qw, qw, qn);
        plane_upsample2(s.quarter.data(), qw, qw, qn, s.upsampled.data(), hw, hw, hn);
        residual_subtract(s.half.data(), s.upsampled.data(), s.residual1.data(), hw, hw, hn);
        residual_smooth(*ctx, s.residual1.data(), hw, hn, 1, 1, band.start, first, last);
        ctx->report("finish NLM image L1 ");
        ctx->report("finish spatial denoise image ");

        // Method 1 (binomial) with the band's core offset and tail, so only core rows land in the
        // frame.
        pyramid_recombine2(frame + static_cast<size_t>(band.start) * w, s.residual0.data(),
                           s.residual1.data(), s.quarter.data(), s.half.data(), w, n, w, 1,
                           band.core_start - band.start, band.end - band.core_end);
        ctx->report("finish combine image ");
    }
}

}  // namespace enhance
