// Curve tables and the curve lookup.
#include "calibration/lens_curves.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

#include "calibration/lens/lens_curves.inc"

template <size_t N>
constexpr LensCurve make_curve(const double (&angles)[N], const double (&radii)[N]) {
    return LensCurve{angles, radii, static_cast<int>(N)};
}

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
    int c = static_cast<int>(std::upper_bound(angles, end, angle) - angles) - 1;
    if (c < 0) c = 0;
    int start = c - 2;
    if (c < 2) start = 0;
    if (c > count - 3) start = count - 5;
    const double* t = angles + start;
    const double* r = radii + start;
    double sum = 0.0;
    for (int j = 0; j < 5; ++j) {
        double term = r[j];
        for (int m = 0; m < 5; ++m) {
            if (m != j) term *= (angle - t[m]) / (t[j] - t[m]);
        }
        sum += term;
    }
    return sum * scale;
}

namespace {

// First index of the five-point window that serves table interval c.
int window_start(int c, int count) {
    if (c < 2) return 0;
    if (c > count - 3) return count - 5;
    return c - 2;
}

constexpr size_t kGridCellsMax = 1 << 16;

}  // namespace

CurvePolynomials::CurvePolynomials(const LensCurve& curve) {
    const int n = curve.count;
    if (n < 5 || curve.angles == nullptr || curve.radii == nullptr) return;
    double spacing = std::numeric_limits<double>::infinity();
    for (int i = 1; i < n; ++i) {
        // Only ascending finite tables are prepared; anything else answers 0.
        if (!(curve.angles[i] > curve.angles[i - 1]) || !std::isfinite(curve.angles[i])) return;
        spacing = std::min(spacing, curve.angles[i] - curve.angles[i - 1]);
    }
    if (!(curve.angles[0] >= 0.0)) return;
    angles_ = curve.angles;
    count_ = n;
    last_ = curve.angles[n - 1];

    // Each piece: sum over the window of r_j x prod (u - d_m) / (t_j - t_m),
    // with d_m the nodes relative to the piece's origin, expanded in u. The
    // expansion runs in extended precision so the power form keeps the
    // Lagrange form's values to double rounding.
    pieces_.resize(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        const int s = window_start(c, n);
        const long double origin = curve.angles[c];
        long double sum[5] = {};
        for (int j = 0; j < 5; ++j) {
            long double poly[5] = {1.0L};
            long double denominator = 1.0L;
            int degree = 0;
            for (int m = 0; m < 5; ++m) {
                if (m == j) continue;
                const long double d = curve.angles[s + m] - origin;
                for (int k = degree + 1; k > 0; --k) poly[k] = poly[k - 1] - d * poly[k];
                poly[0] = -d * poly[0];
                ++degree;
                denominator *= static_cast<long double>(curve.angles[s + j]) - curve.angles[s + m];
            }
            const long double w = curve.radii[s + j] / denominator;
            for (int k = 0; k < 5; ++k) sum[k] += w * poly[k];
        }
        Piece& p = pieces_[static_cast<size_t>(c)];
        p.origin = curve.angles[c];
        for (int k = 0; k < 5; ++k) p.c[k] = static_cast<double>(sum[k]);
    }

    // Grid cells no wider than the narrowest interval: the walk from a
    // cell's interval to the angle's takes a step or two.
    size_t cells = static_cast<size_t>(std::min(last_ / spacing, double(kGridCellsMax))) + 1;
    cells_per_radian_ = static_cast<double>(cells) / last_;
    grid_.resize(cells);
    int c = 0;
    for (size_t g = 0; g < cells; ++g) {
        const double start = static_cast<double>(g) / cells_per_radian_;
        while (c + 1 < n - 1 && curve.angles[c + 1] <= start) ++c;
        grid_[g] = c;
    }
}
