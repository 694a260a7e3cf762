// The per-pixel loop of the bilateral filter, in a scalar form that follows
// the filter's tables and index map, and an AVX2 form that filters eight
// pixels of a row at once from the tables' factors and must give the same
// bytes.
#pragma once

#include <cstdint>

#include "enhance/guided_bilateral.h"

namespace enhance::vp {

// Writes every pixel of the destination from the filter's padded image.
void bilateral_run_scalar(const bilateral_filter& filter, uint8_t* destination);
#if defined(__x86_64__)
void bilateral_run_avx2(const bilateral_filter& filter, uint8_t* destination);
#endif
// The fastest form the processor offers.
void bilateral_run(const bilateral_filter& filter, uint8_t* destination);

}  // namespace enhance::vp
