// Inside the converter: the process-wide lens records that
// read_photo_calibration and convert_panorama_photo leave behind.
#pragma once

#include "photo/panorama_photo.h"

// Stores the record of `kind` (1 or 2) into the process-wide lens records;
// other kinds store nothing.
void photo_lens_calibration_store(int kind, const PhotoLensRecords& records);
