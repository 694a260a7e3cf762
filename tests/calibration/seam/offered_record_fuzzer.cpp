// Fuzzes what a two-lens record steers in the offered calibration functions:
// the upright viewer grids and the profile search's band rendering, sector
// choice and profile, with record values, picture sizes, grid sizes and
// bands from the input. Grids and bands are kept small so that an input
// takes well under a millisecond; the precomputed seam test and the
// full-size profile search run in seam_record_full_fuzzer.
//
// Input: w, h, switches (seam mode, bytes per pixel, circle scale), grid
// size, band columns, band rows (two bytes), then the record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "calibration/grid/dual_grid_upright.h"
#include "calibration/seam/lens_band_render.h"
#include "calibration/seam/seam_profile_search.h"
#include "calibration/seam_profile.h"
#include "tests/calibration/seam/record_fuzz_input.h"

namespace {

constexpr size_t kHeader = 7;

void upright_grids(const DualLensRecord& record, int w, int h, uint8_t b, int seam_mode) {
    const int columns = 1 + b % 24, rows = 1 + (b / 24) % 12;
    std::vector<float> a(2 * static_cast<size_t>(columns) * rows), g(a.size());
    stitch_mark_grids_upright(&record, w, h, columns, rows, a.data(), g.data(), seam_mode);
}

// The profile search's work for two of its candidates on a band of up to 48
// columns and one or two rows of up to 64, then its sector choice and the
// profile spread from the sectors.
void profile_band(const DualLensRecord& record, int w, int h, const uint8_t* in) {
    const int bpp = 1 + (in[2] >> 1) % 4;
    const std::vector<uint8_t> picture = record_fuzz::test_picture(w, h, bpp, 0);
    const float scale = in[2] & 8 ? 1.0f : static_cast<float>(std::max(w, h)) / 1920.0f;
    const SeamSearchRequest q = seam_search_request(record, scale, picture.data(), w, h, w * bpp, bpp);

    const int columns = 1 + in[4] % 48;
    const int total_rows = 1 + in[5] % 64, start_row = (in[6] >> 1) % total_rows;
    const int rows = 1 + (in[6] & 1);
    const int stride = columns * bpp;
    // The renderer writes each row at its own row of the output.
    std::vector<uint8_t> bands(2 * static_cast<size_t>(stride) * total_rows);
    LensBandRequest r{.curve = q.curve, .source = q.picture, .source_width = q.width,
                      .source_height = q.height, .bytes_per_pixel = q.bytes_per_pixel,
                      .source_stride = q.stride, .fov = q.fov, .first_set = q.first_set,
                      .second_set = q.second_set, .output_columns = columns,
                      .total_rows = total_rows, .output_stride = stride, .start_row = start_row,
                      .row_count = rows};

    // Both lenses as the search renders them: the second lens's centre moved
    // right by half the width, with the seam pairs.
    const struct {
        bool first;
        float radius, x, y;
        int pairs;
        uint8_t* output;
    } lenses[2] = {{true, q.r1, q.cx1, q.cy1, 0, bands.data()},
                   {false, q.r2, q.cx2 + q.width / 2, q.cy2, q.pair_count, bands.data() + bands.size() / 2}};
    const float start = std::min(q.seam, kSeamSearchStartMax);
    const float candidates[2] = {start, start + 0.001f * (kSeamSearchCandidates - 1)};
    SeamSectorMeasure m[2];
    for (int k = 0; k < 2; ++k) {
        r.radius_factor = candidates[k];
        for (const auto& lens : lenses) {
            r.first_lens = lens.first;
            r.radius = lens.radius;
            r.center_x = lens.x;
            r.center_y = lens.y;
            r.pair_count = lens.pairs;
            r.output = lens.output;
            if (lens_band_render(r) != 0) return;
        }
        const size_t at = static_cast<size_t>(stride) * start_row;
        const int measured_rows = std::min(rows, total_rows - start_row);
        seam_sectors_measure(bands.data() + at, bands.data() + bands.size() / 2 + at, stride,
                             measured_rows, columns / kSeamSectorColumns, bpp, &m[k]);
    }
    SeamSectorChoice choice;
    seam_sectors_choose(candidates, m, &choice);
    std::vector<float> profile(1 + in[4] * 8);
    seam_profile_from_sectors(choice.best, profile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const int w = record_fuzz::small_side(data[0]), h = record_fuzz::small_side(data[1]);
    const DualLensRecord record = record_fuzz::record_from(data + kHeader, size - kHeader);
    upright_grids(record, w, h, data[3], data[2] & 1);
    if (w >= h) profile_band(record, w, h, data);
    return 0;
}
