// The map row kernel on the plain scalar twin; see map_row_kernel_impl.h.
#include "calibration/stitch/map_row_kernel_impl.h"

void lens_row_scalar(const LensRowTables& t, const LensRowTerms& r, int first, int end,
               RemapEntry* out) {
    lens_row_lanes<ScalarLanes>(t, r, first, end, out);
}
