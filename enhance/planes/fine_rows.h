// Small-plane rows interpolated to full width with 10 fractional bits (a
// sample times 1024), and the walk over output rows that keeps the two rows
// an output row needs, recomputing them only when the pair of small-plane rows
// changes. The bilinear upscaler and the tone-mapping variants interpolate
// this way: one rounding at the end instead of one per pass.
#pragma once

#include <cstdint>

#include "enhance/common/resize_tables.h"

namespace enhance {

// out[e] = P[index] * 1024 + (P[index + channels] - P[index]) * weight for
// the entries before `interpolated`, P[index] * 1024 from there on (the last
// small column of the entry's channel). A weight of 0 reads P[index] only.
void fine_row(const uint8_t* row, const AxisEntry* columns, int entries, int interpolated,
              int channels, int32_t* out);

// The vertical step: (top * 1024 + (bottom - top) * t + 2^19) >> 20 when a
// second row is used, else (top + 512) >> 10.
inline int fine_vertical(int32_t top, int32_t bottom, int t, bool two_rows) {
    return two_rows ? (top * 1024 + (bottom - top) * t + (1 << 19)) >> 20 : (top + 512) >> 10;
}

class FineRowWalker {
public:
    static constexpr int kMaxPlanes = 3;

    // `planes` small planes of `small_height` rows, `small_stride` bytes apart;
    // `scratch` holds 2 x plane_count x entries int32 values.
    FineRowWalker(const uint8_t* const* planes, int plane_count, int small_stride,
                  int small_height, const AxisEntry* columns, int entries, int interpolated,
                  int channels, int32_t* scratch);

    // Makes the rows of one output row's entry (small row o, weight t)
    // current. The second row is o + 1 when o < small_height - 1 and t > 0,
    // else o itself.
    void advance(AxisEntry row_entry);

    const int32_t* top(int plane) const { return top_[plane]; }
    const int32_t* bottom(int plane) const { return bottom_[plane]; }
    int weight() const { return weight_; }
    bool two_rows() const { return second_ != held_top_; }

private:
    void compute(int plane, int small_row, int32_t* out) const;

    const uint8_t* planes_[kMaxPlanes];
    int plane_count_, small_stride_, small_height_;
    const AxisEntry* columns_;
    int entries_, interpolated_, channels_;
    int32_t* top_[kMaxPlanes];
    int32_t* bottom_[kMaxPlanes];
    int held_top_ = -1, held_bottom_ = -1, second_ = -1;
    int weight_ = 0;
};

}  // namespace enhance
