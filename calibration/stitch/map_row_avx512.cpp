// The map row kernel on sixteen lanes (AVX-512); see map_row_kernel_impl.h.
#include "calibration/stitch/map_row_kernel_impl.h"

void lens_row_avx512(const LensRowTables& t, const LensRowTerms& r, int first, int end,
               RemapEntry* out) {
    lens_row_lanes<Avx512Lanes>(t, r, first, end, out);
}
