// Calibration step of a run: region reading, decoding road, the record's
// camera type, name and lens items, and the block copy for copy runs.
#include "engine/run/run_calibration.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "calibration/calib_decode.h"
#include "calibration/calib_file_scan.h"
#include "calibration/calib_record.h"
#include "calibration/jpeg_app1_reader.h"
#include "calibration/mp4_udta_reader.h"
#include "engine/mp4/mp4_360_boxes.h"
#include "engine/run/run_state.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Owns a region the readers allocate.
struct RegionHolder {
    CalibRegion region{nullptr, 0};
    ~RegionHolder() { calib_region_free(&region); }
    std::span<const uint8_t> bytes() const {
        if (!region.data || region.size <= 0) return {};
        return {region.data, size_t(region.size)};
    }
};

// The block inside a region: from the tag's first byte to the region's end.
std::span<const uint8_t> find_block(std::span<const uint8_t> region) {
    const int length = int(std::min<size_t>(region.size(), size_t(INT32_MAX)));
    int remaining = 0;
    if (length <= 0 || !calib_find_tag(region.data(), length, &remaining)) return {};
    return region.subspan(size_t(length - remaining), size_t(remaining));
}

int decode_status_outcome(CalibDecodeStatus status) {
    switch (status) {
    case CalibDecodeStatus::ok: return 0;
    case CalibDecodeStatus::decipher_failed: return -1;
    default: return TC_ERR_NO_DATA;  // no tag, empty text, no memory, no key
    }
}

bool name_ok(const CalibRecord& record) {
    const CalibItem* name = calib_find_item(&record, CALIB_ITEM_NAME);
    return name && name->length <= kCalibNameMaxSize;
}

// Outcome of a parsed record, copying its lens record. With
// name_before_type (the Exif reading) the name is tested first and a camera
// type other than 1 or 2 gives 1009.
int record_outcome(const CalibRecord& record, bool exif_reading) {
    const CalibItem* type_item = calib_find_item(&record, CALIB_ITEM_CAMERA_TYPE);
    if (exif_reading) {
        if (!name_ok(record)) return TC_ERR_NO_CAMERA_NAME;
        if (!type_item) return TC_ERR_NO_CAMERA_TYPE;
        const int32_t type = calib_item_camera_type(type_item);
        if (type != CALIB_CAMERA_SINGLE && type != CALIB_CAMERA_DUAL) return TC_ERR_NO_CAMERA_TYPE;
    }
    if (!type_item) return TC_ERR_NO_CAMERA_TYPE;
    const int32_t type = calib_item_camera_type(type_item);
    if (type >= 3) return TC_OTHER_CAMERA;
    if (!name_ok(record)) return TC_ERR_NO_CAMERA_NAME;
    const CalibItem* lens = calib_find_item(&record, CALIB_ITEM_LENS);
    if (type == CALIB_CAMERA_DUAL)
        return lens && calib_copy_dual_lens(lens, &dual_lens_calibration) ? 2 : TC_ERR_LENS_RECORD;
    if (type == CALIB_CAMERA_SINGLE)
        return lens && calib_copy_single_lens(lens, &single_lens_calibration) ? 1 : TC_ERR_LENS_RECORD;
    return type;
}

int decode_block(std::span<const uint8_t> block, bool exif_reading) {
    if (block.empty()) return TC_ERR_NO_DATA;
    CalibDecoded decoded;
    const int status = decode_status_outcome(calib_decode_region(block, decoded));
    if (status) return status;
    return record_outcome(decoded.record, exif_reading);
}

}  // namespace

int read_input_calibration(const char* input, const char* calibration_path, std::vector<uint8_t>* block,
                           bool* block_failed) {
    block->clear();
    *block_failed = false;
    RegionHolder udta;
    std::vector<uint8_t> scanned;
    std::span<const uint8_t> region;
    if (mp4_read_udta(input, &udta.region) == CALIB_READ_OK && udta.region.size > 0) {
        region = udta.bytes();
    } else if (calibration_path && calib_scan_file(calibration_path, scanned) == CalibScanResult::found) {
        region = scanned;
    }

    const std::span<const uint8_t> found = find_block(region);
    int outcome = decode_block(found, false);
    if (outcome == 1 || outcome == 2 || outcome == TC_OTHER_CAMERA) {
        if (int64_t(found.size()) > kCalibrationBoxMaxPayload) {
            av_log(nullptr, AV_LOG_WARNING, "calibration block of %zu bytes is too large to keep\n",
                   found.size());
        } else {
            try {
                block->assign(found.begin(), found.end());
            } catch (const std::bad_alloc&) {
                block->clear();
                *block_failed = true;
            }
        }
    }

    if (outcome != 1 && outcome != 2) {
        // Photos carry the block in their Exif segment.
        RegionHolder exif;
        if (jpeg_read_exif_app1(input, &exif.region) == CALIB_READ_OK && exif.region.size > 0) {
            const int second = decode_block(find_block(exif.bytes()), true);
            av_log(nullptr, AV_LOG_INFO, "ret = %d\n", second);
        }
    }
    return outcome;
}
