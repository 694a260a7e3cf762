// Turns an equirectangular picture or video into what a two-lens camera
// would have recorded of that scene: every frame drawn by the fisheye
// renderer, written as an H.264 MP4 (the input's audio copied) or, when the
// output name ends in .jpg or .jpeg, as a JPEG of the first frame.
#pragma once

#include <string>

#include "calibration/calib_record.h"

// The scene is scaled to 2:1 at its own width (made even) and the fisheye
// frame has the same size. False with a message on failure.
bool render_scene_file(const std::string& scene_path, const DualLensRecord& record,
                       const std::string& out_path, std::string* error);
