// The map row kernel on eight lanes (AVX2); see map_row_kernel_impl.h.
#include "calibration/stitch/map_lanes_paired.h"
#include "calibration/stitch/map_row_kernel_impl.h"

void lens_row_avx2(const LensRowTables& t, const LensRowTerms& r, int first, int end,
               RemapEntry* out) {
    // Two registers a step while 16 columns remain, then one.
    const int paired_end = first + (end - first) / PairedLanes<Avx2Lanes>::N * PairedLanes<Avx2Lanes>::N;
    lens_row_lanes<PairedLanes<Avx2Lanes>>(t, r, first, paired_end, out);
    lens_row_lanes<Avx2Lanes>(t, r, paired_end, end, out);
}
