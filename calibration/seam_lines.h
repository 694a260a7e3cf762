// Seam lines: the record's seam point pairs turned into lines that warp the
// second lens onto the first where the two pictures meet.
//
// A seam pair is two points in a 1920 x 960 picture of the second lens in
// which x runs over the azimuth around the lens axis (x = 0 at -180 degrees)
// and y over the angle from the axis (y = 960 on the axis, 0 at 180 degrees).
// Each set's pair k becomes the line azimuth = slope x angle + intercept;
// the first set's lines are where a ray lies, the second set's where it is
// taken from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "calibration/calib_record.h"

// 2 pi / 1920 as the camera computes it, in single precision.
inline constexpr float kSeamRadiansPerPixel = 0.0032724924f;

// Converts both working sets in place to (azimuth, angle) radians (x holds
// the azimuth, y the angle) and fills the four line arrays of `count`
// entries. Pairs whose intercepts are out of order are spread apart and their
// second points moved onto the re-fitted lines. A count of 0 does nothing.
void seam_points_to_curves(SeamPair* first, SeamPair* second, int count, float* second_slopes,
                           float* second_intercepts, float* first_slopes, float* first_intercepts);

// Maps one ray (angle, azimuth) of the second lens through the seam lines.
// `count` must be at least 1.
void seam_point_correct(int count, const SeamPair* first, const SeamPair* second,
                        const float* second_slopes, const float* second_intercepts,
                        const float* first_slopes, const float* first_intercepts, float angle,
                        float azimuth, double* out_azimuth, double* out_angle);

namespace seam_detail {

inline constexpr float kTurn = 6.2831855f;
inline constexpr float kHalfTurnLimit = 3.1415927f;

// The interval of first-set lines that holds a ray: lines lo and hi with
// their values a_lo and a_hi at the ray's angle; `inside` is false for the
// wrapped interval from the last line to the first, a_first is line 0's value.
struct Interval {
    int lo, hi;
    float a_lo, a_hi, a_first;
    bool inside;
};

// Lines are read through `l`: first_slope(k), first_intercept(k),
// second_slope(k), second_intercept(k), first_angle2(k), second_angle1(k).
template <typename Lines>
inline float first_line(const Lines& l, int k, float angle) {
    return l.first_slope(k) * angle + l.first_intercept(k);
}

// The first interval between neighbouring first-set lines that holds the
// azimuth; none: the wrapped one. count >= 1.
template <typename Lines>
inline Interval find_interval(int count, const Lines& l, float angle, float azimuth) {
    const float a_first = first_line(l, 0, angle);
    float a = a_first;
    for (int k = 0; k + 1 < count; ++k) {
        const float next = first_line(l, k + 1, angle);
        if (a <= azimuth && azimuth <= next) return Interval{k, k + 1, a, next, a_first, true};
        a = next;
    }
    return Interval{count - 1, 0, a, a_first, a_first, false};
}

// The ends of a ray's interval at its angle: the first-set values, the
// scaled angles and the second-set values of lines lo and hi.
struct Ends {
    float a_lo, a_hi, t_lo, t_hi, b_lo, b_hi;
};

// Maps the ray across the interval onto the second set's lines; `inside`
// false is the wrapped interval, where line 0's value a_first says on which
// side of the turn the azimuth lies.
inline void map_across(Ends e, bool inside, float a_first, float azimuth, double* out_azimuth,
                       double* out_angle) {
    if (!inside) {
        if (a_first > azimuth) {
            e.a_lo -= kTurn;
            e.b_lo -= kTurn;
        } else {
            e.a_hi += kTurn;
            e.b_hi += kTurn;
        }
    }
    const float da = e.a_hi - e.a_lo;
    float phi = da != 0.0f ? e.b_lo + (azimuth - e.a_lo) * (e.b_hi - e.b_lo) / da : e.b_lo;
    const float db = e.b_hi - e.b_lo;
    const float theta =
        db != 0.0f ? ((e.b_hi - phi) * e.t_lo + (phi - e.b_lo) * e.t_hi) / db : e.t_lo;
    if (phi >= kHalfTurnLimit) phi -= kTurn;
    *out_azimuth = phi;
    *out_angle = theta;
}

// The ray's angle scaled onto the second set's line k.
template <typename Lines>
inline float scaled_angle(const Lines& l, int k, float angle) {
    return l.first_angle2(k) != 0.0f ? angle * l.second_angle1(k) / l.first_angle2(k) : angle;
}

template <typename Lines>
inline float second_line(const Lines& l, int k, float scaled) {
    return l.second_slope(k) * scaled + l.second_intercept(k);
}

// Maps the ray through the interval onto the second set's lines.
template <typename Lines>
inline void correct_in(const Lines& l, const Interval& in, float angle, float azimuth,
                       double* out_azimuth, double* out_angle) {
    const float t_lo = scaled_angle(l, in.lo, angle);
    const float t_hi = scaled_angle(l, in.hi, angle);
    const Ends e{in.a_lo, in.a_hi, t_lo, t_hi, second_line(l, in.lo, t_lo),
                 second_line(l, in.hi, t_hi)};
    map_across(e, in.inside, in.a_first, azimuth, out_azimuth, out_angle);
}

}  // namespace seam_detail

// Working copies of a record's seam sets with their lines, built once per map.
struct SeamLines {
    int count = 0;
    std::vector<SeamPair> first, second;
    std::vector<float> first_slopes, first_intercepts, second_slopes, second_intercepts;

