// Region readers for JPEG photos: the Exif APP1 segment, where cameras put the
// calibration block, the first non-Exif APP1 segment (XMP) and the ISO speed
// from the Exif directories.
#pragma once

#include <cstdint>

#include "calibration/calib_region.h"

// The Exif APP1 segment right after the start of image, or after one APP0:
// the region starts with the two bytes that follow "Exif" and runs to the
// segment's end. The segment length must be at least 8. On failure the
// region size is -1.
int jpeg_read_exif_app1(const char* path, CalibRegion* region);

// The first APP1 segment (among the first 20) whose payload does not begin
// with "Exif", its two length bytes first, in a new buffer (free() it) with
// its length in *size; null when there is none.
uint8_t* jpeg_find_xmp_app1(const char* path, int* size);

// Reads the ISO speed from the first Exif APP1 segment among the first 20:
// returns 1 when the segment was found (*iso is written only when the tag is
// present), -1 when the file cannot be opened, is not a JPEG or has none.
int jpeg_read_exif_iso(const char* path, int* iso);
