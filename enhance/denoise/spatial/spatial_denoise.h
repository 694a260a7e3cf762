// The spatial stage: the luma plane is cut into four horizontal bands with 20
// rows of overlap; each band is split into a two-level Laplacian pyramid whose
// residuals are smoothed where no reference was merged and along the frame's
// edges, and rebuilt; only each band's own rows (its core) are written back.
// The chroma planes are not touched.
#pragma once

#include <cstdint>

#include "enhance/denoise/engine/denoise_context.h"

namespace enhance {

// One band: core rows [core_start, core_end) inside band rows [start, end).
struct SpatialBand {
    int core_start, core_end, start, end;
    int rows() const { return end - start; }
};

// Band i (0..3) of a plane of `height` rows, q = height >> 2: core
// [i q, i q + q), the last one to the bottom; bands start 20 rows above their
// core (the first at row 0) and end 20 rows below it, the end raised so that
// the band's rows are a multiple of 4 where the plane allows.
SpatialBand spatial_band(int index, int height);

// The largest band's rows, for sizing the work planes.
int spatial_band_max_rows(int height);

// Denoises the frame's luma in place with the context's support table
// (entries of 0 or less smooth their block).
void spatial_denoise(denoise_context* ctx, uint8_t* frame);

}  // namespace enhance
