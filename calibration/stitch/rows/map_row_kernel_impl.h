// The row kernel's arithmetic, written once over a lane type (map_lanes.h)
// and instantiated by each kernel source under its own target flags. The
// sources are compiled without contracting products and sums into fused
// operations, so every lane type rounds each step alike and the kernels
// give identical entries.
#pragma once

#include "calibration/stitch/rows/map_lanes.h"
#include "calibration/stitch/rows/map_row_kernel.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kHalfPi = 1.57079632679490f;
constexpr float kQuarterPi = 0.78539816339745f;
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kTanEighthPi = 0.41421356237310f;
// The seam lines' own limits (single precision, as the lines are kept).
constexpr float kSeamTurn = 6.2831855f;
constexpr float kSeamHalfTurnLimit = 3.1415927f;
// pi / 2 in three parts for reducing an angle to within pi / 4: the first
// two have few enough bits that their products with a small quadrant count
// are exact.
constexpr float kHalfPiA = 1.5703125f;
constexpr float kHalfPiB = 4.837512969970703125e-4f;
constexpr float kHalfPiC = 7.54978995489188216e-8f;

// atan(u) for |u| <= tan(pi / 8): the odd Taylor series to u^15, whose
// first left-out term is below 3e-9.
template <class L>
[[gnu::always_inline]] inline typename L::F atan_small(typename L::F u) {
    using F = typename L::F;
    const F z = u * u;
    F p = L::splat(-1.0f / 15.0f);
    p = p * z + 1.0f / 13.0f;
    p = p * z - 1.0f / 11.0f;
    p = p * z + 1.0f / 9.0f;
    p = p * z - 1.0f / 7.0f;
    p = p * z + 1.0f / 5.0f;
    p = p * z - 1.0f / 3.0f;
    return u + u * (z * p);
}

// atan2(y, x) in [-pi, pi]: the smaller of |x|, |y| over the larger, moved
// to within tan(pi / 8) by atan(t) = pi / 4 + atan((t - 1) / (t + 1)), then
// into the quadrant of (x, y). (0, 0) gives 0.
template <class L>
[[gnu::always_inline]] inline typename L::F atan2_lanes(typename L::F y, typename L::F x) {
    using F = typename L::F;
    using M = typename L::M;
    const F zero = L::splat(0.0f);
    const F ax = L::abs(x), ay = L::abs(y);
    const M steep = ay > ax;
    const F num = L::select(steep, ax, ay);
    const F den = L::select(steep, ay, ax);
    const M wide = num > den * kTanEighthPi;
    const F top = L::select(wide, num - den, num);
    const F bottom = L::select(wide, num + den, den);
    const M some = bottom > zero;
    const F u = L::select(some, top / L::select(some, bottom, L::splat(1.0f)), zero);
    F a = atan_small<L>(u);
    a = L::select(wide, a + kQuarterPi, a);
    a = L::select(steep, kHalfPi - a, a);
    a = L::select(x < zero, kPi - a, a);
    return L::select(y < zero, zero - a, a);
}

// Sine and cosine of an angle within a few turns of zero: the quadrant
// count j = round(angle / (pi / 2)), the remainder e within pi / 4, and the
// Taylor series of sin e (to e^11) and cos e (to e^12).
template <class L>
[[gnu::always_inline]] inline void sincos_lanes(typename L::F angle, typename L::F* sin_out, typename L::F* cos_out) {
    using F = typename L::F;
    using I = typename L::I;
    const F zero = L::splat(0.0f);
    const F half = L::select(angle < zero, L::splat(-0.5f), L::splat(0.5f));
    const I j = L::trunc(angle * (2.0f / kPi) + half);
    const F jf = L::to_float(j);
    const F e = ((angle - jf * kHalfPiA) - jf * kHalfPiB) - jf * kHalfPiC;
    const F z = e * e;
    F s = L::splat(1.0f / 39916800.0f);
    s = zero - s;
    s = s * z + 1.0f / 362880.0f;
    s = s * z - 1.0f / 5040.0f;
    s = s * z + 1.0f / 120.0f;
    s = s * z - 1.0f / 6.0f;
    s = e + e * (z * s);
    F c = L::splat(1.0f / 479001600.0f);
    c = c * z - 1.0f / 3628800.0f;
    c = c * z + 1.0f / 40320.0f;
    c = c * z - 1.0f / 720.0f;
    c = c * z + 1.0f / 24.0f;
    c = c * z - 0.5f;
    c = 1.0f + z * c;
    const I q = j & 3;
    const auto odd = (q & 1) != L::splati(0);
    const auto lower = (q & 2) != L::splati(0);   // quadrants 2 and 3: both signs turn
    F sv = L::select(odd, c, s);
    F cv = L::select(odd, zero - s, c);
    sv = L::select(lower, zero - sv, sv);
    cv = L::select(lower, zero - cv, cv);
    *sin_out = sv;
    *cos_out = cv;
}

