/*
 * Converts rows of a decoded chroma plane into packed 4:2:0 rows. chroma_band_to_420 pairs the
 * band's rows, or keeps them one by one, and row_to_420 averages the samples each output sample
 * covers. Each band writes only its own output rows, so bands can be converted separately.
 */
#include "photo/converter/chroma_420.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// One output row from one or two source rows (b may equal a).
void row_to_420(const uint8_t* a, const uint8_t* b, int width, bool halve_columns, uint8_t* out,
                int out_width) {
    // Copies the columns unchanged, or averages the row pair with rounding up, as in (3 + 4 + 1)
    // >> 1 = 4.
    if (!halve_columns) {
        if (a == b) {
            std::memcpy(out, a, static_cast<size_t>(out_width));
            return;
        }
        for (int x = 0; x < out_width; ++x) out[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
        return;
    }
    for (int x = 0; x < out_width; ++x) {
        // The last coded column stands in for a missing right neighbour. With width 5, output
        // column 2 averages column 4 with itself.
        const int x0 = std::min(2 * x, width - 1);
        const int x1 = std::min(2 * x + 1, width - 1);
        out[x] = static_cast<uint8_t>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
    }
}

}  // namespace

void chroma_band_to_420(const ChromaBand& band, bool halve_columns, bool halve_rows, uint8_t* plane,
                        int out_width) {
    // Empty or negative sizes write nothing.
    if (band.rows <= 0 || band.width <= 0 || out_width <= 0) return;
    const auto row = [&](int r) { return band.samples + static_cast<ptrdiff_t>(r) * band.stride; };
    const auto out_row = [&](int i) { return plane + static_cast<ptrdiff_t>(i) * out_width; };
    if (!halve_rows) {
        for (int r = 0; r < band.rows; ++r)
            row_to_420(row(r), row(r), band.width, halve_columns, out_row(band.first_row + r), out_width);
        return;
    }
    for (int r = 0; r < band.rows; r += 2) {
        // An odd last row is paired with itself. For a 5-row band, rows 4 and 4 form output row
        // (first_row + 4) / 2.
        const int next = std::min(r + 1, band.rows - 1);
        row_to_420(row(r), row(next), band.width, halve_columns, out_row((band.first_row + r) / 2),
                   out_width);
    }
}
