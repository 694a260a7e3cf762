// Bilinear resize of an 8-bit plane with 10-bit fixed-point weights: a
// horizontal pass rounded to bytes, then a vertical pass. Rows are packed at
// their widths. Source at least 2 x 2, output at least 1 x 1.
#pragma once

#include <cstdint>
#include <vector>

#include "enhance/common/resize_tables.h"

namespace enhance {

// Tables and scratch for one pair of sizes, built once; run() allocates nothing.
class PlaneResizer {
public:
    void prepare(int source_width, int source_height, int output_width, int output_height);
    void run(const uint8_t* source, uint8_t* output);
    // The same arithmetic without the exact-halving shortcut, for tests.
    void run_generic(const uint8_t* source, uint8_t* output);
    bool is_halving() const { return halving_; }

private:
    int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
    bool halving_ = false;
    std::vector<AxisEntry> columns_, rows_;
    std::vector<uint8_t> top_, bottom_;
};

// One-shot form: builds the tables for this call. Rows are read and written
// packed at their widths; the strides and the channel count are accepted for
// the callers' convenience and not used.
void plane_resize_bilinear(const uint8_t* source, int source_width, int source_stride,
                           int source_height, int channels, uint8_t* output, int output_width,
                           int output_stride, int output_height);

}  // namespace enhance
