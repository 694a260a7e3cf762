// The map row kernel on sixteen lanes (AVX-512); see map_row_kernel_impl.h.
#include "calibration/stitch/rows/map_lanes_paired.h"
#include "calibration/stitch/rows/map_row_kernel_impl.h"

void lens_row_avx512(const LensRowTables& t, const LensRowTerms& r, int first, int end,
               RemapEntry* out) {
    // Four registers a step while 64 columns remain (the processor has
    // registers enough for their chains side by side), then one.
    using Four = PairedLanes<PairedLanes<Avx512Lanes>>;
    const int wide_end = first + (end - first) / Four::N * Four::N;
    lens_row_lanes<Four>(t, r, first, wide_end, out);
    lens_row_lanes<Avx512Lanes>(t, r, wide_end, end, out);
}

void lens_points_avx512(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                        float* xs, float* ys, float* seams) {
    using Wide = PairedLanes<PairedLanes<Avx512Lanes>>;
    const int wide_end = first + (end - first) / Wide::N * Wide::N;
    lens_points_lanes<Wide>(t, r, first, wide_end, xs, ys, seams);
    lens_points_lanes<Avx512Lanes>(t, r, wide_end, end, xs, ys, seams);
}

void lens_between_avx512(const LensRowTables& t, const LensRowNodes& n, int first, int end,
                         RemapEntry* out) {
    lens_between_lanes<Avx512Lanes>(t, n, first, end, out);
}
