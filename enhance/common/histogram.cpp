#include "enhance/common/histogram.h"

namespace enhance {

void histogram_count(const uint8_t* plane, int width, ptrdiff_t stride, int height,
                     Histogram& counts) {
    // Four partial tables break the store-to-load dependency between equal
    // neighbouring samples. A plane of at most 2^32 - 1 samples fits 32-bit
    // partial counts; larger planes are counted in slices of rows.
    uint32_t part[4][256] = {};
    counts.fill(0);
    const uint64_t rows_per_slice =
        width > 0 ? UINT32_MAX / static_cast<uint64_t>(width) : static_cast<uint64_t>(height);
    uint64_t rows_in_slice = 0;
    auto flush = [&] {
        for (int v = 0; v < 256; ++v) {
            counts[v] += static_cast<uint64_t>(part[0][v]) + part[1][v] + part[2][v] + part[3][v];
            part[0][v] = part[1][v] = part[2][v] = part[3][v] = 0;
        }
    };
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = plane + y * stride;
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            ++part[0][row[x]];
            ++part[1][row[x + 1]];
            ++part[2][row[x + 2]];
            ++part[3][row[x + 3]];
        }
        for (; x < width; ++x) ++part[0][row[x]];
        if (++rows_in_slice == rows_per_slice) {
            flush();
            rows_in_slice = 0;
        }
    }
    flush();
}

}  // namespace enhance
