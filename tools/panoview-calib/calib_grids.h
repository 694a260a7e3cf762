// panoview-calib's grid report: the grid call for the file's kind and the
// lens circle(s) it used.
#pragma once

#include "calibration/calib_record.h"

struct PictureSize {
    int width = 0;    // 0: the record's own frame (1920 x 1080 one lens, 1920 x 960 two)
    int height = 0;
};

// "W" as a positive even number up to 16384.
bool parse_dimension(const char* text, int* out);

// "WxH" with both dimensions as parse_dimension takes them.
bool parse_picture_size(const char* text, PictureSize* out);

// Runs the one-lens grid call for camera type 1 and the two-lens grid call
// otherwise (the image forms for photos) and prints single_result=N or
// double_result=N, then the circle(s) of a successful call. lens is the
// record's lens item, or null.
void print_grid_call(const char* path, bool image, int camera_type, const PictureSize& size,
                     const CalibItem* lens);
