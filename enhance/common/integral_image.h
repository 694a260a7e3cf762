// Summed-area table of an 8-bit plane (or of a table applied to it, for sums of
// squares). Sums wrap modulo 2^32, so building never overflows and the
// difference of four corners is exact for any box of fewer than 2^32 / 255^2
// samples. A box is addressed by the corners it does not include: rows
// top+1..bottom and columns left+1..right, so row 0 and column 0 of the table
// never enter a box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace enhance {

class IntegralImage {
public:
    // Reserves room for planes of up to width x height, so later builds of that
    // size allocate nothing.
    void reserve(int width, int height);

    // S[y][x] = sum of values at rows 0..y and columns 0..x. With `table`, each
    // sample v counts as table[v] (the squares table for sums of squares).
    void build(const uint8_t* plane, int width, ptrdiff_t stride, int height,
               const int32_t* table = nullptr);

    uint32_t at(int y, int x) const { return data_[static_cast<size_t>(y) * width_ + x]; }

    // Sum over rows top+1..bottom, columns left+1..right.
    uint32_t box_sum(int top, int left, int bottom, int right) const {
        return at(bottom, right) + at(top, left) - at(bottom, left) - at(top, right);
    }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::vector<uint32_t> data_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace enhance
