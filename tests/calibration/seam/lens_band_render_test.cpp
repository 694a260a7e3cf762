// The direct band renderer: the lens axis row, a flat picture, refusals.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "calibration/seam/lens_band_render.h"
#include "calibration/stitch_map.h"
#include "tests/support/stitch_records.h"

namespace {

// Builds a valid request on curve D: a 256 x 128 source whose lens circle sits at (64, 64) with
// radius 60, and a 192 x 96 output. Its start row of -5 and row count of 200 reach past both ends
// of the 96 rows.
LensBandRequest request(const std::vector<uint8_t>& src, std::vector<uint8_t>& out) {
    LensBandRequest r;
    r.curve = &lens_curve(LensCurveId::D);
    r.source = src.data();
    r.source_width = 256;
    r.source_height = 128;
    r.source_stride = 256;
    r.fov = 200;
    r.radius = 60;
    r.center_x = 64;
    r.center_y = 64;
    r.output = out.data();
    r.output_columns = 192;
    r.total_rows = 96;
    r.output_stride = 192;
    r.start_row = -5;
    r.row_count = 200;
    return r;
}

TEST(LensBandRender, AxisRowSamplesTheCentreAndFlatStaysFlat) {
    std::vector<uint8_t> src(256 * 128);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i % 256);
    std::vector<uint8_t> out(192 * 96, 0);
    LensBandRequest r = request(src, out);
    ASSERT_EQ(lens_band_render(r), STITCH_OK);
    // Output row 0 is the lens axis, so every column samples the circle centre, source row 64 and
    // column 64.
    for (int c = 0; c < 192; ++c) EXPECT_EQ(out[c], src[64 * 256 + 64]) << c;   // theta 0

    // A picture of one value must come out as that value everywhere, even for the second lens with
    // ten seam pairs.
    std::vector<uint8_t> flat(256 * 128, 77);
    r = request(flat, out);
    r.first_lens = false;
    // For the second lens, the centre moves to x = 192, in the right half of the 256-column frame.
    r.center_x = 192;
    DualLensRecord rec = stitch_records::make_record(200.0f, 1300, 10);
    r.first_set = rec.seam1;
    r.second_set = rec.seam2;
    r.pair_count = 10;
    ASSERT_EQ(lens_band_render(r), STITCH_OK);
    for (uint8_t v : out) ASSERT_EQ(v, 77);
}

TEST(LensBandRender, RefusesHostileRequestsAndClampsFarCircles) {
    std::vector<uint8_t> src(256 * 128, 1), out(192 * 96);
    // Each case rebuilds the request from the helper, so only one field differs from a valid
    // request.
    LensBandRequest r = request(src, out);
    r.pair_count = 51;
    EXPECT_EQ(lens_band_render(r), STITCH_ERR_SEAM);
    r = request(src, out);
    r.radius = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(lens_band_render(r), STITCH_ERR_CIRCLE);
    r = request(src, out);
    r.bytes_per_pixel = 5;
    EXPECT_EQ(lens_band_render(r), STITCH_ERR_SIZE);
    r = request(src, out);
    r.center_x = 1e9f;   // far outside: clamped to the lens's half of the frame
    r.radius_factor = 1e6f;
    EXPECT_EQ(lens_band_render(r), STITCH_OK);
}

}  // namespace
