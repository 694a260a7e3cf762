// Fuzzes what a file's one-lens record steers in a conversion: the lens
// circle the encoder's lens stage places in the frame, the remap table built
// from it and both appliers (the fast one must match its plain twin byte
// for byte), and the viewer's mark and dome grids for the same circle. Frame
// and table sizes come from the input and stay small.
//
// Input: frame shape and size (two bytes), rotation and grid choices (one
// byte), then the record (28 bytes) and the dome view (three floats).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calibration/grid/single_grid.h"
#include "calibration/single_remap.h"
#include "engine/h264/frame_lens_stage.h"

namespace {

constexpr size_t kHeader = 3;

// Frame sizes of every shape the circle placement knows (4:3, 18:10,
// square) and free ones, at most 72 wide: remap tables of at most 72 x 36.
void frame_size(uint8_t shape, uint8_t size, int* w, int* h) {
    switch (shape % 4) {
    case 0: *w = 4 * (1 + size % 16), *h = *w / 4 * 3; break;
    case 1: *w = 18 * (1 + size % 4), *h = *w / 18 * 10; break;
    case 2: *w = *h = 4 * (1 + size % 16); break;
    default: *w = 2 + (shape >> 2) % 32 * 2, *h = 2 + size % 128; break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    int w = 0, h = 0;
    frame_size(data[0], data[1], &w, &h);
    const uint8_t choices = data[2];
    SingleLensRecord record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, data + kHeader, std::min(size - kHeader, sizeof record));
    float view[3] = {};
    if (size > kHeader + sizeof record) {
        std::memcpy(view, data + kHeader + sizeof record, std::min(size - kHeader - sizeof record, sizeof view));
    }

    const LensCircle circle = lens_stage_single_circle(record, w, h);
    int out_w = 0, out_h = 0;
    lens_stage_encode_size(LensMode::Single, w, h, &out_w, &out_h);
    const int src_w = w & ~1, src_h = h & ~1;
    std::vector<SingleRemapEntry> table(static_cast<size_t>(out_w) * out_h);
    const int rotation = 90 * (choices & 3);
    const int built = single_remap_build(src_w, src_h, circle.cx, circle.cy, table.data(), out_w,
                                         static_cast<float>(circle.fov), static_cast<float>(circle.radius),
                                         out_h, rotation);
    if (built == SINGLE_REMAP_OK || built == SINGLE_REMAP_LENS_OUTSIDE) {
        std::vector<uint8_t> frame(static_cast<size_t>(src_w) * src_h * 3 / 2);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 29 + 7);
        std::vector<uint8_t> fast(static_cast<size_t>(out_w) * out_h * 3 / 2), plain(fast.size());
        const int a = single_remap_apply(frame.data(), src_w, src_h, fast.data(), out_w, out_h, table.data());
        const int b = single_remap_apply_scalar(frame.data(), src_w, src_h, plain.data(), out_w, out_h, table.data());
        if (a != b || fast != plain) __builtin_trap();
    }

    // The viewer's grids, for the circle the grid call takes (10 pixels
    // inside the recorded one) on the same frame.
    const int columns = 1 + (choices >> 2) % 16, rows = (choices >> 6) * 4;
    std::vector<float> mark(2 * static_cast<size_t>(columns + 1) * (rows + 1));
    single_mark_grid(w, h, columns, rows, circle.cx, circle.cy, 190.0f,
                     static_cast<float>(circle.radius) - 10.0f, mark.data());
    std::vector<float> dome(2 * static_cast<size_t>(columns) * (rows + 1));
    dome_grid_compute(circle.cx, circle.cy, dome.data(), columns, rows + 1,
                      static_cast<float>(circle.radius), 190.0f, view[0], view[1], view[2]);
    return 0;
}
