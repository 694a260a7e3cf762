// Fuzzes what a file's two-lens record steers: the viewer grids and the seam
// test, with record values and picture sizes from the input.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "calibration/dual_grid.h"
#include "calibration/seam_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Two bytes pick the picture size (even, up to 1024 x 1024), the rest is the record.
    const int w = 2 * (4 + data[0] % 509), h = 2 * (4 + data[1] % 509);
    const int seam_mode = data[2] & 1;
    DualLensRecord record{};
    std::memcpy(&record, data + 3, std::min(size - 3, sizeof(record)));

    std::vector<float> a(2 * kDualGridColumns * kDualGridRows), b(a.size());
    stitch_mark_grids(&record, w, h, kDualGridColumns, kDualGridRows, a.data(), b.data(), seam_mode);

    // The seam test reads the picture only where its lens areas fit.
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2, 100);
    for (size_t i = 0; i < picture.size(); i += 7) picture[i] = static_cast<uint8_t>(i);
    const int mode = stitch_image_check(&record, w, h, picture.data());
    return mode == 0 || mode == 1 ? 0 : -1;
}
