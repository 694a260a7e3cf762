// Fuzzes what a two-lens record steers at full size, as a file's record
// reaches it: the viewer grids (181 x 52 and upright 48 x 24), the photo
// seam test, the precomputed seam test and the profile search, each
// rendering its fixed bands (hundreds of thousands of map entries), on
// pictures of up to 1024 x 1024. A few inputs a second: left to the fuzzing
// campaign, outside the smoke run.
//
// Input: w, h, switches (seam modes, profile search on every eighth input),
// then the record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "calibration/dual_grid.h"
#include "calibration/grid/dual_grid_upright.h"
#include "calibration/seam/seam_profile_search.h"
#include "calibration/seam/seam_test_context.h"
#include "calibration/seam_test.h"
#include "tests/calibration/seam/record_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Two bytes pick the picture size (even, up to 1024 x 1024).
    const int w = 2 * (4 + data[0] % 509), h = 2 * (4 + data[1] % 509);
    const int switches = data[2];
    const DualLensRecord record = record_fuzz::record_from(data + 3, size - 3);

    std::vector<float> a(2 * kDualGridColumns * kDualGridRows), b(a.size());
    stitch_mark_grids(&record, w, h, kDualGridColumns, kDualGridRows, a.data(), b.data(), switches & 1);
    std::vector<float> ua(2 * 48 * 24), ub(ua.size());
    stitch_mark_grids_upright(&record, w, h, 48, 24, ua.data(), ub.data(), (switches >> 1) & 1);

    // The seam tests read the picture only where its lens areas fit.
    const std::vector<uint8_t> picture = record_fuzz::test_picture(w, h, 1, static_cast<size_t>(w) * h / 2);
    int mode = stitch_image_check(&record, w, h, picture.data());
    if (mode != 0 && mode != 1) __builtin_trap();
    if (SeamTestContext* ctx = seam_test_create(&record, w, h)) {
        mode = seam_test_run(ctx, &record, w, h, picture.data());
        seam_test_free(ctx);
        if (mode != 0 && mode != 1) __builtin_trap();
    }

    if ((switches & 0x70) == 0 && w >= h) {
        const SeamSearchRequest q = seam_search_request(record, 1.0f, picture.data(), w, h, w, 1);
        std::vector<float> profile(1920);
        seam_profile_search(q, profile);
    }
    return 0;
}
