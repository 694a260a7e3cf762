/*
 * Builds two grids that map output positions to (u, v) source pixels of a one-lens picture, both
 * through the single-lens curve scaled by radius / kSingleCurveEdgeRadius and centred on (cx, cy).
 * single_mark_grid walks rings of constant off-axis angle with the unchecked curve evaluation and
 * clamps each point to the picture. dome_grid_compute tilts a flat view plane by an elevation
 * derived from phi. It turns each plane point into an azimuth, shifted by theta, and an off-axis
 * angle, and maps that angle through the curve lookup without clamping.
 */
#include "calibration/grid/single_grid.h"

#include "calibration/single_lens_curve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDomePi = 3.1415926535898f;   // the dome's degree-to-radian constant
constexpr float kNearlyRightAngle = 1.5706218f; // dome elevation for a view along the axis

float deg_to_rad(float deg) { return deg * kDomePi / 180.0f; }

}  // namespace

void single_mark_grid(int w, int h, int cols, int rows, int cx, int cy, float /*lens_fov*/,
                      float radius, float* out) {
    // rows == 0 still writes one ring, at angle 0. cols <= 0 returns before step would divide by
    // zero.
    if (out == nullptr || rows < 0 || cols <= 0) return;
    // One step serves both the azimuth between columns and the angle between rows. For example,
    // cols = 36 gives about 0.1745 rad, so row 3 lies 0.5236 rad off the axis.
    const float step = static_cast<float>(2.0 * kPi / cols);
    const float k = radius / kSingleCurveEdgeRadius;
    const float max_u = static_cast<float>(w - 1);
    const float max_v = static_cast<float>(h - 1);
    // Each row holds cols + 1 pairs, because the last pair repeats the first to close the ring.
    const size_t stride = static_cast<size_t>(cols) + 1;

    float angle = 0.0f;
    for (int i = 0; i <= rows; ++i) {
        // The grid's rows go past 95 degrees: evaluate without the range test.
        const float r = single_lens_curve_eval(single_lens_curve_angles, single_lens_curve_radii, angle, k);
        float* row = out + static_cast<size_t>(i) * stride * 2;
        float azimuth = 4.712389f;
        for (int j = 0; j < cols; ++j) {
            float u = std::cos(azimuth) * r + static_cast<float>(cx);
            float v = std::sin(azimuth) * r + static_cast<float>(cy);
            u = std::max(std::min(u, max_u), 0.0f);
            v = std::max(std::min(v, max_v), 0.0f);
            row[2 * j] = u;
            row[2 * j + 1] = v;
            azimuth -= step;
        }
        // The closing column copies the already clamped first point, so the ring's ends meet
        // exactly.
        row[2 * cols] = row[0];
        row[2 * cols + 1] = row[1];
        angle += step;
    }
}

void dome_grid_compute(int cx, int cy, float* out, int cols, int rows, float radius, float lens_fov,
                       float theta, float phi, float view_fov) {
    if (out == nullptr || cols <= 0 || rows <= 0) return;

    // Keep the view inside the lens circle.
    phi = std::fabs(phi);
    const float half = lens_fov / 2.0f;
    const float hv = view_fov / 2.0f;
    // The off-axis tilt is capped so that the view's half width still fits inside the lens. For
    // example, with lens_fov 200 and view_fov 90 (half 100, hv 45), phi 30 gives t = 30, while phi
    // 70 (115 >= 100) gives t = 55.
    const float t = (hv + phi < half) ? phi : half - hv;
    // e is the elevation 90 - t in radians. For example, t = 30 gives about 1.047 rad.
    const float e = (t == 0.0f) ? kNearlyRightAngle : deg_to_rad(180.0f - t - 90.0f);

    // The view plane: x falls along the columns, y along the rows.
    const float hv_rad = deg_to_rad(hv);
    const float s = std::sin(hv_rad) * 1.4142f;
    const float c = std::cos(hv_rad);
    // Columns are spaced so that cols steps span the plane's full width 2s. Rows use the same
    // spacing, and y0 scales the start by rows / cols to keep the cells square.
    const float delta = 2.0f * s / static_cast<float>(cols);
    const float x0 = e > 0.0f ? s : -s;
    const float y0 = (e > 0.0f ? 1.0f : -1.0f) * (static_cast<float>(rows) / static_cast<float>(cols)) * s;
    const float dir = e > 0.0f ? -1.0f : 1.0f;

    float m = std::tan(e);
    // The slope's magnitude is kept at least 0.00001, with its sign, so that 1 / m stays finite.
    if (std::fabs(m) < 0.00001f) m = std::copysign(0.00001f, m);
    const float inv_m = 1.0f / m;
    const float norm = std::sqrt(inv_m * inv_m + 1.0f);
    const float se = 1.0f / norm;
    // For e in (0, pi/2), se and ce are sin e and cos e. For example, e = 60 degrees gives m ≈
    // 1.732, norm ≈ 1.1547, se ≈ 0.866 and ce = 0.5.
    const float ce = inv_m / norm;

    const float theta_rad = deg_to_rad(theta);
    const float k = radius / kSingleCurveEdgeRadius;
    const float pi = static_cast<float>(kPi);

    float y = y0;
    for (int i = 0; i < rows; ++i) {
        float x = x0;
        float* row = out + static_cast<size_t>(i) * static_cast<size_t>(cols) * 2;
        for (int j = 0; j < cols; ++j) {
            // Rotates the plane point (x, y, c) by e. S and U are its horizontal components and Z
            // is its height along the lens axis.
            const float S = se * y + ce * c;
            const float U = -x;
            const float Z = -ce * y + se * c;
            float azimuth;
            if (S == 0.0f) {
                azimuth = U < 0.0f ? -pi / 2.0f : pi / 2.0f;   // the limit of atan(U / S)
            } else {
                azimuth = std::atan(U / S);
            }
            // The quadrant fix puts the azimuth in [0, 2pi) before theta is added. For example, U
            // = -1 and S = 1 give -pi/4 + 2pi = 7pi/4.
            if (S < 0.0f) {
                azimuth += pi;
            } else if (S > 0.0f && U < 0.0f) {
                azimuth += 2.0f * pi;
            }
            azimuth += theta_rad;
            const float flat = std::sqrt(U * U + S * S);
            // A point straight above or below the origin has no horizontal length, so it takes
            // ±pi/2 from the sign of Z.
            const float elevation = flat > 0.0f ? std::atan(Z / flat) : std::copysign(pi / 2.0f, Z);
            const float off_axis = pi / 2.0f - elevation;
            const float r = single_lens_curve_lookup(single_lens_curve_angles, single_lens_curve_radii,
                                                     off_axis, k);
            row[2 * j] = std::cos(azimuth) * r + static_cast<float>(cx);
            row[2 * j + 1] = std::sin(azimuth) * r + static_cast<float>(cy);
            x += dir * delta;
        }
        y += dir * delta;
    }
}
