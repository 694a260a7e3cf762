// The camera's calibration record and the two lens records it carries.
//
// A camera file holds a calibration block: the 16-byte ASCII tag, 4 skipped
// bytes, then Base64 text of the AES-128-ECB/PKCS#7 ciphertext of the record
// without its own tag. Deciphered, with the tag put back in front, it is a
// little-endian list of type-length-value items starting at byte 28.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kCalibTag[] = "VORANDTECHNOLOGY";
inline constexpr int kCalibTagSize = 16;
inline constexpr int kCalibBlockTextOffset = 20;   // tag + 4 skipped bytes
inline constexpr int kCalibHeaderSize = 28;        // tag, total, count, used
inline constexpr int kCalibMaxItems = 32;

// Item types.
inline constexpr uint16_t CALIB_ITEM_NAME = 3;         // text, at most 36 bytes
inline constexpr uint16_t CALIB_ITEM_CAMERA_TYPE = 5;  // int32 camera type
inline constexpr uint16_t CALIB_ITEM_LENS = 7;         // SingleLensRecord or DualLensRecord
inline constexpr int kCalibNameMaxSize = 36;

// Camera types (item 5).
inline constexpr int32_t CALIB_CAMERA_SINGLE = 1;
inline constexpr int32_t CALIB_CAMERA_DUAL = 2;
inline constexpr int32_t CALIB_CAMERA_OTHER_KIND = 1000;  // 1000 and above

// One fisheye lens; circle in pixels of a frame 1080 rows high.
struct SingleLensRecord {
    uint8_t reserved[16];
    float center_x;
    float center_y;
    float radius;
};
static_assert(sizeof(SingleLensRecord) == 28);

inline constexpr int kDualSeamSlots = 50;

// One seam pair: two points of a line in a 1920 x 960 equirectangular picture.
struct SeamPair {
    float x1, y1, x2, y2;
};

// Two fisheye lenses; circles in pixels of a frame whose larger side is 1920.
struct DualLensRecord {
    uint8_t reserved[12];
    float fov;              // field of view of each lens, degrees
    int32_t lens_model;
    float center_x1, center_y1, radius1;
    float center_x2, center_y2, radius2;
    float seam_value;
    int32_t seam_count;     // 0..50, the same for both lenses
    SeamPair seam1[kDualSeamSlots];
    SeamPair seam2[kDualSeamSlots];
};
static_assert(sizeof(DualLensRecord) == 1652);
inline constexpr int kDualLensItemSize = 1652;
inline constexpr int kDualLensItemSizeLong = 1656;   // accepted; first 1652 bytes used

struct CalibItem {
    uint16_t type;
    uint16_t length;
    const uint8_t* payload;   // points into the deciphered bytes
};

// The parsed record. The caller owns it and clears it before parsing.
struct CalibRecord {
    uint8_t tag[16];
    uint32_t total_length;
    uint32_t item_count;      // as the header says
    int stored_count;         // entries actually stored in items (at most 32)
    CalibItem items[kCalibMaxItems];
};
