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

// Maps the ray through the interval onto the second set's lines.
template <typename Lines>
inline void correct_in(const Lines& l, const Interval& in, float angle, float azimuth,
                       double* out_azimuth, double* out_angle) {
    // The ray's angle scaled onto the second set's lines lo and hi.
    auto scaled = [&](int k) {
        return l.first_angle2(k) != 0.0f ? angle * l.second_angle1(k) / l.first_angle2(k) : angle;
    };
    const float t_lo = scaled(in.lo);
    const float t_hi = scaled(in.hi);
    float a_lo = in.a_lo, a_hi = in.a_hi;
    float b_lo = l.second_slope(in.lo) * t_lo + l.second_intercept(in.lo);
    float b_hi = l.second_slope(in.hi) * t_hi + l.second_intercept(in.hi);
    if (!in.inside) {
        if (in.a_first > azimuth) {
            a_lo -= kTurn;
            b_lo -= kTurn;
        } else {
            a_hi += kTurn;
            b_hi += kTurn;
        }
    }
    const float da = a_hi - a_lo;
    float phi = da != 0.0f ? b_lo + (azimuth - a_lo) * (b_hi - b_lo) / da : b_lo;
    const float db = b_hi - b_lo;
    const float theta = db != 0.0f ? ((b_hi - phi) * t_lo + (phi - b_lo) * t_hi) / db : t_lo;
    if (phi >= kHalfTurnLimit) phi -= kTurn;
    *out_azimuth = phi;
    *out_angle = theta;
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
