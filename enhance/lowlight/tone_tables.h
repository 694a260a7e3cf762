// Tone tables of the local tone enhancement: the in-curve T0 (indexed by a full
// resolution level), three surround tables (indexed by levels of the upsampled
// small plane and its 2x2 and 4x4 box means) and the inverse table that maps a
// log index back to a level. Statistics are single precision; logarithms are
// taken in double precision and rounded to single.
#pragma once

#include <cstdint>

namespace enhance {

constexpr int kInverseSize = 6050;

struct ToneTables {
    int32_t in_curve[256];
    int32_t surround[3][256];
    int32_t inverse[kInverseSize];
};

struct ToneInputs {
    int mode;              // non-zero forces the black-offset branch
    int clip_level;        // dark clip level of the frame
    float weights[3];      // surround weights of the three small planes
    float bright_share;    // share of levels 250..255
    float strength;        // correction strength
    float contrast;        // contrast gain
    int small_mean;        // mean of the small plane
};

// Builds the tables from the frame's statistics, smoothing the mean, the clip
// level and the bright share across frames in process-wide state.
void build_tone_tables(const ToneInputs& in, ToneTables& out);

// The same without the process-wide state, with a flatter start of the target.
void build_tone_tables_direct(const ToneInputs& in, ToneTables& out);

// The process-wide smoothed statistics. They outlive every enhancer: a new
// video starts from the values the previous one left.
struct ToneSmoothing {
    float tone_mean_smoothed;    // -1000: unset
    float tone_clip_smoothed;    // -1000: unset
    float tone_bright_smoothed;
};
ToneSmoothing tone_smoothing_state();

// Puts the statistics back to their start values. For tests only.
void tone_smoothing_reset_for_tests();

}  // namespace enhance
