// Box means read from an integral image: the box at (x, y) excludes row
// max(y - before, 0) and column max(x - before, 0) and ends at row
// min(y + after, height - 1) and column min(x + after, width - 1); an area of
// 0 or less counts as 1.
#pragma once

#include <cstdint>

#include "enhance/common/integral_image.h"

namespace enhance {

void box_means_from_integral(const IntegralImage& integral, uint8_t* destination, int stride,
                             int before, int after);

}  // namespace enhance
