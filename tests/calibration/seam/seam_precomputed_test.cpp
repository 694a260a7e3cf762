// The precomputed seam test against the photo seam test on two-lens
// pictures drawn by the fisheye renderer (the stitcher's inverse): a second
// lens drawn slightly larger than the record says, slightly smaller, and a
// flat grey picture; and the seam profile search on the same pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/lens_model.h"
#include "calibration/seam/seam_profile_search.h"
#include "calibration/seam/seam_test_context.h"
#include "calibration/seam_test.h"
#include "tests/support/stitch_records.h"
#include "tools/make-camera-fixture/render/fisheye_render.h"

namespace {

constexpr int W = 1920, H = 960;

// A scene textured everywhere: waves bent by slower waves, in luma; grey chroma.
std::vector<uint8_t> textured_scene() {
    std::vector<uint8_t> scene(static_cast<size_t>(W) * H * 3 / 2, 128);
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) {
        const double x = static_cast<double>(i % W), y = static_cast<double>(i / W);
        const double v = 128 + 60 * std::sin(0.19 * x + 0.7 * std::cos(0.011 * y)) *
                                   std::cos(0.15 * y + 0.5 * std::sin(0.007 * x)) +
                         25 * std::sin(0.045 * (x - y));
        scene[i] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return scene;
}

// Landscape records whose seam pairs warp nothing, seam value 0.99.
DualLensRecord lens_record(int32_t model, int pairs = 8) {
    return stitch_records::make_record(200.0f, model, pairs, true, 0.99f);
}

// A frame whose second lens is drawn `factor` times the recorded radius;
// factor 0 gives a flat grey frame.
std::vector<uint8_t> frame_with_second_lens(const DualLensRecord& recorded, float factor,
                                            const std::vector<uint8_t>& scene) {
    std::vector<uint8_t> frame(scene.size(), 128);
    if (factor == 0.0f) return frame;
    DualLensRecord drawn = recorded;
    drawn.radius2 = recorded.radius2 * factor;
    FisheyeRenderer renderer;
    EXPECT_EQ(renderer.init(drawn, W, W, H), 0);
    renderer.render(scene.data(), frame.data());
    return frame;
}

// The precomputed form asks for a best factor above t + 0.003 where the
// photo test asks for one above t: both agree on clearly larger and smaller
// second lenses and on flat pictures, and the precomputed form stays with
// the lowered seam for a lens only a little larger.
struct AgreeCase {
    const char* name;
    int32_t model;
    float factor;   // 0: flat grey
    int want_photo;
    int want_precomputed;
};

class PrecomputedAgrees : public ::testing::TestWithParam<AgreeCase> {};

TEST_P(PrecomputedAgrees, WithThePhotoTest) {
    static const std::vector<uint8_t> scene = textured_scene();
    const AgreeCase& c = GetParam();
    const DualLensRecord record = lens_record(c.model);
    const std::vector<uint8_t> frame = frame_with_second_lens(record, c.factor, scene);
    SeamTestContext* ctx = seam_test_create(&record, W, H);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(stitch_image_check(&record, W, H, frame.data()), c.want_photo);
    EXPECT_EQ(seam_test_run(ctx, &record, W, H, frame.data()), c.want_precomputed);
    seam_test_free(ctx);
}

INSTANTIATE_TEST_SUITE_P(
    RenderedPictures, PrecomputedAgrees,
    ::testing::Values(AgreeCase{"model9_larger", 9, 1.012f, 1, 1},
                      AgreeCase{"model9_a_little_larger", 9, 1.006f, 1, 0},
                      AgreeCase{"model9_smaller", 9, 0.996f, 0, 0},
                      AgreeCase{"model9_grey", 9, 0.0f, 0, 0},
                      AgreeCase{"model302_larger", 302, 1.012f, 1, 1},
                      AgreeCase{"model302_smaller", 302, 0.996f, 0, 0},
                      AgreeCase{"model302_grey", 302, 0.0f, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
TEST(PrecomputedSeamTest, ModelsWithoutACurveAndWrongSizesGetNoVote) {
    const std::vector<uint8_t> grey(static_cast<size_t>(W) * H * 3 / 2, 128);
    // Lens model 1302 is tested on photos only; the precomputed form has no curve for it.
    const DualLensRecord photo_only = lens_record(1302);
    EXPECT_EQ(seam_test_create(&photo_only, W, H), nullptr);
    EXPECT_EQ(seam_test_run(nullptr, &photo_only, W, H, grey.data()), 1);
    seam_test_free(nullptr);
    EXPECT_EQ(seam_test_create(nullptr, W, H), nullptr);
    const DualLensRecord record = lens_record(302);
    EXPECT_EQ(seam_test_create(&record, 3, H), nullptr);
    // Models 0 and 1 use the one-lens curve and the model-1 curve.
    for (int32_t model : {0, 1}) {
        const DualLensRecord r = lens_record(model, 0);
        SeamTestContext* ctx = seam_test_create(&r, W, H);
        ASSERT_NE(ctx, nullptr) << model;
        EXPECT_EQ(seam_test_run(ctx, &r, W, H, grey.data()), 0);
        seam_test_free(ctx);
    }
    // The maps address a picture of the size they were built for only.
    SeamTestContext* ctx = seam_test_create(&record, W, H);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(seam_test_run(ctx, &record, W / 2, H / 2, grey.data()), 1);
    EXPECT_EQ(seam_test_run(ctx, &record, W, H, nullptr), 1);
    seam_test_free(ctx);
}

// The search's best factors on pictures whose second lens is drawn larger
// rise with the drawn size; a flat picture stays at the first factor.
TEST(SeamProfileSearch, FollowsTheDrawnLensSize) {
    const std::vector<uint8_t> scene = textured_scene();
    DualLensRecord record = lens_record(302);
    record.seam_value = 0.96f;   // below the search's start, so the search starts here
    SeamSearchRequest q = seam_search_request(record, 1.0f, nullptr, W, H, W, 1);
    ASSERT_EQ(q.curve, &lens_curve(LensCurveId::D));
    ASSERT_EQ(q.seam, 0.96f);
    const std::vector<uint8_t> grey(scene.size(), 128);
    q.picture = grey.data();
    std::vector<float> profile(1920);
    ASSERT_EQ(seam_profile_search(q, profile), 0);
    for (float p : profile) ASSERT_EQ(p, 0.96f);

    double mean[2];
    const float drawn[2] = {0.962f, 0.970f};
    for (int i = 0; i < 2; ++i) {
        DualLensRecord d = record;
        const std::vector<uint8_t> frame = frame_with_second_lens(d, drawn[i] / 0.96f, scene);
        q.picture = frame.data();
        float best[kSeamSectorCount];
        ASSERT_EQ(seam_sector_search(q, best), 0);
        ASSERT_EQ(seam_profile_search(q, profile), 0);
        mean[i] = 0;
        for (int k = 0; k < kSeamSectorCount; ++k) {
            EXPECT_EQ(profile[40 * k + 20], best[k]) << k;   // sector centres
            EXPECT_GE(best[k], 0.96f - 1e-6f);
            EXPECT_LE(best[k], 0.976f + 1e-6f);
            mean[i] += best[k] / kSeamSectorCount;
        }
    }
    EXPECT_GT(mean[1], mean[0] + 0.003);

    q.height = W + 2;   // portrait pictures are not searched
    EXPECT_LT(seam_profile_search(q, profile), 0);
}

namespace {

// Mean |A - B| of both lenses' bands sampled at the seam value.
double band_difference(const DualLensRecord& record, const std::vector<uint8_t>& frame) {
    SeamBandSetup setup;
    EXPECT_TRUE(seam_band_setup_from_record(record, W, H, lens_curve(LensCurveId::D), 0, false, &setup));
    constexpr int stride = kSeamBandColumns + 16;
    std::vector<uint8_t> bands(static_cast<size_t>(stride) * 2 * kSeamBandRows, 7);
    EXPECT_EQ(seam_band_sample_into(setup, frame.data(), setup.t, true, bands.data(), stride, 8, 0), 0);
    EXPECT_EQ(seam_band_sample_into(setup, frame.data(), setup.t, false, bands.data(), stride, 8,
                                    kSeamBandRows),
              0);
    double sum = 0;
    for (int r = 0; r < kSeamBandRows; ++r) {
        const uint8_t* a = bands.data() + static_cast<size_t>(r) * stride;
        const uint8_t* b = a + static_cast<size_t>(kSeamBandRows) * stride;
        // Only the band's columns are written: 8 before and 8 after stay.
        for (int c : {0, 7, stride - 8, stride - 1}) EXPECT_EQ(a[c] + b[c], 14) << r << " " << c;
        for (int c = 8; c < 8 + kSeamBandColumns; ++c) sum += std::abs(a[c] - b[c]);
    }
    return sum / (kSeamBandRows * kSeamBandColumns);
}

// Both lenses' bands show the same rays of the overlap: a frame drawn as the
// record says gives nearly equal bands, one with a larger second lens not.
TEST(SeamBandSampleInto, BothLensesShowTheSameOverlap) {
    const std::vector<uint8_t> scene = textured_scene();
    const DualLensRecord record = lens_record(302);
    const double matched = band_difference(record, frame_with_second_lens(record, 1.0f, scene));
    const double larger = band_difference(record, frame_with_second_lens(record, 1.03f, scene));
    EXPECT_LT(matched, 4.0);
    EXPECT_GT(larger, 4 * matched + 10.0);

    SeamBandSetup setup;
    ASSERT_TRUE(seam_band_setup_from_record(record, W, H, lens_curve(LensCurveId::D), 0, false, &setup));
    std::vector<uint8_t> dst(static_cast<size_t>(kSeamBandColumns) * kSeamBandRows);
    EXPECT_LT(seam_band_sample_into(setup, scene.data(), setup.t, true, dst.data(), kSeamBandColumns - 1,
                                    0, 0),
              0);
    EXPECT_LT(seam_band_sample_into(setup, scene.data(), setup.t, true, dst.data(), kSeamBandColumns, 1,
                                    0),
              0);
    EXPECT_LT(seam_band_sample_into(setup, nullptr, setup.t, true, dst.data(), kSeamBandColumns, 0, 0), 0);
}

}  // namespace
