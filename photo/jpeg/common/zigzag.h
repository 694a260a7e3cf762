// The zigzag sequence of ITU-T T.81 (Figure A.6) for 8 x 8 blocks.
#pragma once

#include <array>
#include <cstdint>

namespace jpeg_detail {

// Diagonal d holds the positions with row + column = d; even diagonals run
// upwards (row falling), odd ones downwards.
constexpr std::array<uint8_t, 64> make_zigzag() {
    std::array<uint8_t, 64> order{};
    int k = 0;
    for (int d = 0; d < 15; ++d) {
        for (int i = 0; i <= d; ++i) {
            const int row = (d % 2 == 0) ? d - i : i;
            const int col = d - row;
            if (row < 8 && col < 8) order[k++] = static_cast<uint8_t>(row * 8 + col);
        }
    }
    return order;
}

}  // namespace jpeg_detail

// jpeg_zigzag[k]: natural (row-major) index of the k-th coefficient in zigzag order.
inline constexpr std::array<uint8_t, 64> jpeg_zigzag = jpeg_detail::make_zigzag();

static_assert(jpeg_zigzag[1] == 1 && jpeg_zigzag[2] == 8 && jpeg_zigzag[3] == 16 &&
              jpeg_zigzag[24] == 27 && jpeg_zigzag[63] == 63);
