// Local mean and variance over a 5 x 5 window, computed tile by tile from
// integral images of the samples and of their squares.
#pragma once

#include <cstdint>

#include "enhance/common/integral_image.h"

namespace enhance {

// Scratch of the tiled pass: one tile's integral images.
struct WindowSumsScratch {
    IntegralImage sums;
    IntegralImage squares;
};

// Sum S and sum of squares Q of the 5 x 5 window centred on every pixel with
// 3 <= x < width - 2 and 3 <= y < height - 2 give mean (163 S + 2048) >> 12
// (written when `mean` is not null) and variance
// min(6400, ((25 Q - S^2) 104 + 32768) >> 16). Other pixels are not written.
// `scratch_size` must be at least 5; `squares` holds k * k at entry k.
void local_variance_tiled(const uint8_t* plane, uint8_t* mean, uint16_t* variance, int width,
                          int stride, int height, int scratch_size, const int32_t* squares,
                          WindowSumsScratch& scratch);

// The worker for the tile whose first output candidate is (x0, y0).
void local_variance_tile(const uint8_t* plane, uint8_t* mean, uint16_t* variance, int width,
                         int stride, int height, int x0, int y0, const int32_t* squares,
                         WindowSumsScratch& scratch);

}  // namespace enhance
