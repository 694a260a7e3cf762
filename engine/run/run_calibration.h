// The calibration step of a run: reads the input's calibration block before
// any option is parsed and fills the lens records of the run state.
#pragma once

#include <cstdint>
#include <vector>

// Calibration outcomes (internal to the engine; they become stitch_mode).
inline constexpr int TC_OTHER_CAMERA = 512;
inline constexpr int TC_ERR_NO_DATA = 1000;
inline constexpr int TC_ERR_NO_MEMORY = 1004;
inline constexpr int TC_ERR_LENS_RECORD = 1007;
inline constexpr int TC_ERR_NO_CAMERA_TYPE = 1009;
inline constexpr int TC_ERR_NO_CAMERA_NAME = 1010;

// Reads the calibration of `input` (the movie's user data; when that is
// empty, the file at `calibration_path` scanned in bounded chunks) and copies
// a one-lens or two-lens record into single_lens_calibration or
// dual_lens_calibration. Returns the outcome: 1 or 2 (record copied), 512
// (another camera kind), 1000 (no data, also without a calibration key),
// 1004, 1007, 1009, 1010, -1 (deciphering failed) or a camera type below 1.
// When the outcome is 1, 2 or 512, `block` receives a copy of the block
// (the tag's first byte to the end of the region), unless it is larger than
// the 64 MiB cap; it stays empty otherwise, and *block_failed tells that
// the copy could not be allocated. When the first reading yields
// neither 1 nor 2, the input's Exif APP1 segment is read as well; a record
// found there is copied, but the first outcome is returned.
int read_input_calibration(const char* input, const char* calibration_path, std::vector<uint8_t>* block,
                           bool* block_failed);
