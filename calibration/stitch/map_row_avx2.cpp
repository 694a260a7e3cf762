// The map row kernel on eight lanes (AVX2); see map_row_kernel_impl.h.
#include "calibration/stitch/map_row_kernel_impl.h"

void lens_row_avx2(const LensRowTables& t, const LensRowTerms& r, int first, int end,
               RemapEntry* out) {
    lens_row_lanes<Avx2Lanes>(t, r, first, end, out);
}
