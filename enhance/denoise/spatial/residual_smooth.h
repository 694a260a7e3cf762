// Smoothing of one residual level of a band: the blocks that no reference was
// merged into, and a strip of 16 samples along the frame's edges.
#pragma once

#include <cstdint>

#include "enhance/denoise/engine/denoise_context.h"

namespace enhance {

// Border blend of two residual samples: their mean when they differ by less
// than 6, else a quarter of the first (arithmetic shifts).
inline int residual_border_blend(int v, int u) {
    return (v - u < 6 && u - v < 6) ? (v + u) >> 1 : v >> 2;
}

// Residual of level L (0 or 1): width x rows samples, band start row s (frame
// rows), blocks of 16 >> L. Interior blocks (not in the frame's first or last
// block row or column, nor cut by the band) whose support entry is 0 or less
// are smoothed in place with a running 3 x 3 mean (S * 455 + 228) >> 12. Then
// 16 samples at both ends of every row, and, for the first and last band, the
// first and last 16 rows, are blended with the sample 16 further in. Does
// nothing when enable is 0.
void residual_smooth(const denoise_context& ctx, int16_t* residual, int width, int rows,
                     int level, int enable, int band_start, int first, int last);

}  // namespace enhance