// The lens curve radius (times the circle's scale) at angle theta; 0 for a
// negative or undefined angle, like the table lookup.
template <class L>
[[gnu::always_inline]] inline typename L::F curve_lanes(const LensRowTables& t, typename L::F theta) {
    using F = typename L::F;
    using I = typename L::I;
    using M = typename L::M;
    const F zero = L::splat(0.0f);
    const M valid = theta >= zero;
    F pos = L::select(valid, theta * t.curve_cells_per_radian, zero);
    pos = L::select(pos > t.curve_last_cell, L::splat(t.curve_last_cell), pos);
    const I j = L::trunc(pos);
    const F f = pos - L::to_float(j);
    const auto cells = L::window(j);
    const F a = L::pick(t.curve_a, cells);
    const F b = L::pick(t.curve_b, cells);
    const F c = L::pick(t.curve_c, cells);
    return L::select(valid, a + f * (b + f * c), zero);
}

// The profile entry an upright ray of azimuth phi reads: the nearest
// column, (phi + pi) x columns per radian rounded, within the profile.
template <class L>
[[gnu::always_inline]] inline typename L::I profile_index(const LensRowTables& t, typename L::F phi) {
    using F = typename L::F;
    const F zero = L::splat(0.0f);
    F at = (phi + kPi) * t.profile_per_radian + 0.5f;
    at = L::select(at >= zero, at, zero);
    at = L::select(at > t.profile_last, L::splat(t.profile_last), at);
    return L::trunc(at);
}

// The second lens's seam correction of rays (theta, phi): the first pair
// of neighbouring first-set lines that holds the azimuth at the ray's angle
// (none: the wrapped interval from the last line to the first), and the ray
// carried across onto the second set's lines. With `interval_out`, also
// which interval held the ray and whether its new azimuth wrapped past the
// half turn: rays of one interval and wrap are carried by one smooth map.
template <class L>
[[gnu::always_inline]] inline void seam_lanes(const LensRowTables& t, typename L::F theta, typename L::F phi,
                       typename L::F* phi_out, typename L::F* theta_out,
                       typename L::I* interval_out = nullptr) {
    using F = typename L::F;
    using I = typename L::I;
    using M = typename L::M;
    const F zero = L::splat(0.0f), one = L::splat(1.0f);
    const int n = t.pairs;
    const F a_first = theta * t.first_slope[0] + t.first_intercept[0];
    F a = a_first, a_lo = a_first, a_hi = a_first;
    I lo = L::splati(n - 1);
    M found = L::none();
    for (int k = 0; k + 1 < n; ++k) {
        const F next = theta * t.first_slope[k + 1] + t.first_intercept[k + 1];
        const M hit = L::mand(L::mnot(found), L::mand(a <= phi, phi <= next));
        lo = L::selecti(hit, L::splati(k), lo);
        a_lo = L::select(hit, a, a_lo);
        a_hi = L::select(hit, next, a_hi);
        found = L::mor(found, hit);
        a = next;
        if (L::all(found)) break;
    }
    // Lanes outside every interval: line n - 1 below, line 0 above.
    a_lo = L::select(found, a_lo, a);
    a_hi = L::select(found, a_hi, a_first);
    const I hi = L::selecti(found, lo + 1, L::splati(0));

    const F fa_lo = L::lookup(t.first_angle2, lo, n), fa_hi = L::lookup(t.first_angle2, hi, n);
    const M scale_lo = fa_lo != zero, scale_hi = fa_hi != zero;
    const F t_lo = L::select(scale_lo, theta * L::lookup(t.second_angle1, lo, n) /
                                           L::select(scale_lo, fa_lo, one), theta);
    const F t_hi = L::select(scale_hi, theta * L::lookup(t.second_angle1, hi, n) /
                                           L::select(scale_hi, fa_hi, one), theta);
    F b_lo = L::lookup(t.second_slope, lo, n) * t_lo + L::lookup(t.second_intercept, lo, n);
    F b_hi = L::lookup(t.second_slope, hi, n) * t_hi + L::lookup(t.second_intercept, hi, n);

    const M wrapped = L::mnot(found);
    const M below = L::mand(wrapped, a_first > phi);
    const M above = L::mand(wrapped, L::mnot(a_first > phi));
    a_lo = L::select(below, a_lo - kSeamTurn, a_lo);
    b_lo = L::select(below, b_lo - kSeamTurn, b_lo);
    a_hi = L::select(above, a_hi + kSeamTurn, a_hi);
    b_hi = L::select(above, b_hi + kSeamTurn, b_hi);

    const F da = a_hi - a_lo;
    const M spread = da != zero;
    F p = L::select(spread, b_lo + (phi - a_lo) * (b_hi - b_lo) / L::select(spread, da, one), b_lo);
    const F db = b_hi - b_lo;
    const M tall = db != zero;
    *theta_out = L::select(tall, ((b_hi - p) * t_lo + (p - b_lo) * t_hi) / L::select(tall, db, one),
                           t_lo);
    const M wraps = p >= kSeamHalfTurnLimit;
    *phi_out = L::select(wraps, p - kSeamTurn, p);
    if (interval_out) {
        const I interval = L::selecti(found, lo, L::selecti(below, L::splati(n), L::splati(n + 1)));
        *interval_out = L::selecti(wraps, interval + interval + 1, interval + interval);
    }
}

