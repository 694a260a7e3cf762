// Reading a photo's calibration: the block in the Exif APP1 segment through
// the decoding road (tag, Base64 text bounded by the segment, AES-128
// decipher, record parse), then the camera-type, name and lens items.
#include <mutex>
#include <span>

#include "calibration/calib_decode.h"
#include "calibration/calib_record.h"
#include "calibration/jpeg_app1_reader.h"
#include "photo/converter/photo_calibration.h"
#include "photo/panorama_photo.h"

namespace {

// Owns the Exif payload the region reader allocates.
struct ExifRegion {
    CalibRegion region{nullptr, 0};
    ExifRegion() = default;
    ExifRegion(const ExifRegion&) = delete;
    ExifRegion& operator=(const ExifRegion&) = delete;
    ~ExifRegion() { calib_region_free(&region); }
};

int decode_failure(CalibDecodeStatus status) {
    // A block that is there but does not decipher is told apart; everything
    // else (no tag, empty text, no memory, no key configured) is "no data".
    return status == CalibDecodeStatus::decipher_failed ? PHOTO_ERR_DECIPHER : PHOTO_ERR_NO_DATA;
}

// The camera kind of a parsed record, its lens record copied. The camera-type
// item must hold at least its 4-byte value; the name item is checked before
// the type's value is looked at, so it is required of every camera.
int record_kind(const CalibRecord& record, PhotoLensRecords* records) {
    const CalibItem* type = calib_find_item(&record, CALIB_ITEM_CAMERA_TYPE);
    if (type == nullptr || type->length < sizeof(int32_t)) return PHOTO_ERR_NO_CAMERA_TYPE;
    const CalibItem* name = calib_find_item(&record, CALIB_ITEM_NAME);
    if (name == nullptr || name->length > kCalibNameMaxSize) return PHOTO_ERR_NO_CAMERA_NAME;

    const int32_t camera = calib_item_camera_type(type);
    const CalibItem* lens = calib_find_item(&record, CALIB_ITEM_LENS);
    if (camera == CALIB_CAMERA_DUAL) {
        return lens && calib_copy_dual_lens(lens, &records->dual) ? PHOTO_KIND_DUAL
                                                                   : PHOTO_ERR_LENS_RECORD;
    }
    if (camera == CALIB_CAMERA_SINGLE) {
        return lens && calib_copy_single_lens(lens, &records->single) ? PHOTO_KIND_SINGLE
                                                                       : PHOTO_ERR_LENS_RECORD;
    }
    return camera;
}

std::mutex lens_records_lock;
PhotoLensRecords lens_records;   // guarded by lens_records_lock

}  // namespace

int read_photo_calibration_records(const char* path, PhotoLensRecords* records) {
    if (path == nullptr || records == nullptr) return PHOTO_ERR_NO_DATA;
    ExifRegion exif;
    if (jpeg_read_exif_app1(path, &exif.region) != CALIB_READ_OK || exif.region.size <= 0 ||
        exif.region.data == nullptr) {
        return PHOTO_ERR_NO_DATA;
    }
    CalibDecoded decoded;
    const CalibDecodeStatus status = calib_decode_region(
        std::span<const uint8_t>(exif.region.data, static_cast<size_t>(exif.region.size)), decoded);
    if (status != CalibDecodeStatus::ok) return decode_failure(status);
    return record_kind(decoded.record, records);
}

void photo_lens_calibration_store(int kind, const PhotoLensRecords& records) {
    std::lock_guard<std::mutex> lock(lens_records_lock);
    if (kind == PHOTO_KIND_SINGLE) lens_records.single = records.single;
    if (kind == PHOTO_KIND_DUAL) lens_records.dual = records.dual;
}

int read_photo_calibration(const char* path) {
    PhotoLensRecords records;
    const int kind = read_photo_calibration_records(path, &records);
    photo_lens_calibration_store(kind, records);
    return kind;
}

PhotoLensRecords photo_lens_calibration() {
    std::lock_guard<std::mutex> lock(lens_records_lock);
    return lens_records;
}