    // What the correction reads of pair k, side by side: the lines of both
    // sets, and the two angles whose ratio scales a ray onto the second set.
    struct Line {
        float first_slope, first_intercept, second_slope, second_intercept;
        float first_angle2, second_angle1;
    };
    std::vector<Line> lines;

    // Copies `count` pairs of each set and fits the lines; the sets given are
    // not changed.
    void build(const SeamPair* first_set, const SeamPair* second_set, int pair_count);

    // Whether the first-set lines stay in strict order at every angle from
    // 0 to 3.2 (pi and some). Then the interval holding a ray is the one
    // below the first line not below its azimuth, which a walk from a
    // neighbouring ray's interval finds in a step or two.
    bool ordered = false;

    // seam_point_correct on these lines (the same steps, so the same
    // results), inline for the map builders' per-entry loops.
    void correct(float angle, float azimuth, double* out_azimuth, double* out_angle) const;

    // The same, for rays taken in order along a row: *hint carries the
    // interval from one call to the next (start it at 1). The results do not
    // depend on the hint.
    void correct_near(int* hint, float angle, float azimuth, double* out_azimuth,
                      double* out_angle) const;

    // Every line at one angle, for the many rays of a map row at that angle:
    // first-set values a, scaled angles t and second-set values b, and
    // whether the a values rise strictly (then a walk finds each interval).
    struct AtAngle {
        float angle = 0.0f;
        bool rising = false;
        std::vector<float> a, t, b;
    };
    // Fills `row` (its arrays grow to the pair count once).
    void evaluate(float angle, AtAngle* row) const;
    // correct(row.angle, azimuth, ...) from the evaluated lines, with the
    // same steps and results; *hint as for correct_near.
    void correct_at(const AtAngle& row, int* hint, float azimuth, double* out_azimuth,
                    double* out_angle) const;

private:
    struct Packed {
        const Line* l;
        float first_slope(int k) const { return l[k].first_slope; }
        float first_intercept(int k) const { return l[k].first_intercept; }
        float second_slope(int k) const { return l[k].second_slope; }
        float second_intercept(int k) const { return l[k].second_intercept; }
        float first_angle2(int k) const { return l[k].first_angle2; }
        float second_angle1(int k) const { return l[k].second_angle1; }
    };
};

inline void SeamLines::correct(float angle, float azimuth, double* out_azimuth,
                               double* out_angle) const {
    if (count <= 0) {
        *out_azimuth = azimuth;
        *out_angle = angle;
        return;
    }
    const Packed l{lines.data()};
    seam_detail::correct_in(l, seam_detail::find_interval(count, l, angle, azimuth), angle,
                            azimuth, out_azimuth, out_angle);
}

inline void SeamLines::correct_near(int* hint, float angle, float azimuth, double* out_azimuth,
                                    double* out_angle) const {
    if (!ordered || count < 2 || !(angle >= 0.0f && angle <= 3.2f)) {
        correct(angle, azimuth, out_azimuth, out_angle);
        return;
    }
    using seam_detail::first_line;
    const Packed l{lines.data()};
    // j: the first line after line 0 whose value is not below the azimuth
    // (count when none is).
    int j = std::clamp(*hint, 1, count);
    while (j > 1 && first_line(l, j - 1, angle) >= azimuth) --j;
    while (j < count && first_line(l, j, angle) < azimuth) ++j;
    *hint = j;
    const float a_first = first_line(l, 0, angle);
    seam_detail::Interval in;
    if (j < count && a_first <= azimuth) {
        in = {j - 1, j, first_line(l, j - 1, angle), first_line(l, j, angle), a_first, true};
    } else {
        in = {count - 1, 0, first_line(l, count - 1, angle), a_first, a_first, false};
    }
    seam_detail::correct_in(l, in, angle, azimuth, out_azimuth, out_angle);
}

inline void SeamLines::evaluate(float angle, AtAngle* row) const {
    const Packed l{lines.data()};
    const size_t n = static_cast<size_t>(std::max(count, 0));
    row->angle = angle;
    row->a.resize(n);
    row->t.resize(n);
    row->b.resize(n);
    row->rising = count >= 2;
    for (int k = 0; k < count; ++k) {
        row->a[k] = seam_detail::first_line(l, k, angle);
        row->t[k] = seam_detail::scaled_angle(l, k, angle);
        row->b[k] = seam_detail::second_line(l, k, row->t[k]);
        if (k > 0 && !(row->a[k - 1] < row->a[k])) row->rising = false;
    }
}

inline void SeamLines::correct_at(const AtAngle& row, int* hint, float azimuth,
                                  double* out_azimuth, double* out_angle) const {
    if (!row.rising) {
        correct(row.angle, azimuth, out_azimuth, out_angle);
        return;
    }
    const float* a = row.a.data();
    // j: the first line after line 0 whose value is not below the azimuth
    // (count when none is); with strictly rising values the scan's first
    // interval holding the azimuth is the one below it.
    int j = std::clamp(*hint, 1, count);
    while (j > 1 && a[j - 1] >= azimuth) --j;
    while (j < count && a[j] < azimuth) ++j;
    *hint = j;
    const bool inside = j < count && a[0] <= azimuth;
    const int lo = inside ? j - 1 : count - 1, hi = inside ? j : 0;
    seam_detail::map_across({a[lo], a[hi], row.t[lo], row.t[hi], row.b[lo], row.b[hi]}, inside,
                            a[0], azimuth, out_azimuth, out_angle);
}
