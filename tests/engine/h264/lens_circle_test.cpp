// The one-lens circle the encoder's lens stage places in a frame: the
// record's circle scaled per frame shape, and record values no frame can
// hold turned into a circle outside it.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "calibration/single_remap.h"
#include "engine/h264/frame_lens_stage.h"

namespace {

SingleLensRecord record(float cx, float cy, float radius) {
    SingleLensRecord r;
    std::memset(&r, 0, sizeof r);
    r.center_x = cx;
    r.center_y = cy;
    r.radius = radius;
    return r;
}

TEST(LensStageCircle, ScalesTheRecordPerFrameShape) {
    struct Case {
        int w, h, cx, cy, radius;
    } cases[] = {
        {1920, 1080, 960, 540, 900},   // the record's own frame
        {3840, 2160, 1920, 1080, 1800},
        {1440, 1080, 720, 540, 900},   // 4:3: 240 columns cropped
        {1080, 1080, 540, 540, 900},   // square: 420 columns cropped
        {1944, 1080, 972, 540, 900},   // 18:10: 12 columns padded
    };
    for (const Case& c : cases) {
        const LensCircle got = lens_stage_single_circle(record(960.5f, 540.5f, 900.9f), c.w, c.h);
        EXPECT_EQ(got.cx, c.cx) << c.w << "x" << c.h;
        EXPECT_EQ(got.cy, c.cy) << c.w << "x" << c.h;
        EXPECT_EQ(got.radius, c.radius) << c.w << "x" << c.h;
    }
}

TEST(LensStageCircle, ValuesNoFrameCanHoldGiveABlackRemap) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const SingleLensRecord bad[] = {record(nan, 540, 900), record(960, inf, 900), record(960, 540, -inf),
                                    record(1e30f, 540, 900), record(960, 540, 1e6f), record(960, -2e6f, 900)};
    for (const SingleLensRecord& r : bad) {
        const LensCircle c = lens_stage_single_circle(r, 1920, 1080);
        EXPECT_EQ(c.cx, -1);
        EXPECT_EQ(c.cy, -1);
        EXPECT_EQ(c.radius, 0);
        std::vector<SingleRemapEntry> table(64 * 32);
        EXPECT_EQ(single_remap_build(1920, 1080, c.cx, c.cy, table.data(), 64, float(c.fov), float(c.radius), 32, 0),
                  SINGLE_REMAP_LENS_OUTSIDE);
        EXPECT_EQ(table[100].x, -1);
    }
    // Just below the limit the circle is placed as it is.
    EXPECT_EQ(lens_stage_single_circle(record(999999.f, 540, 900), 1920, 1080).cx, 999999);
}

}  // namespace
