/*
 * Renders the scene media for a two-lens fixture. It builds the calibration record the block will
 * carry, takes the two-lens item out of it, and renders the scene into work_dir as scene.jpg or
 * scene.mp4, chosen by the output name. The rendered path is returned through media.
 */
#include "tools/make-camera-fixture/scene_source.h"

#include <cstring>
#include <vector>

#include "calibration/calib_record.h"
#include "tools/make-camera-fixture/calib_record_builder.h"
#include "tools/make-camera-fixture/render/scene_render.h"

namespace {

bool ends_with_jpeg(const std::string& path) {
    // Only all-lowercase or all-uppercase endings match; ".Jpg" does not.
    for (const char* tail : {".jpg", ".jpeg", ".JPG", ".JPEG"}) {
        size_t n = std::strlen(tail);
        if (path.size() >= n && path.compare(path.size() - n, n, tail) == 0) return true;
    }
    return false;
}

// The two-lens record item of a record the builder made.
bool lens_record_of(const std::vector<uint8_t>& record, DualLensRecord* out) {
    // Items follow the header as a 2-byte little-endian type, a 2-byte little-endian length, then
    // the data. For example, bytes 01 00 20 00 mean type 1, length 32.
    size_t at = kCalibHeaderSize;
    while (at + 4 <= record.size()) {
        uint16_t type = static_cast<uint16_t>(record[at] | (record[at + 1] << 8));
        size_t length = static_cast<size_t>(record[at + 2] | (record[at + 3] << 8));
        // A truncated item ends the search without a result.
        if (at + 4 + length > record.size()) return false;
        // Only an item at least as long as DualLensRecord is copied, and only its first sizeof
        // bytes.
        if (type == CALIB_ITEM_LENS && length >= sizeof(DualLensRecord)) {
            std::memcpy(out, record.data() + at + 4, sizeof(DualLensRecord));
            return true;
        }
        at += 4 + length;
    }
    return false;
}

}  // namespace

bool prepare_scene_media(const FixtureOptions& opts, const std::string& work_dir,
                         std::string* media, std::string* error) {
    if (opts.camera != FixtureCamera::Dual) {
        *error = "--scene draws two-lens pictures: use --camera dual";
        return false;
    }
    // The lens record as the block will carry it (without damage to its length).
    FixtureOptions plain = opts;
    plain.damage = FixtureDamage::None;
    DualLensRecord record;
    if (!lens_record_of(build_calibration_record(plain), &record)) {
        *error = "no two-lens record to render with";
        return false;
    }
    *media = work_dir + (ends_with_jpeg(opts.out) ? "/scene.jpg" : "/scene.mp4");
    return render_scene_file(opts.scene, record, *media, error);
}
