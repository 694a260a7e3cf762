// The dynamic histogram stretch on planes whose maps can be worked out by
// hand, a segment without mass, and settings outside the stretch's domain.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "enhance/video_processor.h"
#include "tests/enhance/vp/vp_test_util.h"

namespace {

struct Options {
    Options(int gmin = 16, int gmax = 235, float ratio = 0.01f) : o(new vp_enhance_options{}) {
        o->min_gray_level = gmin;
        o->max_gray_level = gmax;
        o->min_hist_ratio = ratio;
    }
    std::unique_ptr<vp_enhance_options> o;
};

std::vector<int32_t> stretch(const std::vector<uint8_t>& plane, int w, int h, Options opts = {}) {
    vp_dynamic_histogram(plane.data(), opts.o.get(), w, h);
    return std::vector<int32_t>(opts.o->luma_map, opts.o->luma_map + 256);
}

// All samples 100: one segment 99..101 equalised onto 57..235, the top filled
// with 235, the shadows below 99 deepened from the identity.
TEST(HistogramStretch, FlatPlaneOfOneLevel) {
    const auto map = stretch(std::vector<uint8_t>(64 * 48, 100), 64, 48);
    EXPECT_EQ(map[99], 114);  // 116 before the shadow curve
    EXPECT_EQ(map[100], 175);
    EXPECT_EQ(map[101], 235);
    for (int i = 102; i <= 235; ++i) EXPECT_EQ(map[i], 235) << i;
    for (int i = 236; i <= 255; ++i) EXPECT_EQ(map[i], i) << i;
    EXPECT_EQ(map[50], 38);
    EXPECT_EQ(map[20], 4);
    EXPECT_EQ(map[10], 0);
}

TEST(HistogramStretch, ShadowCurveOnIdentityEntries) {
    const auto map = stretch(std::vector<uint8_t>(64 * 48, 200), 64, 48);
    EXPECT_EQ(map[127], 127);
    EXPECT_EQ(map[100], 96);
    EXPECT_EQ(map[20], 4);
    EXPECT_EQ(map[10], 0);
    EXPECT_EQ(map[128], 128);
}

// A valley with no samples at the bright target and a thin tail above it,
// which is cut at the target: the last segment is that level alone and holds
// no mass. It gets the end of its share (a ramp of one level) instead of 0/0.
TEST(HistogramStretch, SegmentWithoutMassGetsARamp) {
    std::vector<uint8_t> plane;
    for (int level = 237; level <= 240; ++level) plane.insert(plane.end(), 30, static_cast<uint8_t>(level));
    for (int i = 0; plane.size() < 256 * 256; ++i) plane.push_back(static_cast<uint8_t>(40 + i % 194));
    const auto map = stretch(plane, 256, 256);
    EXPECT_EQ(map[235], 235);
    EXPECT_LE(map[234], map[235]);
    EXPECT_EQ(map[236], 236);
}

struct DomainCase { const char* name; int gmin, gmax; float ratio; };
class OutOfDomain : public ::testing::TestWithParam<DomainCase> {};

// Settings the stretch is not defined for give a map inside 0..255 that
// equals the map of the settings brought into the domain.
TEST_P(OutOfDomain, MapStaysInRange) {
    const auto c = GetParam();
    std::mt19937 rng(5);
    std::vector<uint8_t> plane(97 * 61);
    for (auto& v : plane) v = static_cast<uint8_t>(std::min<int>(255, (rng() % 120) + (rng() % 140)));
    const auto map = stretch(plane, 97, 61, Options(c.gmin, c.gmax, c.ratio));
    for (int32_t e : map) {
        EXPECT_GE(e, 0);
        EXPECT_LE(e, 255);
    }
    vp_enhance_options* made = vp_enhance_options_create(nullptr, 0, 0, 1, 1, c.gmin, c.gmax, c.ratio);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(map, stretch(plane, 97, 61, Options(made->min_gray_level, made->max_gray_level, made->min_hist_ratio)));
    EXPECT_LT(made->min_gray_level, made->max_gray_level);
    vp_enhance_options_free(&made);
    EXPECT_EQ(made, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Settings, OutOfDomain,
                         ::testing::Values(DomainCase{"max above 255", 16, 4000, 0.01f},
                                           DomainCase{"negative min", -50, 235, 0.01f},
                                           DomainCase{"inverted", 200, 40, 0.01f},
                                           DomainCase{"ratio too large", 16, 235, 0.9f},
                                           DomainCase{"negative ratio", 16, 235, -0.5f},
                                           DomainCase{"nan ratio", 16, 235, NAN},
                                           DomainCase{"extreme targets", 254, 255, 0.49f},
                                           DomainCase{"narrow low targets", 0, 1, 0.0f}),
                         vp_test::CaseName());

}  // namespace
