/*
 * Builds a summed-area table into a reused vector: reserve sizes the vector up front, build fills
 * it row by row, and box_sum reads it.
 */
#include "enhance/common/integral_image.h"

namespace enhance {

void IntegralImage::reserve(int width, int height) {
    data_.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
}

void IntegralImage::build(const uint8_t* plane, int width, ptrdiff_t stride, int height,
                          const int32_t* table) {
    width_ = width;
    height_ = height;
    data_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    uint32_t* above = nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = plane + y * stride;
        uint32_t* out = data_.data() + static_cast<size_t>(y) * width;
        uint32_t run = 0;
        for (int x = 0; x < width; ++x) {
            // Unsigned addition wraps modulo 2^32. Each entry is its row's running sum plus the
            // entry above, which row 0 does not have.
            run += table ? static_cast<uint32_t>(table[row[x]]) : row[x];
            out[x] = above ? above[x] + run : run;
        }
        above = out;
    }
}

}  // namespace enhance
