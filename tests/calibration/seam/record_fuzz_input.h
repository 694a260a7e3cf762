// What the two-lens record fuzz targets share: the record taken from the
// input (zero-padded), a small picture size chosen by two input bytes, and a
// test picture sized exactly, so that any read past it is caught.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calibration/calib_record.h"

namespace record_fuzz {

// The record from `size` bytes at `data`, zero-padded.
inline DualLensRecord record_from(const uint8_t* data, size_t size) {
    DualLensRecord record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, data, std::min(size, sizeof record));
    return record;
}

// An even picture side from one input byte: 4 to 66.
inline int small_side(uint8_t b) {
    return 2 * (2 + b % 32);
}

// A picture of w x h pixels of bytes_per_pixel bytes plus `tail` bytes (the
// chroma planes of a 4:2:0 picture), in a buffer of exactly that size.
inline std::vector<uint8_t> test_picture(int w, int h, int bytes_per_pixel, size_t tail) {
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * bytes_per_pixel + tail, 100);
    for (size_t i = 0; i < picture.size(); i += 7) picture[i] = static_cast<uint8_t>(i * 13);
    return picture;
}

}  // namespace record_fuzz
