// Pieces of the log-domain tone tables that several tone mappers build alike,
// in single precision with logarithms taken in double precision.
#pragma once

#include <cstdint>

namespace enhance {

// The starting weight of the pull by the plane's mean: `dark` below 25,
// `bright` above 89, and (dark - bright) (mean - 25) / -65 + dark between.
float start_weight(int mean, float dark, float bright);

// The per-level weight of the pull towards the target: `start` for levels up
// to 24, falling evenly by (start - at_89) / 65 per level to level 89, then
// by `late_step` per level up to level 179, and constant above (running
// single-precision subtraction).
void falling_weights(float start, float at_89, float late_step, float out[256]);

// Target levels after a black offset of 14 that fades out: 0 up to level 14,
// i - 14 up to 59, then trunc(i - x) with x falling from 14 by 14/195 per
// level (0 at level 255).
void black_fade_levels(int32_t out[256]);

// The log target by level: `first` at level 0, rising by `step` per level
// (running sum) up to level 179, ln 245 (5.5012584) from level 180.
void log_target_levels(float first, float step, float out[256]);

// `first` at level 0 and ln i, rounded to single precision, above.
void log_levels(float first, float out[256]);

}  // namespace enhance
