// The camera-type probe: the camera type of any movie or photo.
#include "calibration/calib_entry.h"
#include "calibration/entry/calib_entry_read.h"
#include "calibration/jpeg_app1_reader.h"
#include "calibration/mp4_udta_reader.h"

int camera_type_of_file(const char* path) {
    if (path == nullptr) return CAMERA_TYPE_UNREADABLE;
    CalibDecoded decoded;
    // Sources are tried as user data, then the Exif segment, then the whole file, so no_region
    // cannot occur here.
    switch (entry_read_calibration(path, {mp4_read_udta, jpeg_read_exif_app1}, true, decoded)) {
    case EntryRead::ok: break;
    case EntryRead::empty_file: return CAMERA_TYPE_EMPTY_FILE;
    case EntryRead::decipher_failed: return CAMERA_TYPE_DECIPHER_FAILED;
    // No tag, no key, no memory, empty text or an unopenable file all give 1001.
    default: return CAMERA_TYPE_UNREADABLE;
    }
    const CalibItem* type = calib_find_item(&decoded.record, CALIB_ITEM_CAMERA_TYPE);
    if (type == nullptr) return CAMERA_TYPE_NONE;
    const int32_t value = calib_item_camera_type(type);
    // For example, 2 stays 2 and 999 stays 999, while 1000 or 1500 becomes 512.
    return value <= 999 ? value : CAMERA_TYPE_OTHER_KIND;
}
