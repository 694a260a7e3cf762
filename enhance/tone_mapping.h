// Log-domain tone mapping of 8-bit luma planes beside the low-light
// enhancer's own: two integer versions that differ in scale choice,
// statistics and output limit, row-range versions of the per-pixel pass, a
// floating-point mapper with three surround planes and a simpler one with one
// surround plane and a fixed target level of 245.
#pragma once

#include <cstdint>
#include <vector>

#include "enhance/common/integral_image.h"
#include "enhance/common/plane_resize.h"
#include "enhance/common/plane_stats.h"
#include "enhance/common/resize_tables.h"
#include "enhance/lowlight/tone_tables.h"

namespace enhance {

// Everything one of the integer variants needs for a frame size, kept between
// calls so that a steady size allocates nothing.
struct ToneVariantWorkspace {
    int width = 0, height = 0, scale = 0;
    int small_width = 0, small_height = 0;
    std::vector<uint8_t> halves[4];   // 1/2, 1/4, 1/8, 1/16 of each dimension
    PlaneResizer resizers[4];
    std::vector<uint8_t> box_means;   // 2x2 then 4x4 box means of the small plane
    PlaneStatsScratch stats;
    std::vector<AxisEntry> upsample;
    int interpolated_columns = 0;
    std::vector<int32_t> rows;        // six rows of the per-pixel pass
    ToneTables tables{};

    // For a frame of width x height reduced by `scale` (4, 8 or 16); false when
    // the small plane would be under 2 x 2 or memory runs out.
    bool prepare(int width, int height, int scale);
};

// Small plane always 1/16 of each dimension, surround weights from the
// caller, clip level = the small plane's lowest level held by more than 20
// samples (which also drives the mode switch), no bright share, surround
// interpolated with 10 fractional bits and one rounding, and inverse[index]
// written without a limit. Reads and updates the process-wide statistics.
// The resizes read the source packed at the width (callers pass stride =
// width, as for the low-light enhancer). Planes under 32 x 32 are copied
// unchanged.
void enhance_local_tone_small16(const uint8_t* source, uint8_t* destination, int* mode,
                                const float weights[3], int width, int stride, float strength,
                                float contrast, int height);
void enhance_local_tone_small16(const uint8_t* source, uint8_t* destination, int* mode,
                                const float weights[3], int width, int stride, float strength,
                                float contrast, int height, ToneVariantWorkspace& workspace);

// Scale by pixel count as the low-light enhancer, weights {0.4, 0.3, 0.3},
// statistics and interpolation as small16, no mode switch and no limit.
// Planes too small for their scale are copied unchanged.
void enhance_local_tone_unclamped(const uint8_t* source, uint8_t* destination, int* mode,
                                  int width, int stride, int height, float strength,
                                  float contrast);
void enhance_local_tone_unclamped(const uint8_t* source, uint8_t* destination, int* mode,
                                  int width, int stride, int height, float strength,
                                  float contrast, ToneVariantWorkspace& workspace);

// The per-pixel pass over output rows first..end-1 with the surround
// interpolated with 10 fractional bits: `apply_tone_rows` writes the level of
// the log index, `apply_tone_rows_limited` keeps it within 25 of the
// destination's value on entry. Full rows are `stride` apart, small-plane rows
// `small_stride`; columns from `interpolated_columns` on take the last small
// column. `scratch` holds six rows of `width` int32 values.
void apply_tone_rows(int first, int end, int width, int stride, int small_height,
                     int small_stride, const AxisEntry* upsample, int interpolated_columns,
                     uint8_t* destination, const uint8_t* source, const uint8_t* small,
                     const uint8_t* box2, const uint8_t* box4, const int32_t* in_curve,
                     const int32_t* surround1, const int32_t* surround2,
                     const int32_t* surround3, const int32_t* inverse, int32_t* scratch);
void apply_tone_rows_limited(int first, int end, int width, int stride, int small_height,
                             int small_stride, const AxisEntry* upsample,
                             int interpolated_columns, uint8_t* destination,
                             const uint8_t* source, const uint8_t* small, const uint8_t* box2,
                             const uint8_t* box4, const int32_t* in_curve,
                             const int32_t* surround1, const int32_t* surround2,
                             const int32_t* surround3, const int32_t* inverse,
                             int32_t* scratch);

// Floating-point log-domain mapping: out = exp(1.2 ln A(Y) - sum_k C_k(s_k))
// with s_k the box means of the three given sizes (written into
// `box_scratch`, three planes of stride x height) and weights w_k. The mode
// word is cleared when the plane's lowest populated level is 11 or less.
// Planes under 2 x 2 are copied unchanged.
struct FloatToneWorkspace {
    PlaneStatsScratch stats;
    std::vector<float> plane;
};
void float_tone_map(const uint8_t* source, uint8_t* destination, uint8_t* box_scratch, int* mode,
                    float w1, float w2, float w3, int box1, int box2, int box3, int width,
                    int stride, int height);
void float_tone_map(const uint8_t* source, uint8_t* destination, uint8_t* box_scratch, int* mode,
                    float w1, float w2, float w3, int box1, int box2, int box3, int width,
                    int stride, int height, FloatToneWorkspace& workspace);

// Its steps, on a float plane of width x height (rows packed at the width):
// the log levels of the source; the surround term of one box-mean plane
// subtracted; the last surround subtracted and exp written to the
// destination, at most 255.
void float_tone_log_plane(const uint8_t* source, float* plane, int mode, int width, int stride,
                          int height);
void float_tone_subtract_surround(float* plane, const uint8_t* box_means, int mode, int mean,
                                  float weight, int width, int stride, int height);
void float_tone_finish(float* plane, const uint8_t* box_means, uint8_t* destination, int mode,
                       int mean, float weight, int width, int stride, int height);

// Retinex with one surround: out = Y (Y/s)^0.3 (245/s)^g_s, s the box mean
// of the given size, g_s falling with the surround level from a start set by
// the plane mean. A uniform plane of 245 stays 245.
struct RetinexWorkspace {
    IntegralImage integral;
    std::vector<uint8_t> box_means;
    std::vector<uint8_t> table;  // 256 x 256 outputs by (surround, level)
};
void simple_retinex(const uint8_t* source, uint8_t* destination, int box_size, int width,
                    int stride, int height);
void simple_retinex(const uint8_t* source, uint8_t* destination, int box_size, int width,
                    int stride, int height, RetinexWorkspace& workspace);
// The per-pixel step with the box means and the plane mean already known.
void simple_retinex_apply(const uint8_t* source, const uint8_t* box_means, uint8_t* destination,
                          int mean, int width, int stride, int height,
                          std::vector<uint8_t>& table);

}  // namespace enhance
