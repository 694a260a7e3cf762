// Fuzzes what a two-lens record steers in the offered calibration functions:
// the precomputed seam test, the upright viewer grids, and (on every eighth
// input, it is slow) the seam profile search.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calibration/grid/dual_grid_upright.h"
#include "calibration/seam/seam_profile_search.h"
#include "calibration/seam/seam_test_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Two bytes pick the picture size (even, up to 1024 x 1024), the rest is the record.
    const int w = 2 * (4 + data[0] % 509), h = 2 * (4 + data[1] % 509);
    const int switches = data[2];
    DualLensRecord record{};
    std::memcpy(&record, data + 3, std::min(size - 3, sizeof(record)));

    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2, 100);
    for (size_t i = 0; i < picture.size(); i += 5) picture[i] = static_cast<uint8_t>(i * 7);
    if (SeamTestContext* ctx = seam_test_create(&record, w, h)) {
        const int mode = seam_test_run(ctx, &record, w, h, picture.data());
        seam_test_free(ctx);
        if (mode != 0 && mode != 1) return -1;
    }

    std::vector<float> a(2 * 48 * 24), b(a.size());
    stitch_mark_grids_upright(&record, w, h, 48, 24, a.data(), b.data(), switches & 1);

    if ((switches & 0x70) == 0 && w >= h) {
        const SeamSearchRequest q = seam_search_request(record, 1.0f, picture.data(), w, h, w, 1);
        std::vector<float> profile(1920);
        seam_profile_search(q, profile);
    }
    return 0;
}
