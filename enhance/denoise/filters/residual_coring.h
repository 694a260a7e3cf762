// Coring of a signed 16-bit residual plane: small residual samples are zeroed
// or halved where the 8-bit plane's local 5 x 5 deviation (the rounded root of
// its variance) is small. Unless stated, they work on the interior samples
// (rows 5 .. rows - 6, columns 5 .. width - 6; none below 11 x 11), and the
// variance (and mean) of the plane come from the tiled 5 x 5 pass with the
// denoiser's squares table, written to the caller's planes (rows packed at the
// width; the mean may be null).
#pragma once

#include <cstdint>

namespace enhance {

// Mode 0 or 1: r := 0 where |r| <= 4 and the deviation <= 3; mode 2: where
// |r| <= 4 and the deviation <= 2; other modes: nothing. Only when enable != 0.
void residual_core_variance(const uint8_t* plane, int16_t* residual, int width, int rows,
                            int ignored, uint8_t* mean, uint16_t* variance, int mode, int enable);

// r := r / 2 (towards zero) where |r| <= 3 and the deviation <= 1.
void residual_halve_flat(const uint8_t* plane, int16_t* residual, int width, int rows,
                         int ignored, int ignored2, uint16_t* variance);

// r := 0 where |r| <= 4 and the deviation <= 3. Only when enable != 0.
void residual_core_flat(const uint8_t* plane, int16_t* residual, int width, int rows,
                        int ignored, uint8_t* mean, uint16_t* variance, int ignored2, int enable);

// Every sample, no margin, with the given variance plane: r := 0 where
// |r| <= 6 and the deviation <= 3. Variances above 6400 count as 6400.
void residual_core_precomputed(int16_t* residual, int rows, int width, int ignored,
                               int ignored2, int ignored3, const uint16_t* variance);

}  // namespace enhance
