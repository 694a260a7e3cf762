// panoview-calib --stitch: the file's calibration applied to raw I420 frames,
// frame after frame, as the conversion engine applies it.
#pragma once

#include "calibration/calib_record.h"
#include "tools/panoview-calib/calib_grids.h"

// Two lenses (camera type 2): each W x H frame is stitched into a 2:1 frame
// max(W, H) wide. One lens (camera type 1): remapped into W x W / 2 with the
// lens axis along the top row. Prints output=WxH and frames=N. Returns 0,
// 1 when the frames cannot be read or written or the file has no usable lens
// record, 2 for a frame size the lens layout does not fit.
int stitch_frames(int camera_type, const CalibItem* lens, const char* in_path, const char* out_path,
                  const PictureSize& frame);
