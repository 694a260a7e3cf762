// Precomputed seam test for video frames: the band maps of both lenses for
// eight radius factors are built once per picture size, and each frame is
// only sampled through them and measured.
#pragma once

#include <cstdint>

#include "calibration/calib_record.h"

struct SeamTestContext;   // opaque

// Builds the band maps for a w x h picture and the record's lens model, for
// the eight factors t - 0.002 + k x 0.001 around the tuned seam value t (the
// record's value, minus 0.003 for models 3, 300 and 301).
// Only lens models 0, 1, 2, 3, 6, 7, 8, 9 and 300 to 303 have a curve in
// this form; any other model, a missing record, a picture the lens areas do
// not fit, unusable record values or exhausted memory give nullptr.
SeamTestContext* seam_test_create(const DualLensRecord* record, int w, int h);

// The seam mode of a planar YUV 4:2:0 picture (its luma plane, row stride w,
// is read): 1 when more than 5 of the sectors 0 to 20 find their best factor
// above the seam value + 0.003, else 0. The record is not read. A missing
// context or picture, or a size other than the one the context was built
// for, answers 1, the standard seam.
int seam_test_run(const SeamTestContext* context, const DualLensRecord* record, int w, int h,
                  const uint8_t* picture);

// Frees the context; nothing for a missing one.
void seam_test_free(SeamTestContext* context);
