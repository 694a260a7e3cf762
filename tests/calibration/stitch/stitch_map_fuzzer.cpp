// libFuzzer target: hostile two-lens records through the map builders and
// the appliers. The input is a lens record (padded with zeros) followed by
// one byte choosing the frame geometry; refused records must come back as
// results, built maps must keep every sample inside the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitch_map.h"

namespace {

struct Geometry {
    int in_w, in_h, out_w;
};

constexpr Geometry kGeometries[] = {
    {128, 64, 128}, {64, 128, 96}, {96, 48, 64}, {1088, 16, 64}, {32, 16, 32}, {16, 16, 20},
};
constexpr int kRotations[] = {0, 90, 180, 270, 45};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DualLensRecord rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
    uint8_t pick = size > sizeof rec ? data[sizeof rec] : 0;
    const Geometry& g = kGeometries[pick % (sizeof kGeometries / sizeof kGeometries[0])];
    const int rotation = kRotations[(pick / 8) % 5];
    const int seam_mode = (pick / 64) % 3;

    StitchMaps m;
    StitchGeometry geo = stitch_geometry(g.in_w, g.in_h, g.out_w, g.out_w / 2, rotation, seam_mode);
    if (stitch_maps_create(&rec, geo, &m) != STITCH_OK) return 0;

    std::vector<uint8_t> src(static_cast<size_t>(g.in_w) * g.in_h * 3 / 2, 0x80);
    std::vector<uint8_t> out(static_cast<size_t>(g.out_w) * (g.out_w / 2) * 3 / 2);
    if (rotation == 0 || rotation == 180) {
        remap_apply_planar(src.data(), g.in_w, g.in_h, out.data(), m.b.data(), m.a.data(),
                           m.size.columns, m.size.rows);
    } else {
        remap_apply_planar_rotated(src.data(), g.in_w, g.in_h, out.data(), m.a.data(),
                                   m.b.data(), g.out_w, m.size.rows);
    }
    return 0;
}
