// The double-precision map builders, kept as the reference the stitcher's
// single-precision builders are measured against (tests and benchmarks).
#pragma once

#include "calibration/stitch_map.h"

// Builds one lens's map as lens_maps_build does, every step in double
// precision, for a spec lens_maps_build accepts.
void lens_map_build_reference(const LensMapSpec& spec, RemapEntry* map, int columns, int rows,
                              int threads = 1);
