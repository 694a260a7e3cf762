// A region of a camera file in which the calibration block is sought, and the
// result codes of the region readers (mp4_udta_reader.h, jpeg_app1_reader.h).
#pragma once

#include <cstdint>

// The readers overwrite the region: free a previous buffer first. On success
// data holds size bytes (size > 0) allocated with malloc; the caller frees it
// with calib_region_free.
struct CalibRegion {
    uint8_t* data;
    int32_t size;
};

inline constexpr int CALIB_READ_OK = 0;
inline constexpr int CALIB_READ_ERR_ARG = 0x80001;     // region missing, file cannot be opened
inline constexpr int CALIB_READ_ERR_IO = 0x80002;      // short read, past the end, region not found
inline constexpr int CALIB_READ_ERR_FORMAT = 0x80003;  // not the expected structure
inline constexpr int CALIB_READ_ERR_NOMEM = 0x80004;   // payload buffer not allocated

// Frees the region's buffer and sets the region empty (size 0).
void calib_region_free(CalibRegion* region);
