// Statistics of a small plane: its mean, its lowest well-populated level and
// box-mean planes, all from one integral image and one histogram.
#pragma once

#include <cstdint>

#include "enhance/common/histogram.h"
#include "enhance/common/integral_image.h"

namespace enhance {

// Scratch kept between calls so a steady frame size allocates nothing.
struct PlaneStatsScratch {
    IntegralImage integral;
    Histogram histogram{};
};

// For each box size e, writes a plane of box means (planes stride x height
// bytes apart, rows at the stride). A box of size e at (k, x) covers rows
// k-(e+2)/2+1 .. k+(e-1)/2 and the same columns, cut to rows and columns
// 1..last. `mean` receives the integer mean; `lowest` the first level in
// 0..254 held by more than 20 samples (left unchanged when none is).
// Width and height at least 2.
void plane_stats_box_means(const uint8_t* plane, uint8_t* box_means, int* mean, int* lowest,
                           int width, int stride, int height, const int* box_sizes,
                           int box_count, PlaneStatsScratch& scratch);

}  // namespace enhance
