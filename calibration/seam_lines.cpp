// Seam lines and the seam correction of the second lens.
#include "calibration/seam_lines.h"

#include <cmath>

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPiLimit = 3.1415927f;
// Half the gap put between two out-of-order intercepts: after repair they sit 0.16 rad apart
// around their mean.
constexpr float kRepairSpread = 0.08f;

void to_radians(SeamPair& p) {
    // x = 0 gives azimuth -pi and x = 960 gives 0; y = 960 gives angle 0 and y = 0 gives pi.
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
    // A lone pair (count 1) only takes this first branch, since it is tested first.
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
    // Runs left to right once, so a raised intercept k + 1 is what the next step compares with k +
    // 2; equal intercepts are left alone.
    for (int k = 0; k + 1 < count; ++k) {
        if (!(intercepts[k] > intercepts[k + 1])) continue;
        float m = (intercepts[k] + intercepts[k + 1]) / 2.0f;
        intercepts[k] = m - kRepairSpread;
        intercepts[k + 1] = m + kRepairSpread;
        for (int j : {k, k + 1}) {
            SeamPair& p = set[j];
            // The slope is re-fitted through the unchanged first point, kept when y1 is 0, and the
            // second point's azimuth is recomputed on the new line.
            if (p.y1 != 0.0f) slopes[j] = (p.x1 - intercepts[j]) / p.y1;
            p.x2 = slopes[j] * p.y2 + intercepts[j];
        }
    }
}

// The angle ratio that scales a ray onto the second set's line k.
float scaled_angle(float angle, const SeamPair& first_k, const SeamPair& second_k) {
    // Example: angle 0.5 with first y2 = 1.0 and second y1 = 1.2 gives 0.6.
    return first_k.y2 != 0.0f ? angle * second_k.y1 / first_k.y2 : angle;
}

}  // namespace

void seam_points_to_curves(SeamPair* first, SeamPair* second, int count, float* second_slopes,
                           float* second_intercepts, float* first_slopes, float* first_intercepts) {
    if (count <= 0) return;
    for (int k = 0; k < count; ++k) {
        to_radians(first[k]);
        to_radians(second[k]);
    }
    // The integer division runs first, so count 7 gives 274 pixels, about 0.897 rad.
    float spacing = static_cast<float>(1920 / count) * kSeamRadiansPerPixel;
    fit_set(first, count, spacing, first_slopes, first_intercepts);
    fit_set(second, count, spacing, second_slopes, second_intercepts);
    // Repair reads the radian points and the fitted lines, so it must follow both fits.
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
    int lo = count - 1, hi = 0;
    for (int k = 0; k + 1 < count; ++k) {
        float a0 = first_slopes[k] * angle + first_intercepts[k];
        float a1 = first_slopes[k + 1] * angle + first_intercepts[k + 1];
        // Both ends inclusive: an azimuth exactly on line k + 1 takes the lower interval k.
        if (a0 <= azimuth && azimuth <= a1) {
            lo = k;
            hi = k + 1;
            break;
        }
    }
    float a_lo = first_slopes[lo] * angle + first_intercepts[lo];
    float a_hi = first_slopes[hi] * angle + first_intercepts[hi];
    float t_lo = scaled_angle(angle, first[lo], second[lo]);
    float t_hi = scaled_angle(angle, first[hi], second[hi]);
    float b_lo = second_slopes[lo] * t_lo + second_intercepts[lo];
    float b_hi = second_slopes[hi] * t_hi + second_intercepts[hi];
    // With count 1 this always holds and lo equals hi, so the turn shift below is what gives the
    // interval its width.
    if (lo == count - 1 && hi == 0) {
        // The wrapped interval between the last line and the first.
        float a0 = first_slopes[0] * angle + first_intercepts[0];
        if (a0 > azimuth) {
            a_lo -= kTwoPi;
            b_lo -= kTwoPi;
        } else {
            a_hi += kTwoPi;
            b_hi += kTwoPi;
        }
    }
    float da = a_hi - a_lo;
    // Example: a_lo 0, a_hi 1, b_lo 0.1, b_hi 1.3 and azimuth 0.5 give phi 0.7.
    float phi = da != 0.0f ? b_lo + (azimuth - a_lo) * (b_hi - b_lo) / da : b_lo;
    float db = b_hi - b_lo;
    // The angle is blended from the scaled angles by phi's place between b_lo and b_hi; in the
    // example phi is halfway, so theta is the mean of t_lo and t_hi.
    float theta = db != 0.0f ? ((b_hi - phi) * t_lo + (phi - b_lo) * t_hi) / db : t_lo;
    if (phi >= kPiLimit) phi -= kTwoPi;
    *out_azimuth = phi;
    *out_angle = theta;
}

void SeamLines::build(const SeamPair* first_set, const SeamPair* second_set, int pair_count) {
    // A negative count is taken as 0; the sets are copied because seam_points_to_curves converts
    // its inputs in place.
    count = pair_count > 0 ? pair_count : 0;
    first.assign(first_set, first_set + count);
    second.assign(second_set, second_set + count);
    first_slopes.assign(count, 0.0f);
    first_intercepts.assign(count, 0.0f);
    second_slopes.assign(count, 0.0f);
    second_intercepts.assign(count, 0.0f);
    // The second set's line arrays come before the first's, in the order the function declares.
    seam_points_to_curves(first.data(), second.data(), count, second_slopes.data(),
                          second_intercepts.data(), first_slopes.data(), first_intercepts.data());
}
