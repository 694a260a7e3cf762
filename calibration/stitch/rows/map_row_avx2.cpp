// The map row kernel on eight lanes (AVX2); see map_row_kernel_impl.h.
#include "calibration/stitch/rows/map_lanes_paired.h"
#include "calibration/stitch/rows/map_row_kernel_impl.h"

void lens_row_avx2(const LensRowTables& t, const LensRowTerms& r, int first, int end,
               RemapEntry* out) {
    // Two registers a step while 16 columns remain, then one.
    using Two = PairedLanes<Avx2Lanes>;
    // wide_end is first plus the span rounded down to whole steps of Two::N columns: first 0 and
    // end 37 give 32, so the paired loop covers 0..31 and the one-register loop covers 32..36,
    // writing its spare lanes 37..39 into the padding.
    const int wide_end = first + (end - first) / Two::N * Two::N;
    lens_row_lanes<Two>(t, r, first, wide_end, out);
    lens_row_lanes<Avx2Lanes>(t, r, wide_end, end, out);
}

void lens_points_avx2(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                      float* xs, float* ys, float* seams) {
    using Wide = PairedLanes<Avx2Lanes>;
    const int wide_end = first + (end - first) / Wide::N * Wide::N;
    lens_points_lanes<Wide>(t, r, first, wide_end, xs, ys, seams);
    lens_points_lanes<Avx2Lanes>(t, r, wide_end, end, xs, ys, seams);
}

void lens_between_avx2(const LensRowTables& t, const LensRowNodes& n, int first, int end,
                       RemapEntry* out) {
    // Between runs one register a step over the whole span, with no paired stage.
    lens_between_lanes<Avx2Lanes>(t, n, first, end, out);
}
