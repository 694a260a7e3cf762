// Seam lines and the seam correction of the second lens.
#include "calibration/seam_lines.h"

#include <cmath>

namespace {

constexpr float kTwoPi = seam_detail::kTurn;
constexpr float kRepairSpread = 0.08f;
// Angles the map builders pass (0 to pi, with room for rounding; the same
// bound as in correct_near), and the
// least gap between neighbouring lines over them that counts as in order.
constexpr double kOrderedAngleMax = 3.2;
constexpr double kOrderedMargin = 1e-4;

void to_radians(SeamPair& p) {
    p.x1 = static_cast<float>(static_cast<double>(p.x1 * kSeamRadiansPerPixel) - M_PI);
    p.y1 = static_cast<float>(M_PI - static_cast<double>(p.y1 * kSeamRadiansPerPixel));
    p.x2 = static_cast<float>(static_cast<double>(p.x2 * kSeamRadiansPerPixel) - M_PI);
    p.y2 = static_cast<float>(M_PI - static_cast<double>(p.y2 * kSeamRadiansPerPixel));
}

// Line through (angle1, azimuth1) and (angle2, azimuth2); points at one angle
// give a line of constant azimuth.
void fit(float az1, float an1, float az2, float an2, float* slope, float* intercept) {
    float d = an2 - an1;
    *slope = d != 0.0f ? (az2 - az1) / d : 0.0f;
    *intercept = az1 - *slope * an1;
}

// The seam lines wrap around at +-pi: the first pair's azimuths near +pi and
// the last pair's near -pi are moved a turn so that the lines stay in order.
float wrap_for_fit(float az, int k, int count, float spacing) {
    if (k == 0) {
        if (az >= static_cast<float>(M_PI) - spacing) az -= kTwoPi;
    } else if (k == count - 1) {
        if (az <= -spacing) az += kTwoPi;
    }
    return az;
}

void fit_set(const SeamPair* set, int count, float spacing, float* slopes, float* intercepts) {
    for (int k = 0; k < count; ++k) {
        const SeamPair& p = set[k];
        fit(wrap_for_fit(p.x1, k, count, spacing), p.y1, wrap_for_fit(p.x2, k, count, spacing),
            p.y2, &slopes[k], &intercepts[k]);
    }
}

// One left-to-right pass that spreads out-of-order intercepts apart around
// their mean and re-fits both lines through their first points.
void repair_set(SeamPair* set, int count, float* slopes, float* intercepts) {
    for (int k = 0; k + 1 < count; ++k) {
        if (!(intercepts[k] > intercepts[k + 1])) continue;
        float m = (intercepts[k] + intercepts[k + 1]) / 2.0f;
        intercepts[k] = m - kRepairSpread;
        intercepts[k + 1] = m + kRepairSpread;
        for (int j : {k, k + 1}) {
            SeamPair& p = set[j];
            if (p.y1 != 0.0f) slopes[j] = (p.x1 - intercepts[j]) / p.y1;
            p.x2 = slopes[j] * p.y2 + intercepts[j];
        }
    }
}

}  // namespace

void seam_points_to_curves(SeamPair* first, SeamPair* second, int count, float* second_slopes,
                           float* second_intercepts, float* first_slopes, float* first_intercepts) {
    if (count <= 0) return;
    for (int k = 0; k < count; ++k) {
        to_radians(first[k]);
        to_radians(second[k]);
    }
    float spacing = static_cast<float>(1920 / count) * kSeamRadiansPerPixel;
    fit_set(first, count, spacing, first_slopes, first_intercepts);
    fit_set(second, count, spacing, second_slopes, second_intercepts);
    repair_set(first, count, first_slopes, first_intercepts);
    repair_set(second, count, second_slopes, second_intercepts);
}

void seam_point_correct(int count, const SeamPair* first, const SeamPair* second,
                        const float* second_slopes, const float* second_intercepts,
                        const float* first_slopes, const float* first_intercepts, float angle,
                        float azimuth, double* out_azimuth, double* out_angle) {
    if (count <= 0) {
        *out_azimuth = azimuth;
        *out_angle = angle;
        return;
    }
    struct Arrays {
        const SeamPair *first, *second;
        const float *ss, *si, *fs, *fi;
        float first_slope(int k) const { return fs[k]; }
        float first_intercept(int k) const { return fi[k]; }
        float second_slope(int k) const { return ss[k]; }
        float second_intercept(int k) const { return si[k]; }
        float first_angle2(int k) const { return first[k].y2; }
        float second_angle1(int k) const { return second[k].y1; }
    };
    const Arrays l{first, second, second_slopes, second_intercepts, first_slopes,
                   first_intercepts};
    seam_detail::correct_in(l, seam_detail::find_interval(count, l, angle, azimuth), angle,
                            azimuth, out_azimuth, out_angle);
}

void SeamLines::build(const SeamPair* first_set, const SeamPair* second_set, int pair_count) {
    count = pair_count > 0 ? pair_count : 0;
    first.assign(first_set, first_set + count);
    second.assign(second_set, second_set + count);
    first_slopes.assign(count, 0.0f);
    first_intercepts.assign(count, 0.0f);
    second_slopes.assign(count, 0.0f);
    second_intercepts.assign(count, 0.0f);
    seam_points_to_curves(first.data(), second.data(), count, second_slopes.data(),
                          second_intercepts.data(), first_slopes.data(), first_intercepts.data());
    lines.resize(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        lines[k] = Line{first_slopes[k], first_intercepts[k], second_slopes[k],
                        second_intercepts[k], first[k].y2, second[k].y1};
    }
    // The gap between neighbouring lines is linear in the angle, so it keeps
    // its sign between 0 and pi when it has it at both ends; the margin is far
    // above the rounding of a line's single-precision value.
    ordered = true;
    for (int k = 0; k + 1 < count; ++k) {
        for (double angle : {0.0, kOrderedAngleMax}) {
            const double gap = (double(first_slopes[k + 1]) - first_slopes[k]) * angle +
                               (double(first_intercepts[k + 1]) - first_intercepts[k]);
            if (!(gap > kOrderedMargin)) ordered = false;
        }
    }
}
