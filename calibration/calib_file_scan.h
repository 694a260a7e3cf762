// Finding the calibration block anywhere in a whole file, for files whose
// region readers found nothing. The file is read in chunks, so nothing is
// allocated in proportion to its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr size_t kCalibScanChunkSize = size_t{1} << 20;
inline constexpr size_t kCalibScanTextLimit = size_t{1} << 20;   // Base64 characters kept at most

enum class CalibScanResult {
    found,         // block holds the tag, the 4 skipped bytes and the text
    cannot_open,   // also anything but a regular file
    empty_file,
    no_tag,
    read_error,
    no_memory,
};

// Reads the file in chunks of kCalibScanChunkSize that overlap by 15 bytes and
// stops at the first tag. On `found`, block holds the bytes from the tag's
// first byte to the end of its Base64 text (at most kCalibScanTextLimit text
// characters), ready for the decoding road (calib_decode.h).
CalibScanResult calib_scan_file(const char* path, std::vector<uint8_t>& block);
