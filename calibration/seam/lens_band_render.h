// Direct band renderer: rows of one lens drawn straight into an 8-bit picture
// in the rotated layout (columns over the azimuth around the lens axis, rows
// over the ray angle), without a map. Used to measure the seam from a frame.
#pragma once

#include <cstdint>

#include "calibration/calib_record.h"
#include "calibration/lens_curves.h"

struct LensBandRequest {
    const LensCurve* curve = nullptr;
    const uint8_t* source = nullptr;     // the whole two-lens frame
    int source_width = 0, source_height = 0;
    int bytes_per_pixel = 1;             // 1 to 4
    int source_stride = 0;               // bytes per source row
    float fov = 0;                       // degrees
    float radius = 0;                    // lens circle radius in source pixels
    float radius_factor = 1;             // the seam value being tried
    float center_x = 0, center_y = 0;    // second lens: centre x includes the half width
    const SeamPair* first_set = nullptr;
    const SeamPair* second_set = nullptr;
    int pair_count = 0;
    bool first_lens = true;
    uint8_t* output = nullptr;
    int output_columns = 0, total_rows = 0;
    int output_stride = 0;               // bytes per output row
    int start_row = 0, row_count = 0;
};

// Renders rows max(start row, 0) .. min(total rows, start row + row count) - 1
// (each at its own row of the output). First lens: ray angle row x step,
// azimuth 0 at column 0 falling by step per column; second lens: angle
// pi - row x step, azimuth -pi at column 0 rising by step, through the seam
// correction when pairs are given; step = pi / total rows. Returns 0, or a
// negative STITCH_ERR_* result for a request it refuses.
int lens_band_render(const LensBandRequest& request);