// An upright corrected lens's azimuth correction for its model, from the
// azimuth phi and its cosine c and sine s.
template <class L>
[[gnu::always_inline]] inline typename L::F azimuth_correct_lanes(const LensRowTables& t, typename L::F phi,
                                           typename L::F c, typename L::F s) {
    switch (t.variant) {
    case 1:   // parallax: turned by the angle between the ray's points at
              // the reference distance and at the near distance, seen from
              // the offset centre
        return phi - atan2_lanes<L>(s * t.parallax_cross, t.parallax_near - c * t.parallax_along);
    case 2: return atan2_lanes<L>(s * t.distance - t.sideways, c * t.distance);
    case 3: return atan2_lanes<L>(s * t.distance, c * t.distance - t.offset);
    default: return phi;
    }
}

// clamp(v, lo, hi) with an undefined v at lo.
template <class L>
[[gnu::always_inline]] inline typename L::F clamp_lanes(typename L::F v, float lo, float hi) {
    v = L::select(v >= L::splat(lo), v, L::splat(lo));
    return L::select(v > hi, L::splat(hi), v);
}

// Where the rays of columns [col, col + L::N) of a row land in the lens
// picture (times the circle's scale, from its centre), before they are kept
// inside it; with `interval_out`, the seam interval of a corrected lens's
// rays (seam_lanes), else 0.
template <class L>
[[gnu::always_inline]] inline void ray_point(const LensRowTables& t, const LensRowTerms& r, int col,
                                             typename L::F* X_out, typename L::F* Y_out,
                                             typename L::I* interval_out = nullptr) {
    using F = typename L::F;
    using M = typename L::M;
    const F zero = L::splat(0.0f);
    if (interval_out) *interval_out = L::splati(0);
    F phi, c, s, k;
    if (!t.rotated) {
        // The ray of the column's longitude and the row's latitude, its
        // angle from the lens axis and its azimuth around it.
        const F x = L::load(t.col0 + col) * r.sin_mu;
        const F z = L::load(t.col1 + col) * r.sin_mu;
        const F y = L::splat(r.cos_mu);
        const F rho = L::sqrt(x * x + y * y);
        F theta = atan2_lanes<L>(rho, z);
        phi = atan2_lanes<L>(y, x);
        phi = L::select(phi >= kPi, phi - kTwoPi, phi);
        const M some = rho > zero;
        const F inverse = L::select(some, 1.0f / L::select(some, rho, L::splat(1.0f)), zero);
        c = L::select(some, x * inverse, L::splat(1.0f));
        s = y * inverse;
        if (t.corrected) {
            phi = azimuth_correct_lanes<L>(t, phi, c, s);
            seam_lanes<L>(t, theta, phi, &phi, &theta, interval_out);
            sincos_lanes<L>(phi, &s, &c);
        }
        k = L::pick(t.profile, L::window(profile_index<L>(t, phi))) * curve_lanes<L>(t, theta);
    } else if (t.corrected) {
        F theta;
        seam_lanes<L>(t, L::splat(r.theta), L::load(t.col0 + col), &phi, &theta, interval_out);
        sincos_lanes<L>(phi, &s, &c);
        k = L::load(t.profile + col) * curve_lanes<L>(t, theta);
    } else {
        c = L::load(t.col1 + col);
        s = L::load(t.col2 + col);
        k = L::load(t.profile + col) * r.radius;
    }
    *X_out = c * k + t.center_x;
    *Y_out = s * k + t.center_y;
}

