// Local tone enhancement of a luma plane: each pixel is compared with three
// smoothed surround versions of the frame taken from a small copy of it (1/4,
// 1/8 or 1/16 of each dimension), its log level pulled towards a brightness
// target, and the result limited to 25 levels from the input.
#pragma once

#include <cstdint>
#include <vector>

#include "enhance/common/histogram.h"
#include "enhance/common/plane_resize.h"
#include "enhance/common/plane_stats.h"
#include "enhance/common/resize_tables.h"
#include "enhance/lowlight/tone_tables.h"

namespace enhance {

// Frames of at most this many pixels use the 1/4 scale; up to kEighthScaleMax
// the 1/8 scale; larger ones the 1/16 scale.
constexpr int64_t kQuarterScaleMax = 600000;
constexpr int64_t kEighthScaleMax = 2999999;

// Everything the enhancement needs for one frame size, built once by prepare();
// a call on a prepared size allocates nothing.
struct ToneWorkspace {
    int width = 0, height = 0;
    int scale = 0;           // 4, 8 or 16
    int small_width = 0, small_height = 0;
    float weights[3] = {};
    std::vector<uint8_t> half, quarter, eighth, sixteenth;
    PlaneResizer to_half, to_quarter, to_eighth, to_sixteenth;
    std::vector<uint8_t> box_means;  // 2x2 then 4x4 box means of the small plane
    PlaneStatsScratch stats;
    Histogram histogram{};
    std::vector<AxisEntry> upsample;
    std::vector<uint8_t> rows;       // row scratch of apply_tone_tables
    ToneTables tables{};

    // Allocates for frames of width x height (width and height at least the
    // scale times 2). Returns false when memory runs out.
    bool prepare(int width, int height);
};

// Dark clip level: the first level whose cumulative count exceeds
// trunc(0.003 N); `bright_share` receives the share of levels 250..255.
int luma_histogram_stats(const uint8_t* plane, int width, int stride, int height,
                         float* bright_share, Histogram& scratch);

// Rewrites `destination` (holding the same luma as `source` on entry). The
// mode word is set to 0 when the clip level is 11 or less. variant 0 uses the
// process-wide smoothed statistics, others the direct tables. The workspace is
// prepared for the size when it is not yet.
void enhance_local_tone(const uint8_t* source, uint8_t* destination, int* mode, int width,
                        int stride, int height, float strength, float contrast, int variant,
                        ToneWorkspace& workspace);

// The per-pixel pass over all rows. `planes` are the small plane and its two
// box-mean planes (small_width x small_height each); `rows` is scratch of
// 12 * width + 64 bytes. The scalar form is the reference of the fast ones.
void apply_tone_tables(const AxisEntry* upsample, const uint8_t* const planes[3],
                       int small_width, int small_height, const uint8_t* source,
                       uint8_t* destination, int width, int height, const ToneTables& tables,
                       uint8_t* rows);
// The AVX2 form alone (the scalar one on processors without AVX2); the
// dispatcher above prefers AVX-512 where the processor has it.
void apply_tone_tables_avx2(const AxisEntry* upsample, const uint8_t* const planes[3],
                            int small_width, int small_height, const uint8_t* source,
                            uint8_t* destination, int width, int height,
                            const ToneTables& tables, uint8_t* rows);
void apply_tone_tables_scalar(const AxisEntry* upsample, const uint8_t* const planes[3],
                              int small_width, int small_height, const uint8_t* source,
                              uint8_t* destination, int width, int height,
                              const ToneTables& tables, uint8_t* rows);

}  // namespace enhance
