#include "tools/make-camera-fixture/calib_record_builder.h"

#include "calibration/calib_record.h"

#include <cstring>
#include <string>

namespace {

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A record being built: the header's item count and used length follow
// every append, as the camera's record builder keeps them.
class RecordBuilder {
public:
    RecordBuilder() : bytes_(kCalibHeaderSize, 0) {
        std::memcpy(bytes_.data(), kCalibTag, kCalibTagSize);
    }
    void append(uint16_t type, const void* payload, size_t length) {
        size_t at = bytes_.size();
        bytes_.resize(at + 4 + length);
        bytes_[at] = uint8_t(type);
        bytes_[at + 1] = uint8_t(type >> 8);
        bytes_[at + 2] = uint8_t(length);
        bytes_[at + 3] = uint8_t(length >> 8);
        std::memcpy(bytes_.data() + at + 4, payload, length);
        last_item_ = at;
        ++count_;
        put_le32(&bytes_[20], count_);
        put_le32(&bytes_[24], uint32_t(bytes_.size()));
    }
    // Makes the last item claim more bytes than the record holds.
    void stretch_last_item(uint16_t extra) {
        uint16_t length = uint16_t(bytes_[last_item_ + 2] | (bytes_[last_item_ + 3] << 8));
        length = uint16_t(length + extra);
        bytes_[last_item_ + 2] = uint8_t(length);
        bytes_[last_item_ + 3] = uint8_t(length >> 8);
    }
    std::vector<uint8_t> finish(uint32_t extra_total) {
        put_le32(&bytes_[16], uint32_t(bytes_.size()) + extra_total);
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    uint32_t count_ = 0;
    size_t last_item_ = 0;
};

// Seam pairs that change nothing: for each of `count` evenly spaced
// azimuths, the first lens's pair runs down a vertical line across the
// seam and the second lens's pair runs up the same line.
void fill_identity_seams(DualLensRecord* r, int count) {
    r->seam_count = count;
    for (int k = 0; k < count; ++k) {
        float x = (float(k) + 0.5f) * 1920.0f / float(count);
        r->seam1[k] = {x, 440.0f, x, 520.0f};
        r->seam2[k] = {x, 520.0f, x, 440.0f};
    }
}

DualLensRecord dual_record(const FixtureOptions& o) {
    DualLensRecord r;
    std::memset(&r, 0, sizeof r);
    r.fov = o.fov;
    r.lens_model = o.lens_model;
    // A 3840 x 1920 side-by-side picture scaled to the 1920 reference; each
    // centre is relative to its own lens area, as the stitcher reads it.
    std::array<float, 3> c1 = o.have_circle1 ? o.circle1 : std::array<float, 3>{480, 480, 480};
    std::array<float, 3> c2 = o.have_circle2 ? o.circle2 : std::array<float, 3>{480, 480, 480};
    r.center_x1 = c1[0], r.center_y1 = c1[1], r.radius1 = c1[2];
    r.center_x2 = c2[0], r.center_y2 = c2[1], r.radius2 = c2[2];
    r.seam_value = o.seam_value;
    fill_identity_seams(&r, o.seam_count);
    return r;
}

SingleLensRecord single_record(const FixtureOptions& o) {
    SingleLensRecord r;
    std::memset(&r, 0, sizeof r);
    // A 1920 x 1080 frame filled by the circle.
    std::array<float, 3> c = o.have_circle1 ? o.circle1 : std::array<float, 3>{960, 540, 540};
    r.center_x = c[0], r.center_y = c[1], r.radius = c[2];
    return r;
}

}  // namespace

std::vector<uint8_t> build_calibration_record(const FixtureOptions& o) {
    if (o.camera == FixtureCamera::None) return {};
    RecordBuilder b;

    std::string name = o.name;
    if (o.damage == FixtureDamage::LongName) {
        while (name.size() < size_t(kCalibNameMaxSize) + 1) name += name.empty() ? "N" : name;
        name.resize(kCalibNameMaxSize + 1);
    }
    b.append(CALIB_ITEM_NAME, name.data(), name.size());

    int32_t type = o.camera == FixtureCamera::Single ? CALIB_CAMERA_SINGLE
                 : o.camera == FixtureCamera::Dual   ? CALIB_CAMERA_DUAL
                                                     : o.other_type;
    if (o.damage != FixtureDamage::NoCameraType) {
        uint8_t le[4];
        put_le32(le, uint32_t(type));
        b.append(CALIB_ITEM_CAMERA_TYPE, le, 4);
    }

    bool wrong_length = o.damage == FixtureDamage::LensLength;
    if (o.camera == FixtureCamera::Single) {
        SingleLensRecord r = single_record(o);
        b.append(CALIB_ITEM_LENS, &r, wrong_length ? sizeof r - 1 : sizeof r);
    } else {
        DualLensRecord r = dual_record(o);
        b.append(CALIB_ITEM_LENS, &r, wrong_length ? sizeof r - 2 : sizeof r);
    }

    if (o.damage == FixtureDamage::ItemPastEnd) b.stretch_last_item(8);
    return b.finish(o.damage == FixtureDamage::OversizedTotal ? 1 : 0);
}
