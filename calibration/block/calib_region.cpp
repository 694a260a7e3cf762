#include "calibration/calib_region.h"

#include <cstdlib>

// Frees the region's data and resets it to empty; null is ignored.
void calib_region_free(CalibRegion* region) {
    if (!region) return;
    std::free(region->data);
    region->data = nullptr;
    region->size = 0;
}
