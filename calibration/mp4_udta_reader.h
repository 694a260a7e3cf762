// Region readers for MP4/MOV files: the payload of the movie's user-data box
// ("udta" or "udat"), where cameras put the calibration block, and the
// payload of the Spherical Video V1 "uuid" box.
//
// The walk reads only box headers, the 16-byte extended types and the one
// payload; everything else is skipped by seeking. Every box is checked to be
// at least 8 bytes long and to end inside the file before anything is read
// from it or allocated for it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "calibration/calib_region.h"

// Spherical Video V1 box extended type ffcc8263-f855-4a93-8814-587a02521fdd.
inline constexpr uint8_t kSphericalV1Uuid[16] = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                                                 0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};

// The movie's user data. Inside "moov" each "trak" contributes the first
// user-data box among its children and a user-data box of "moov" itself ends
// its walk; the payload read last wins. On failure the region size is -1.
int mp4_read_udta(const char* path, CalibRegion* region);

// The payload of the Spherical Video V1 box (after its extended type). On
// failure the region size stays 0.
int mp4_read_spherical_uuid(const char* path, CalibRegion* region);

// The walk beneath the readers; the stream stands just after the 8-byte header
// of the container or box, whose size includes that header. spherical selects
// the "uuid" reading instead of the user-data reading.
int mp4_walk_boxes(FILE* stream, uint32_t container_size, CalibRegion* region, int64_t file_size,
                   int spherical);
int mp4_read_box(FILE* stream, uint32_t box_type, uint32_t box_size, CalibRegion* region,
                 int64_t file_size, int spherical);
