#include "enhance/common/resize_tables.h"

#include <algorithm>

namespace enhance {
namespace {

// Sample-centre position of output index i, formed in double precision and
// rounded to single precision like the rest of the tables' arithmetic.
float centre_position(int i, float scale) {
    return static_cast<float>((static_cast<double>(i) + 0.5) * static_cast<double>(scale) - 0.5);
}

// Upsampling entry: truncated position and its fraction in 1/1024; positions
// before the first sample take it alone.
AxisEntry upsample_entry(int i, float scale) {
    const float pos = centre_position(i, scale);
    if (pos < 0.0f) return {0, 0};
    const int idx = static_cast<int>(pos);
    return {idx, static_cast<int32_t>((pos - static_cast<float>(idx)) * 1024.0f)};
}

}  // namespace

void resize_axis_table(int source_length, int output_length, std::span<AxisEntry> out) {
    const float scale = static_cast<float>(source_length) / static_cast<float>(output_length);
    for (int i = 0; i < output_length; ++i) {
        const float pos = centre_position(i, scale);
        int idx = static_cast<int>(pos);
        float frac;
        if (idx < 0) {
            idx = 0;
            frac = 0.0f;
        } else {
            frac = pos - static_cast<float>(idx);
        }
        if (idx >= source_length - 1) {
            idx = source_length - 2;
            frac = 1.0f;
        }
        const float clamped = std::min(1.0f, std::max(0.0f, frac));
        out[i] = {idx, static_cast<int32_t>(clamped * 1024.0f)};
    }
}

void upsample_table_fill(int small_width, int small_height, int full_width, int full_height,
                         int channels, std::span<AxisEntry> out, int* count) {
    const float col_scale = static_cast<float>(small_width) / static_cast<float>(full_width);
    const float row_scale = static_cast<float>(small_height) / static_cast<float>(full_height);
    int first_last_column = full_width;
    for (int x = 0; x < full_width; ++x) {
        auto [idx, weight] = upsample_entry(x, col_scale);
        if (idx >= small_width - 1) {
            if (first_last_column == full_width) first_last_column = x;
            idx = small_width - 1;
            weight = 0;
        }
        for (int j = 0; j < channels; ++j) {
            out[static_cast<size_t>(x) * channels + j] = {idx * channels + j, weight};
        }
    }
    AxisEntry* rows = out.data() + static_cast<size_t>(full_width) * channels;
    for (int y = 0; y < full_height; ++y) {
        const auto [idx, weight] = upsample_entry(y, row_scale);
        // Only an upscale is meaningful here; the guard keeps a downscale inside
        // the small plane too.
        rows[y] = {std::min(idx, small_height - 1), weight};
    }
    if (count) *count = channels * first_last_column;
}

std::vector<AxisEntry> upsample_table_build(int small_width, int small_height, int full_width,
                                            int full_height, int channels, int* count) {
    std::vector<AxisEntry> table(static_cast<size_t>(full_width) * channels + full_height);
    upsample_table_fill(small_width, small_height, full_width, full_height, channels, table,
                        count);
    return table;
}

}  // namespace enhance
