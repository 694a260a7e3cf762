/*
 * Halves and doubles 8-bit planes with binomial filters. plane_downsample2 applies a 1 2 1 kernel
 * each way, centred on even source samples, and shortens it at the destination border.
 * plane_downsample2_clamped applies the full 3 x 3 kernel everywhere by clamping source indices.
 * The select function picks between that halving and a bilinear resize. The upsampling functions
 * pass a destination window to upsample2_binomial_window.
 */
#include "enhance/common/plane_resample2.h"

#include <algorithm>
#include <cstddef>

#include "enhance/common/plane_resize.h"
#include "enhance/common/upsample2.h"

namespace enhance {
namespace {

inline const uint8_t* row_at(const uint8_t* plane, int stride, int y) {
    return plane + static_cast<ptrdiff_t>(y) * stride;
}

}  // namespace

void plane_downsample2(const uint8_t* source, int /*source_width*/, int source_stride,
                       int /*source_rows*/, uint8_t* destination, int destination_width,
                       int destination_stride, int destination_rows) {
    // A destination under 2 x 2 is left unwritten.
    if (destination_width < 2 || destination_rows < 2) return;
    const int last_x = destination_width - 1;
    const int last_y = destination_rows - 1;
    for (int y = 0; y <= last_y; ++y) {
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destination_stride;
        // Row y reads source rows 2y - 1 to 2y + 1, and column x reads 2x - 1 to 2x + 1. The
        // source therefore needs 2 x destination_rows - 1 rows and 2 x destination_width - 1
        // columns.
        const bool middle_row = y > 0 && y < last_y;
        // Rows and their weights: 1 1 at the first and last destination row
        // (source rows 0, 1 and 2y - 1, 2y), 1 2 1 elsewhere.
        const uint8_t* r0 = row_at(source, source_stride, y == 0 ? 0 : 2 * y - 1);
        const uint8_t* r1 = r0 + source_stride;
        const uint8_t* r2 = r1 + source_stride;
        auto vertical = [&](int c) {
            return middle_row ? r0[c] + 2 * r1[c] + r2[c] : r0[c] + r1[c];
        };
        // The shift matches the weight total. Vertical 2 or 4 times horizontal 2 at the end
        // columns gives a shift of 2 at the corners and 3 at the end columns of middle rows.
        const int row_shift = middle_row ? 2 : 1;
        out[0] = static_cast<uint8_t>((vertical(0) + vertical(1)) >> (row_shift + 1));
        if (middle_row) {
            for (int x = 1; x < last_x; ++x) {
                const int c = 2 * x;
                const int sum = r0[c - 1] + 2 * r0[c] + r0[c + 1] +
                                2 * (r1[c - 1] + 2 * r1[c] + r1[c + 1]) +
                                r2[c - 1] + 2 * r2[c] + r2[c + 1];
                // Weights total 16, and adding 8 rounds to nearest. For example, a sum of 1615
                // gives 101 where truncation would give 100.
                out[x] = static_cast<uint8_t>((sum + 8) >> 4);
            }
        } else {
            for (int x = 1; x < last_x; ++x) {
                const int c = 2 * x;
                // Vertical 1 1 times horizontal 1 2 1 totals 8. This path and the end columns
                // truncate rather than round.
                out[x] = static_cast<uint8_t>(
                    (vertical(c - 1) + 2 * vertical(c) + vertical(c + 1)) >> 3);
            }
        }
        out[last_x] = static_cast<uint8_t>(
            (vertical(2 * last_x - 1) + vertical(2 * last_x)) >> (row_shift + 1));
    }
}

void plane_downsample2_clamped(const uint8_t* source, int source_width, int source_stride,
                               int source_rows, uint8_t* destination, int destination_width,
                               int destination_stride, int destination_rows) {
    constexpr int kTaps[3] = {1, 2, 1};
    for (int y = 0; y < destination_rows; ++y) {
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destination_stride;
        for (int x = 0; x < destination_width; ++x) {
            int sum = 0;
            for (int a = 0; a < 3; ++a) {
                const uint8_t* row =
                    row_at(source, source_stride, std::clamp(2 * y - 1 + a, 0, source_rows - 1));
                for (int b = 0; b < 3; ++b) {
                    // Each tap index is clamped, so at x = 0 source column 0 gets weights 1 and 2
                    // and column 1 gets 1. The total stays 16, and the shift truncates.
                    sum += kTaps[a] * kTaps[b] * row[std::clamp(2 * x - 1 + b, 0, source_width - 1)];
                }
            }
            out[x] = static_cast<uint8_t>(sum >> 4);
        }
    }
}

void plane_downsample_select(const uint8_t* source, int source_width, int source_stride,
                             int source_rows, uint8_t* destination, int destination_width,
                             int destination_stride, int destination_rows, int method) {
    // Method 1 is the binomial halving and method 0 a bilinear resize; any other value writes
    // nothing.
    if (method == 1) {
        plane_downsample2(source, source_width, source_stride, source_rows, destination,
                          destination_width, destination_stride, destination_rows);
    } else if (method == 0) {
        plane_resize_bilinear(source, source_width, source_stride, source_rows, 1, destination,
                              destination_width, destination_stride, destination_rows);
    }
}

void plane_upsample2_interior(const uint8_t* source, uint8_t* destination, int count,
                              int row_limit, int source_stride, int destination_stride) {
    // Source rows 1 .. row_limit / 2 - 1 and columns 1 .. count give
    // destination rows 2 .. 2 * (row_limit / 2) - 1 and columns 2 ..
    // 2 * count + 1; no index of theirs reaches past the source.
    const Upsample2Window interior{2, 2 * (row_limit / 2), 2, 2 * count + 2};
    // For example, row_limit 10 and count 8 give destination rows 2..9 and columns 2..17. A
    // row_limit under 4 or a count under 1 returns with nothing written.
    if (interior.end_row <= interior.first_row || interior.end_column <= interior.first_column) {
        return;
    }
    upsample2_binomial_window(source, count + 2, source_stride, row_limit / 2 + 1,
                              destination + 2 * static_cast<ptrdiff_t>(destination_stride) + 2,
                              destination_stride, interior);
}

void plane_upsample2(const uint8_t* source, int source_width, int source_stride,
                     int source_rows, uint8_t* destination, int destination_width,
                     int destination_stride, int destination_rows) {
    // The window spans every destination row and column.
    upsample2_binomial_window(source, source_width, source_stride, source_rows, destination,
                              destination_stride, {0, destination_rows, 0, destination_width});
}

void plane_upsample2_inline(const uint8_t* source, int source_width, int source_stride,
                            int source_rows, uint8_t* destination, int destination_width,
                            int destination_stride, int destination_rows) {
    // Forwards its arguments unchanged to plane_upsample2.
    plane_upsample2(source, source_width, source_stride, source_rows, destination,
                    destination_width, destination_stride, destination_rows);
}

}  // namespace enhance