// The entries of image points (X, Y), kept inside the lens picture.
template <class L>
[[gnu::always_inline]] inline void store_point(const LensRowTables& t, typename L::F X, typename L::F Y,
                                               RemapEntry* out) {
    using F = typename L::F;
    using I = typename L::I;
    const float add = t.nearest ? 0.5f : 0.0f;
    const float w = static_cast<float>(t.width), h = static_cast<float>(t.height);
    F column, row;
    if (!t.portrait) {
        column = clamp_lanes<L>(X, 0.0f, w - 2.0f);
        row = clamp_lanes<L>(Y, 0.0f, h - 2.0f);
    } else {
        column = (w - 1.0f) - clamp_lanes<L>(Y, 1.0f, w - 1.0f);
        row = clamp_lanes<L>(X, 0.0f, h - 2.0f);
    }
    const I xi = L::trunc(column);
    const I yi = L::trunc(row);
    I fx = L::trunc((column - L::to_float(xi)) * 255.0f + add);
    I fy = L::trunc((row - L::to_float(yi)) * 255.0f + add);
    fx = L::selecti(fx > 255, L::splati(255), fx);
    fy = L::selecti(fy > 255, L::splati(255), fy);
    const I lo = ((xi + t.column_offset) & 0xffff) | ((255 - fx) << 16) | (fx << 24);
    const I hi = ((yi + t.row_offset) & 0xffff) | ((255 - fy) << 16) | (fy << 24);
    L::store_entries(out, lo, hi);
}

template <class L>
void lens_row_lanes(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                    RemapEntry* out) {
    for (int col = first; col < end; col += L::N) {
        typename L::F X, Y;
        ray_point<L>(t, r, col, &X, &Y);
        store_point<L>(t, X, Y, out + col);
    }
}

template <class L>
void lens_points_lanes(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                       float* xs, float* ys, float* seams) {
    for (int col = first; col < end; col += L::N) {
        typename L::F X, Y;
        typename L::I interval;
        ray_point<L>(t, r, col, &X, &Y, &interval);
        L::store(xs + col, X);
        L::store(ys + col, Y);
        L::store(seams + col, L::to_float(interval));
    }
}

// Column c's point lies between node columns c / kNodeStep and the next,
// at fraction (c % kNodeStep) / kNodeStep of the way; the nodes of the row
// lie between those of the rows above and below. The row's nodes, and the
// steps from each to the next, are made once for the columns asked for.
template <class L>
void lens_between_lanes(const LensRowTables& t, const LensRowNodes& n, int first, int end,
                        RemapEntry* out) {
    using F = typename L::F;
    using I = typename L::I;
    static_assert(kNodeStep == 4);
    float* xs = n.row;
    float* ys = xs + n.row_stride;
    float* x_steps = ys + n.row_stride;
    float* y_steps = x_steps + n.row_stride;
    // Nodes [node_first, node_end) hold the left and right nodes of every
    // column asked for, its vectors' spare lanes included.
    const int node_first = first >> 2;
    const int node_end = ((first + (end - first + L::N - 1) / L::N * L::N - 1) >> 2) + 2;
    for (int j = node_first; j < node_end + 1; j += L::N) {
        const F xa = L::load(n.x_above + j), xb = L::load(n.x_below + j);
        const F ya = L::load(n.y_above + j), yb = L::load(n.y_below + j);
        L::store(xs + j, xa + (xb - xa) * n.down);
        L::store(ys + j, ya + (yb - ya) * n.down);
    }
    for (int j = node_first; j < node_end; j += L::N) {
        L::store(x_steps + j, L::load(xs + j + 1) - L::load(xs + j));
        L::store(y_steps + j, L::load(ys + j + 1) - L::load(ys + j));
    }
    for (int col = first; col < end; col += L::N) {
        const I c = L::iota() + (col & 3);
        const auto left = L::window_from(col >> 2, c >> 2);
        const F f = L::to_float(c & 3) * 0.25f;
        const F X = L::pick(xs, left) + L::pick(x_steps, left) * f;
        const F Y = L::pick(ys, left) + L::pick(y_steps, left) * f;
        store_point<L>(t, X, Y, out + col);
    }
}

}  // namespace
