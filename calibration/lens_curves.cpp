// Curve tables and the curve lookup.
#include "calibration/lens_curves.h"

#include <algorithm>
#include <cmath>

namespace {

#include "calibration/data/lens_curves.inc"

// Takes the point count from the array length, so a curve's count always matches its tables; both
// arrays must have the same length or the call does not compile.
template <size_t N>
constexpr LensCurve make_curve(const double (&angles)[N], const double (&radii)[N]) {
    return LensCurve{angles, radii, static_cast<int>(N)};
}

// Listed in enumerator order A to L: lens_curve indexes this array by the id's integer value, so
// this order must follow the enum.
constexpr LensCurve kCurves[kLensCurveCount] = {
    make_curve(kCurveA_angles, kCurveA_radii), make_curve(kCurveB_angles, kCurveB_radii),
    make_curve(kCurveC_angles, kCurveC_radii), make_curve(kCurveD_angles, kCurveD_radii),
    make_curve(kCurveE_angles, kCurveE_radii), make_curve(kCurveF_angles, kCurveF_radii),
    make_curve(kCurveG_angles, kCurveG_radii), make_curve(kCurveH_angles, kCurveH_radii),
    make_curve(kCurveI_angles, kCurveI_radii), make_curve(kCurveJ_angles, kCurveJ_radii),
    make_curve(kCurveK_angles, kCurveK_radii), make_curve(kCurveL_angles, kCurveL_radii),
};

constexpr LensCurve kCurveModel1 = make_curve(kCurveModel1_angles, kCurveModel1_radii);

}  // namespace

const LensCurve& lens_curve(LensCurveId id) {
    return kCurves[static_cast<int>(id)];
}

const LensCurve& lens_curve_model1() {
    return kCurveModel1;
}

double lens_curve_lookup(const double* angles, const double* radii, int count, double angle,
                         double scale) {
    if (!(angle >= 0.0) || count < 5 || angles == nullptr || radii == nullptr) return 0.0;
    // c: the last table angle not above the requested one.
    const double* end = angles + count;
    // upper_bound finds the first angle above the requested one, and one step back gives c.
    // Example: angles 0, 1, ..., 6 and angle 5.5 give c = 5, which exceeds count - 3 = 4, so the
    // window is points 2 to 6.
    int c = static_cast<int>(std::upper_bound(angles, end, angle) - angles) - 1;
    if (c < 0) c = 0;
    int start = c - 2;
    if (c < 2) start = 0;
    if (c > count - 3) start = count - 5;
    const double* t = angles + start;
    const double* r = radii + start;
    double sum = 0.0;
    // Lagrange form: each window point's radius is weighted by the product over the other four
    // points, which divides by their angle differences, so window angles must be distinct.
    for (int j = 0; j < 5; ++j) {
        double term = r[j];
        for (int m = 0; m < 5; ++m) {
            if (m != j) term *= (angle - t[m]) / (t[j] - t[m]);
        }
        sum += term;
    }
    return sum * scale;
}
