// The direct band renderer: per output pixel a ray, the seam correction for
// the second lens, the image point and a bilinear sample of every byte.
#include "calibration/seam/lens_band_render.h"

#include <algorithm>
#include <cmath>

#include "calibration/seam_lines.h"
#include "calibration/stitch_map.h"

namespace {

// The low bound is tested first, so any value below lo returns lo before hi is consulted.
double clamp_to(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;   // NaN lands on the low edge
    return v > hi ? hi : v;
}

// Refuses in a fixed order and returns the first failure found: pointers and curve length, sizes
// and strides, field of view, circle values, then seam pairs.
int check(const LensBandRequest& r) {
    if (r.curve == nullptr || r.curve->count < 5 || r.source == nullptr || r.output == nullptr) {
        return STITCH_ERR_RECORD;
    }
    if (r.bytes_per_pixel < 1 || r.bytes_per_pixel > 4 || r.source_width < 8 ||
        r.source_height < 4 || r.source_stride < r.source_width * r.bytes_per_pixel ||
        r.output_columns <= 0 || r.total_rows <= 0 ||
        r.output_stride < r.output_columns * r.bytes_per_pixel) {
        return STITCH_ERR_SIZE;
    }
    if (!(r.fov > 0.0f && r.fov <= 360.0f)) return STITCH_ERR_FOV;
    if (!std::isfinite(r.radius) || !std::isfinite(r.radius_factor) || !std::isfinite(r.center_x) ||
        !std::isfinite(r.center_y) || r.radius <= 0.0f) {
        return STITCH_ERR_CIRCLE;
    }
    if (r.pair_count < 0 || r.pair_count > kDualSeamSlots) return STITCH_ERR_SEAM;
    if (r.pair_count > 0 && (r.first_set == nullptr || r.second_set == nullptr)) return STITCH_ERR_SEAM;
    // The curve radius at half the field of view; lens_band_render divides by it, so a zero,
    // negative or NaN value is refused here.
    double r_edge = lens_curve_lookup(*r.curve, r.fov * M_PI / 360.0, 1.0);
    if (!(r_edge > 1e-6)) return STITCH_ERR_FOV;
    return STITCH_OK;
}

}  // namespace

int lens_band_render(const LensBandRequest& r) {
    int rc = check(r);
    if (rc != STITCH_OK) return rc;
    // Rows and columns share one step: total_rows rows span pi in ray angle, so 2 x total_rows
    // columns would span the whole azimuth circle.
    const double step = M_PI / r.total_rows;
    // Scales the curve so the edge of the field lands on the circle radius; with fov 200 the
    // lookup is at 100 degrees (1.745 rad).
    const double scale = r.radius / lens_curve_lookup(*r.curve, r.fov * M_PI / 360.0, 1.0);
    SeamLines seam;
    const bool corrected = !r.first_lens && r.pair_count > 0;
    if (corrected) seam.build(r.first_set, r.second_set, r.pair_count);
    const int half = r.source_width / 2;
    // Each lens samples only its own half of the frame; the upper bounds stop two pixels short so
    // the x + 1 and y + 1 neighbours stay inside.
    const double x_lo = r.first_lens ? 0.0 : half;
    const double x_hi = r.first_lens ? half - 2.0 : r.source_width - 2.0;
    const double y_hi = r.source_height - 2.0;
    const int bpp = r.bytes_per_pixel;
    const int row_begin = std::max(r.start_row, 0);
    // Summed in 64 bits so a large row_count cannot overflow the end row.
    const int row_end = static_cast<int>(
        std::min<int64_t>(r.total_rows, static_cast<int64_t>(r.start_row) + r.row_count));
    for (int row = row_begin; row < row_end; ++row) {
        // Rows land at their absolute index, so the output must hold row_end rows even when
        // start_row is large.
        uint8_t* out = r.output + static_cast<size_t>(row) * r.output_stride;
        for (int c = 0; c < r.output_columns; ++c) {
            // Recomputed for every column because the seam correction overwrites theta and phi.
            double theta = r.first_lens ? row * step : M_PI - row * step;
            double phi = r.first_lens ? -c * step : -M_PI + c * step;
            if (corrected) seam.correct(static_cast<float>(theta), static_cast<float>(phi), &phi, &theta);
            double k = lens_curve_lookup(*r.curve, theta, scale) * r.radius_factor;
            double X = clamp_to(std::cos(phi) * k + r.center_x, x_lo, x_hi);
            double Y = clamp_to(std::sin(phi) * k + r.center_y, 0.0, y_hi);
            int x = static_cast<int>(X), y = static_cast<int>(Y);
            float fx = static_cast<float>(X - x), fy = static_cast<float>(Y - y);
            const uint8_t* p = r.source + static_cast<size_t>(y) * r.source_stride +
                               static_cast<size_t>(x) * bpp;
            for (int b = 0; b < bpp; ++b) {
                float top = p[b] * (1 - fx) + p[b + bpp] * fx;
                float bottom = p[b + r.source_stride] * (1 - fx) + p[b + r.source_stride + bpp] * fx;
                // Adding 0.5 before the truncating cast rounds to nearest; the min keeps 255.5 at
                // 255.
                float v = top * (1 - fy) + bottom * fy + 0.5f;
                out[static_cast<size_t>(c) * bpp + b] = static_cast<uint8_t>(std::min(255.0f, v));
            }
        }
    }
    return STITCH_OK;
}
