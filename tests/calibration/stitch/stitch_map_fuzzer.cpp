// libFuzzer target: hostile two-lens records through the map builders and
// the appliers. The input is a lens record (padded with zeros) followed by
// one byte choosing the input frame, rotation and seam mode and one choosing
// the output size (4 x 2 to 32 x 16: maps of a few hundred entries, so that
// an input takes well under a millisecond); refused records must come back
// as results, built maps must keep every sample inside the frame.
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

constexpr int kFrames[][2] = {{128, 64}, {64, 128}, {96, 48}, {1088, 16}, {32, 16}, {16, 16}};
constexpr int kRotations[] = {0, 90, 180, 270, 45};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DualLensRecord rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
    uint8_t pick = size > sizeof rec ? data[sizeof rec] : 0;
    const uint8_t out_pick = size > sizeof rec + 1 ? data[sizeof rec + 1] : 0;
    const auto& frame = kFrames[pick % (sizeof kFrames / sizeof kFrames[0])];
    const Geometry g{frame[0], frame[1], 4 * (1 + out_pick % 8)};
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
