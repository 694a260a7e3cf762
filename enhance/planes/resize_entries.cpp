/*
 * Holds three resize entries. One is a wrapper that takes width before height. One is a bilinear
 * resize of strided bytes: a truncating horizontal pass into two row buffers, then a rounding
 * vertical blend. The third is the bilinear upscaler built on FineRowWalker. Both resizers read
 * AxisEntry tables, each entry a source index and a weight out of 1024. They reuse horizontal
 * results while consecutive output rows share source rows.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "enhance/common/plane_resize.h"
#include "enhance/common/resize_tables.h"
#include "enhance/plane_utils.h"
#include "enhance/planes/fine_rows.h"

namespace enhance {

void plane_resize_bilinear_wh(const uint8_t* source, int source_width, int source_height,
                              int source_stride, int channels, uint8_t* destination,
                              int destination_width, int destination_height,
                              int destination_stride) {
    // The callee takes the stride before the height, so the arguments are reordered here.
    plane_resize_bilinear(source, source_width, source_stride, source_height, channels,
                          destination, destination_width, destination_stride,
                          destination_height);
}

void resize_bilinear_strided(const uint8_t* source, int source_width, int source_stride,
                             int source_height, int step, uint8_t* destination,
                             int destination_width, int destination_stride,
                             int destination_height) {
    // A source under 2 x 2, an empty destination or a step under 1 writes nothing.
    if (source_width < 2 || source_height < 2 || destination_width < 1 ||
        destination_height < 1 || step < 1) {
        return;
    }
    std::vector<AxisEntry> columns(destination_width), rows(destination_height);
    resize_axis_table(source_width, destination_width, columns);
    resize_axis_table(source_height, destination_height, rows);
    std::vector<uint8_t> top(destination_width), bottom(destination_width);

    // The horizontal pass truncates. The second sample of a pair lies `step`
    // bytes after the first, kept within the row.
    auto horizontal = [&](int r, uint8_t* out) {
        const uint8_t* row = source + static_cast<ptrdiff_t>(r) * source_stride;
        for (int x = 0; x < destination_width; ++x) {
            const AxisEntry c = columns[x];
            const int a = row[c.index];
            // The neighbour is clamped to the last column: width 100, index 98, step 3 reads
            // column 99.
            const int b = row[std::min(c.index + step, source_width - 1)];
            // Truncation example: a = 10, b = 11, weight 512 gives 10752 >> 10 = 10, so 10.5
            // becomes 10.
            out[x] = static_cast<uint8_t>((a * 1024 + (b - a) * c.weight) >> 10);
        }
    };
    // Starting at -2 means row 0 matches neither `held` nor `held + 1`, so both buffers are filled
    // on the first row.
    int held = -2;  // source row whose horizontal values `top` holds
    for (int y = 0; y < destination_height; ++y) {
        const int r = rows[y].index;
        // The source row moved down by one: the old second row becomes the first, and only row r +
        // 1 is computed.
        if (r == held + 1) {
            std::swap(top, bottom);
            horizontal(r + 1, bottom.data());
        } else if (r != held) {
            horizontal(r, top.data());
            horizontal(r + 1, bottom.data());
        }
        held = r;
        const int w = rows[y].weight;
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destination_stride;
        // A zero weight copies the first row's values; the second row is not blended in.
        if (w == 0) {
            std::copy(top.begin(), top.end(), out);
            continue;
        }
        for (int x = 0; x < destination_width; ++x) {
            // Adding 512 rounds the vertical blend to nearest, unlike the truncating horizontal
            // pass.
            out[x] = static_cast<uint8_t>((top[x] * 1024 + (bottom[x] - top[x]) * w + 512) >> 10);
        }
    }
}

void upsample_bilinear(const uint8_t* small, int small_width, int small_stride, int small_height,
                       int channels, uint8_t* destination, int width, int destination_stride,
                       int height) {
    if (small_width < 1 || small_height < 1 || width < 1 || height < 1 || channels < 1) return;
    int interpolated = 0;
    const std::vector<AxisEntry> table =
        upsample_table_build(small_width, small_height, width, height, channels, &interpolated);
    const int entries = width * channels;
    std::vector<int32_t> scratch(2 * static_cast<size_t>(entries));
    // The upscaler has a single plane, so the address of `small` serves as a one-element plane
    // array.
    FineRowWalker walker(&small, 1, small_stride, small_height, table.data(), entries,
                         interpolated, channels, scratch.data());
    const AxisEntry* row_entries = table.data() + entries;
    for (int y = 0; y < height; ++y) {
        walker.advance(row_entries[y]);
        const int32_t* top = walker.top(0);
        const int32_t* bottom = walker.bottom(0);
        const int t = walker.weight();
        const bool two = walker.two_rows();
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destination_stride;
        for (int e = 0; e < entries; ++e) {
            // Example: top 107520 (105), bottom 112640 (110), t = 512 gives 113246208 >> 20 = 108,
            // so 107.5 rounds up.
            out[e] = static_cast<uint8_t>(fine_vertical(top[e], bottom[e], t, two));
        }
    }
}

}  // namespace enhance
