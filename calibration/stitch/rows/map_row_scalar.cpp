// The map row kernel on the plain scalar twin; see map_row_kernel_impl.h.
#include "calibration/stitch/rows/map_row_kernel_impl.h"

void lens_row_scalar(const LensRowTables& t, const LensRowTerms& r, int first, int end,
               RemapEntry* out) {
    // One loop over the whole span with the shared arithmetic of map_row_kernel_impl.h, so its
    // entries match those of the vector kernels; there is no paired stage or tail loop.
    lens_row_lanes<ScalarLanes>(t, r, first, end, out);
}

void lens_points_scalar(const LensRowTables& t, const LensRowTerms& r, int first, int end,
                        float* xs, float* ys, float* seams) {
    lens_points_lanes<ScalarLanes>(t, r, first, end, xs, ys, seams);
}

void lens_between_scalar(const LensRowTables& t, const LensRowNodes& n, int first, int end,
                         RemapEntry* out) {
    lens_between_lanes<ScalarLanes>(t, n, first, end, out);
}
