// Bilinear axis tables: for each output index a source index and the weight of
// the next source sample in 1/1024. Positions are sample centres:
// pos = (i + 0.5) * source/output - 0.5.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace enhance {

struct AxisEntry {
    int32_t index;
    int32_t weight;  // of sample index + 1, in 1/1024
};

// Table of the plane resize, one entry per output index (source length >= 2).
// Positions before the first sample take it alone; positions at or past the
// last sample take it whole (index source - 2, weight 1024).
void resize_axis_table(int source_length, int output_length, std::span<AxisEntry> out);

// The upsampling table from a small plane to full size: full_width * channels
// column entries, then full_height row entries. Columns past the last small
// column take it with weight 0; rows are not clamped at the bottom, so the user
// reads the next row only when index < small_height - 1 and the weight is
// positive. `count` (optional) receives channels times the first output column
// whose index reaches the last small column (the full width when none does).
void upsample_table_fill(int small_width, int small_height, int full_width, int full_height,
                         int channels, std::span<AxisEntry> out, int* count);

std::vector<AxisEntry> upsample_table_build(int small_width, int small_height, int full_width,
                                            int full_height, int channels, int* count);

}  // namespace enhance
