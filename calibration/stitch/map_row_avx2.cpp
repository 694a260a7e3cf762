// The map row kernel on eight lanes (AVX2); see map_row_kernel_impl.h.
#include "calibration/stitch/map_lanes_paired.h"
#include "calibration/stitch/map_row_kernel_impl.h"

void lens_row_avx2(const LensRowTables& t, const LensRowTerms& r, int first, int end,
               RemapEntry* out) {
    // Two registers a step while 16 columns remain, then one.
    using Two = PairedLanes<Avx2Lanes>;
    const int wide_end = first + (end - first) / Two::N * Two::N;
    lens_row_lanes<Two>(t, r, first, wide_end, out);
    lens_row_lanes<Avx2Lanes>(t, r, wide_end, end, out);
}
