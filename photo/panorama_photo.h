// The panoramic photo converter: one camera photo (JPEG) turned into a 2:1
// equirectangular JPEG with the panorama XMP packet, and the two services
// around it: reading a photo's calibration and the seam mode of a two-lens
// photo.
//
// The photo is decoded with our own JPEG decoder into planar 4:2:0, then
//   - two-lens photos of 2:1 are stitched (calibration/stitcher.h),
//   - one-lens photos are remapped (calibration/single_remap.h),
//   - everything else (no usable calibration, another camera kind, a two-lens
//     photo that is not 2:1) is copied as it stands,
// into a picture of width x width/2, which our JPEG encoder writes. All calls
// are synchronous, run on the caller's thread, take UTF-8 paths and return
// integer result codes.
#pragma once

#include <atomic>
#include <cstdint>

#include "calibration/calib_record.h"

// Results of convert_panorama_photo besides 0 and the JPEG codec's codes
// (photo/jpeg_codec.h, 0x8001 to 0x8fff), and of read_photo_calibration
// besides the camera kind. They share their values with the engine's codes.
inline constexpr int PHOTO_OK = 0;
inline constexpr int PHOTO_ERR_NO_DATA = 1000;         // no Exif segment, no tag, empty text, no memory
inline constexpr int PHOTO_ERR_NO_INPUT = 1001;        // the input does not open
inline constexpr int PHOTO_ERR_NO_MEMORY = 1004;       // buffers, remap table or stitcher; output not opened
inline constexpr int PHOTO_ERR_LENS_RECORD = 1007;     // lens item missing or of the wrong length
inline constexpr int PHOTO_ERR_NO_CAMERA_TYPE = 1009;  // no camera-type item of at least 4 bytes
inline constexpr int PHOTO_ERR_NO_CAMERA_NAME = 1010;  // name item missing or over 36 bytes
inline constexpr int PHOTO_ERR_DECIPHER = -1;          // the block does not decipher

// Camera kinds that read_photo_calibration reports.
inline constexpr int PHOTO_KIND_SINGLE = 1;
inline constexpr int PHOTO_KIND_DUAL = 2;

// The lens seam tested on the picture itself.
inline constexpr int32_t kPhotoSeamTestedModel = 1302;

// Photos larger than this many pixels (decoded or converted) are refused with
// PHOTO_ERR_NO_MEMORY: 2^26, for example 8192 x 8192 or 11584 x 5792 (the
// stitcher's maps and plan of such a panorama take about 1.4 GB).
inline constexpr int64_t kPhotoMaxPixels = int64_t{1} << 26;

// Converts the photo at input_path into the 2:1 JPEG at output_path (replaced
// only when the conversion succeeds; a failed conversion leaves no partial
// file). rotation: 0, 90, 180 or 270 degrees. nadir_logo 1 lays a logo over
// the nadir of stitched pictures: logo_image is a square RGBA picture of
// logo_image_size pixels a side (none: the built-in logo), logo_height the
// band's height in output pixels, logo_rotation 180 turns it half a turn.
// quality: 1 gives JPEG quality 99, 0 gives 90, any other value 100.
// Returns 0, PHOTO_ERR_NO_INPUT, PHOTO_ERR_NO_MEMORY, or a JPEG codec code:
// the decoder's, JPEG_ERR_UNSUPPORTED for sampling layouts other than 4:2:0,
// 4:2:2, 4:4:0, 4:4:4 and grey, or JPEG_ERR_WRITE when the output cannot be
// written whole. A missing or unusable calibration only selects the copy.
int convert_panorama_photo(const char* input_path, const char* output_path, int rotation,
                           int nadir_logo, int quality, const unsigned char* logo_image,
                           int logo_image_size, int logo_height, int logo_rotation);

// Result of a conversion ended by its stop check (the engine's stop code).
inline constexpr int PHOTO_STOPPED = 2000;

// Asked between the stages of a conversion; true ends it.
using PhotoStopCheck = bool (*)();

// convert_panorama_photo that asks `stop` (none: never stops) before each
// stage: opening the photo, decoding it, building the 2:1 picture and
// encoding it. A stopped conversion writes nothing and returns PHOTO_STOPPED.
int convert_panorama_photo_stoppable(const char* input_path, const char* output_path, int rotation,
                                     int nadir_logo, int quality, const unsigned char* logo_image,
                                     int logo_image_size, int logo_height, int logo_rotation,
                                     PhotoStopCheck stop);

// The lens records of a photo's calibration.
struct PhotoLensRecords {
    SingleLensRecord single{};   // filled for kind 1
    DualLensRecord dual{};       // filled for kind 2
};

// Reads the calibration block from the photo's Exif segment into `records`.
// Returns 2 or 1 (the camera kind; that record filled), another camera type
// as the block states it (nothing filled), or PHOTO_ERR_NO_DATA,
// PHOTO_ERR_DECIPHER, PHOTO_ERR_NO_CAMERA_TYPE, PHOTO_ERR_NO_CAMERA_NAME,
// PHOTO_ERR_LENS_RECORD. Nothing process-wide is touched.
int read_photo_calibration_records(const char* path, PhotoLensRecords* records);

// read_photo_calibration_records into the process-wide lens records, which
// photo_lens_calibration() copies out. Same results.
int read_photo_calibration(const char* path);

// A copy of the process-wide lens records that read_photo_calibration and
// convert_panorama_photo last wrote.
PhotoLensRecords photo_lens_calibration();

// The seam mode of a two-lens photo of lens model 1302: the seam test's 0 or
// 1 on the decoded picture (sampling layouts 4:2:0, 4:2:2 and 4:4:4); 1 for
// every other photo and on every failure. Works on its own lens records.
int decode_calibration_photo(const char* path);

// Size of the photo last decoded by convert_panorama_photo or
// decode_calibration_photo, each rounded up to even.
extern std::atomic<int32_t> photo_width;
extern std::atomic<int32_t> photo_height;

// The allocator callbacks the converter hands to the JPEG codec: blocks from
// the system heap; the user pointer is not read; a null block is ignored.
void* jpeg_alloc_cb(unsigned size, void* user);
void jpeg_free_cb(void* block, void* user);
