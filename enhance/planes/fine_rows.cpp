/*
 * Interpolates small-plane rows horizontally into values with 10 fractional bits. FineRowWalker
 * steps through output rows and keeps, for each plane, the two interpolated small rows that the
 * current output row blends. Its top and bottom buffers are slices of the caller's scratch, which
 * must outlive it. advance must run for an output row before top, bottom, weight or two_rows are
 * read.
 */
#include "enhance/planes/fine_rows.h"

#include <utility>

namespace enhance {

void fine_row(const uint8_t* row, const AxisEntry* columns, int entries, int interpolated,
              int channels, int32_t* out) {
    int e = 0;
    // Only the first `interpolated` entries read a right neighbour `channels` bytes on; a zero
    // weight skips that read.
    for (; e < interpolated && e < entries; ++e) {
        const AxisEntry c = columns[e];
        const int32_t a = row[c.index];
        // Example: a = 100, neighbour 120, weight 256 gives 102400 + 20 * 256 = 107520, which is
        // 105 * 1024.
        out[e] = c.weight == 0 ? a * 1024 : a * 1024 + (row[c.index + channels] - a) * c.weight;
    }
    for (; e < entries; ++e) out[e] = row[columns[e].index] * 1024;
}

FineRowWalker::FineRowWalker(const uint8_t* const* planes, int plane_count, int small_stride,
                             int small_height, const AxisEntry* columns, int entries,
                             int interpolated, int channels, int32_t* scratch)
    : plane_count_(plane_count),
      small_stride_(small_stride),
      small_height_(small_height),
      columns_(columns),
      entries_(entries),
      interpolated_(interpolated),
      channels_(channels) {
    for (int k = 0; k < plane_count; ++k) {
        planes_[k] = planes[k];
        // Plane k uses scratch slots 2k and 2k+1, each `entries` long; with 640 entries, plane 1's
        // top starts at 1280.
        top_[k] = scratch + static_cast<size_t>(2 * k) * entries;
        bottom_[k] = scratch + static_cast<size_t>(2 * k + 1) * entries;
    }
}

void FineRowWalker::compute(int plane, int small_row, int32_t* out) const {
    fine_row(planes_[plane] + static_cast<size_t>(small_row) * small_stride_, columns_, entries_,
             interpolated_, channels_, out);
}

void FineRowWalker::advance(AxisEntry row_entry) {
    const int o = row_entry.index;
    weight_ = row_entry.weight;
    // On the last small row, or with a zero weight, both rows are o, and two_rows() then reports
    // false.
    const int second = (o < small_height_ - 1 && weight_ > 0) ? o + 1 : o;
    // Same pair as before: nothing is recomputed. The held values start at -1, so the first call
    // always computes.
    if (o == held_top_ && second == held_bottom_) {
        second_ = second;
        return;
    }
    // When the new first row is the previous second row, its values move up
    // and only the new second row is interpolated.
    const bool reuse = o == held_bottom_;
    for (int k = 0; k < plane_count_; ++k) {
        if (reuse) {
            // Only the pointers swap. The old top buffer then receives the new second row, so no
            // values are copied.
            std::swap(top_[k], bottom_[k]);
        } else {
            compute(k, o, top_[k]);
        }
        compute(k, second, bottom_[k]);
    }
    held_top_ = o;
    held_bottom_ = second;
    second_ = second;
}

}  // namespace enhance
