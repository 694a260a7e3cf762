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

// Results of calib_parse.
inline constexpr int CALIB_PARSE_OK = 0;
inline constexpr int CALIB_PARSE_BAD_TAG = 1;      // the first 16 bytes are not the tag
inline constexpr int CALIB_PARSE_TOO_LONG = 2;     // total length beyond the bytes given

// Results of the record builder.
inline constexpr int CALIB_APPEND_OK = 0;
inline constexpr int CALIB_APPEND_MISSING = 1;     // record or item missing
inline constexpr int CALIB_APPEND_NO_ROOM = 2;

// Finds the first tag in the bytes. Returns 1 when found, with *remaining the
// count of bytes from the tag's first byte to the end; else 0, with
// *remaining 15 when length was at least 16 and length otherwise.
int calib_find_tag(const uint8_t* bytes, int length, int* remaining);

// Parses a deciphered record (tag first) into a cleared record. Items point
// into bytes. Returns CALIB_PARSE_OK (also for missing arguments and an item
// count of 0), CALIB_PARSE_BAD_TAG or CALIB_PARSE_TOO_LONG. At most
// kCalibMaxItems items are stored; an item that would reach past the end of
// the bytes is dropped and ends the parse.
int calib_parse(const uint8_t* bytes, uint32_t length, CalibRecord* record);

// Record builder. The record buffer carries its own header; while building,
// its total-length field holds the buffer's capacity. The producer writes the
// tag and, when done, the real total length (the used length).
int calib_item_append(uint8_t* record, uint16_t type, uint16_t length, const uint8_t* payload);
int calib_item_append_entry(uint8_t* record, const CalibItem* item);

// A builder holder; its first field is the record buffer.
struct CalibBuilder {
    uint8_t* record;
    uint32_t capacity;
};

// Makes a holder with a cleared record buffer of `capacity` bytes (at least
// kCalibHeaderSize) whose total-length field holds the capacity; null on failure.
CalibBuilder* calib_builder_create(uint32_t capacity);

// Frees the record buffer (when present) and the holder. Returns 1, also for
// a missing holder.
int calib_builder_free(CalibBuilder* holder);

// Readers' helpers over a parsed record.

// The first stored item of that type, in record order, or null.
const CalibItem* calib_find_item(const CalibRecord* record, uint16_t type);

// The camera type of an item 5: its first 4 bytes, little-endian; a shorter
// payload is read as its bytes zero-extended.
int32_t calib_item_camera_type(const CalibItem* item);

// Copies a lens item when its length fits: 28 bytes for one lens; 1,652 or
// 1,656 bytes (first 1,652 used) for two. Returns false, copying nothing, else.
bool calib_copy_single_lens(const CalibItem* item, SingleLensRecord* out);
bool calib_copy_dual_lens(const CalibItem* item, DualLensRecord* out);
