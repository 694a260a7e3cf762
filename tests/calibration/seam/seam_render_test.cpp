// The seam test on two-lens pictures drawn by the fisheye renderer (the
// stitcher's inverse) from a textured scene: a second lens drawn slightly
// larger than the record says asks for the standard seam, one drawn slightly
// smaller for the lowered seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/seam_test.h"
#include "tests/support/lens_records.h"
#include "tools/make-camera-fixture/render/fisheye_render.h"

namespace {

constexpr int W = 1920, H = 960;

// A scene with texture everywhere: crossing waves of several lengths.
std::vector<uint8_t> textured_scene() {
    std::vector<uint8_t> scene(static_cast<size_t>(W) * H * 3 / 2, 128);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double v = 128 + 45 * std::sin(0.21 * x + 0.9 * std::sin(0.013 * y)) +
                             40 * std::sin(0.17 * y + 0.6 * std::sin(0.009 * x)) +
                             20 * std::sin(0.05 * (x + y));
            scene[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    return scene;
}

DualLensRecord lens_record(int32_t model) {
    DualLensRecord r = lens_records::dual_lens(200.0f, model, {480, 480, 470}, {480, 480, 470}, 0.99f, 8);
    lens_records::straight_seams(r, 8);
    return r;
}

// The seam test's vote on a picture whose second lens is drawn `factor`
// times the recorded radius.
int vote_with_second_lens(int32_t model, float factor, const std::vector<uint8_t>& scene) {
    const DualLensRecord recorded = lens_record(model);
    DualLensRecord drawn = recorded;
    drawn.radius2 = recorded.radius2 * factor;
    FisheyeRenderer renderer;
    EXPECT_EQ(renderer.init(drawn, W, W, H), 0);
    std::vector<uint8_t> frame(scene.size());
    renderer.render(scene.data(), frame.data());
    return stitch_image_check(&recorded, W, H, frame.data());
}

TEST(SeamTestOnRenderedPictures, LargerSecondLensVotesForTheStandardSeam) {
    const std::vector<uint8_t> scene = textured_scene();
    EXPECT_EQ(vote_with_second_lens(1302, 1.004f, scene), 1);
    EXPECT_EQ(vote_with_second_lens(1302, 0.996f, scene), 0);
}

}  // namespace
