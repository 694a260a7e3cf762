/*
 * Builds the curve's 51 sample angles at compile time and evaluates the radius table by five-point
 * Lagrange interpolation. single_lens_curve_lookup rejects out-of-range angles before calling
 * single_lens_curve_eval. That function locates the sample interval holding the angle, picks a
 * five-point window around it and scales the interpolated radius.
 */
#include "calibration/single_lens_curve.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct CurveAngles {
    float v[kSingleCurvePoints];
};

constexpr CurveAngles make_angles() {
    CurveAngles a{};
    // Point i lies at i x 1.9 degrees, so point 50 is 95 degrees, the curve's last angle.
    for (int i = 0; i < kSingleCurvePoints; ++i) a.v[i] = static_cast<float>(i * 1.9 * kPi / 180.0);
    return a;
}
constexpr CurveAngles kAngles = make_angles();

}  // namespace

// Binds the constexpr array to the exported reference, so callers index it as a plain array.
const float (&single_lens_curve_angles)[kSingleCurvePoints] = kAngles.v;

const float single_lens_curve_radii[kSingleCurvePoints] = {
    0.0f,       0.03674272f, 0.073468f,   0.11015842f, 0.14679658f, 0.18336515f, 0.21984684f,
    0.25622445f, 0.29248086f, 0.328599f,   0.36456206f, 0.4003531f,  0.43595546f, 0.4713525f,
    0.50652766f, 0.54146457f, 0.5761467f,  0.6105578f,  0.64468133f, 0.6785009f,  0.71199983f,
    0.74516153f, 0.7779689f,  0.8104046f,  0.84245086f, 0.8740894f,  0.9053012f,  0.93606657f,
    0.96636474f, 0.99617404f, 1.0254714f,  1.0542326f,  1.0824317f,  1.1100413f,  1.1370323f,
    1.1633737f,  1.1890332f,  1.2139765f,  1.2381682f,  1.2615719f,  1.2841504f,  1.3058667f,
    1.326685f,   1.3465707f,  1.3654923f,  1.3834221f,  1.4003375f,  1.4162211f,  1.4310633f,
    1.4448609f,  1.4576191f};

float single_lens_curve_eval(const float* angles, const float* radii, float angle, float scale) {
    // n: the last curve angle not above the angle (0 below the second point).
    int n = 0;
    if (angle >= angles[kSingleCurvePoints - 1]) {
        n = kSingleCurvePoints - 1;
    } else if (angle >= angles[1]) {
        // Binary search: angles[n] <= angle < angles[n + 1].
        int lo = 1, hi = kSingleCurvePoints - 1;
        while (hi - lo > 1) {
            int mid = (lo + hi) / 2;
            if (angles[mid] <= angle) lo = mid; else hi = mid;
        }
        n = lo;
    }
    // Five consecutive points around n, kept inside the curve.
    int first = n - 2;
    // Near either end the window slides inward: n = 1 uses points 0 to 4, and n = 50 (angle at or
    // past 95 degrees) uses points 46 to 50.
    if (n <= 1) first = 0;
    if (n >= kSingleCurvePoints - 2) first = kSingleCurvePoints - 5;

    float sum = 0.0f;
    for (int j = first; j < first + 5; ++j) {
        float weight = 1.0f;
        for (int m = first; m < first + 5; ++m) {
            // Lagrange basis weight: 1 at angles[j], 0 at the other four window angles.
            if (m != j) weight *= (angle - angles[m]) / (angles[j] - angles[m]);
        }
        sum += weight * radii[j];
    }
    return sum * scale;
}

float single_lens_curve_lookup(const float* angles, const float* radii, float angle, float scale) {
    // The negated test also sends NaN angles to kSingleCurveOutside.
    if (!(angle >= 0.0f) || angle > angles[kSingleCurvePoints - 1]) return kSingleCurveOutside;
    return single_lens_curve_eval(angles, radii, angle, scale);
}
