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

// Working copies of a record's seam sets with their lines, built once per map.
struct SeamLines {
    int count = 0;
    std::vector<SeamPair> first, second;
    std::vector<float> first_slopes, first_intercepts, second_slopes, second_intercepts;

    // Copies `count` pairs of each set and fits the lines; the sets given are
    // not changed.
    void build(const SeamPair* first_set, const SeamPair* second_set, int pair_count);
    void correct(float angle, float azimuth, double* out_azimuth, double* out_angle) const {
        seam_point_correct(count, first.data(), second.data(), second_slopes.data(),
                           second_intercepts.data(), first_slopes.data(), first_intercepts.data(),
                           angle, azimuth, out_azimuth, out_angle);
    }
};
