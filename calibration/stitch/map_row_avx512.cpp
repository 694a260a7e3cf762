// The map row kernel on sixteen lanes (AVX-512); see map_row_kernel_impl.h.
#include "calibration/stitch/map_lanes_paired.h"
#include "calibration/stitch/map_row_kernel_impl.h"

void lens_row_avx512(const LensRowTables& t, const LensRowTerms& r, int first, int end,
               RemapEntry* out) {
    // Two registers a step while 32 columns remain, then one.
    const int paired_end = first + (end - first) / PairedLanes<Avx512Lanes>::N * PairedLanes<Avx512Lanes>::N;
    lens_row_lanes<PairedLanes<Avx512Lanes>>(t, r, first, paired_end, out);
    lens_row_lanes<Avx512Lanes>(t, r, paired_end, end, out);
}
