// The tone curves, histogram tone curves, apply operations and tone mappers
// against the NumPy reference tests/enhance/tone/tone_reference.py, written
// from their definitions in single precision.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "enhance/common/plane_stats.h"
#include "enhance/lowlight/tone_tables.h"
#include "enhance/plane_utils.h"
#include "enhance/tone_curves.h"
#include "enhance/tone_mapping.h"
#include "tests/enhance/reference_script.h"

namespace {

namespace ts = testing_support;
using namespace enhance;
using enhance_test::exact;
using enhance_test::read_numbers;
using enhance_test::textured_plane;

const enhance_test::Reference reference("tests/enhance/tone/tone_reference.py");

// The script writes every curve into one file: the seven fixed curves at 256 entries each, then
// one 256-entry contrast curve per level, so fixed curve c starts at c x 256 and contrast level k
// at (7 + k) x 256.
TEST(ToneReference, FixedAndContrastCurves) {
    ts::TempDir dir;
    // The levels run from below zero, through 35, up to and past 100, the values where the
    // contrast test above finds different break points, plus values between them such as 47.5 and
    // 99.9.
    const std::vector<float> levels = {-20.0f, 0.0f, 35.0f, 47.5f, 80.0f, 99.9f, 100.0f, 150.0f};
    std::vector<std::string> args{"curves", dir.file("curves")};
    for (float l : levels) args.push_back(exact(l));
    const auto r = reference(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto want = read_numbers(dir.file("curves"));
    // Seven fixed curves plus eight levels give 15 x 256 = 3840 numbers.
    ASSERT_EQ(want.size(), 256 * (7 + levels.size()));
    // The builders are kept in the order A to G so that index c matches the letter 'A' + c in the
    // failure messages.
    void (*builders[7])(int32_t*) = {tone_curve_build_a, tone_curve_build_b, tone_curve_build_c,
                                     tone_curve_build_d, tone_curve_build_e, tone_curve_build_f,
                                     tone_curve_build_g};
    for (int c = 0; c < 7; ++c) {
        int32_t curve[256];
        builders[c](curve);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(curve[i], want[c * 256 + i]) << "curve " << char('A' + c) << " at " << i;
    }
    for (size_t k = 0; k < levels.size(); ++k) {
        uint8_t curve[256];
        contrast_curve_build(curve, levels[k]);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(curve[i], want[(7 + k) * 256 + i]) << "contrast level " << levels[k] << " at " << i;
        }
    }
}

// Each case gives the plane size, the lo and hi passed to textured_plane and its seed.
struct PlaneCase {
    const char* name;
    int w, h, lo, hi;
    uint32_t seed;
};

// Dark and narrow, dark and wide, mid, bright and wide, bright and narrow:
// between them every branch of the three members.
const PlaneCase kPlanes[] = {{"dark_narrow", 96, 64, 5, 60, 1},   {"dark_wide", 96, 64, 0, 200, 2},
                             {"mid", 80, 50, 40, 170, 3},        {"bright_wide", 96, 64, 20, 255, 4},
                             {"bright_narrow", 64, 64, 150, 230, 5}, {"very_dark", 70, 40, 0, 25, 6},
                             {"mid_narrow", 80, 60, 30, 80, 7}};

class HistogramCurveReference : public ::testing::TestWithParam<PlaneCase> {};

// Each plane member's output holds the 256-entry table, then the mean at index 256, then the w x h
// box plane from index 257 on, hence 257 + w x h numbers.
TEST_P(HistogramCurveReference, AllThreeMembers) {
    const auto c = GetParam();
    ts::TempDir dir;
    const auto plane = textured_plane(c.w, c.h, c.seed, c.lo, c.hi);
    ts::write_file(dir.file("plane"), plane);
    for (const char* member : {"plane", "plane_b"}) {
        const auto r = reference({"histcurve", member, dir.file("plane"), std::to_string(c.w),
                                  std::to_string(c.h), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto want = read_numbers(dir.file("out"));
        ASSERT_EQ(want.size(), 257u + static_cast<size_t>(c.w) * c.h);
        uint8_t table[256];
        int mean = -1;
        // The stride passed below equals the width, so the box plane has exactly as many bytes as
        // the plane.
        std::vector<uint8_t> box(plane.size());
        (std::strcmp(member, "plane") == 0 ? plane_tone_curve : plane_tone_curve_b)(
            plane.data(), box.data(), &mean, table, c.w, c.w, c.h);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], want[i]) << member << " at " << i;
        EXPECT_EQ(mean, want[256]) << member;
        for (size_t i = 0; i < box.size(); ++i) ASSERT_EQ(box[i], want[257 + i]) << member << " box " << i;
    }
    // The histogram member from the plane's counts.
    int32_t counts[256];
    // The histogram member is fed counts from plane_histogram, and those counts reach the script
    // as the raw bytes of the int32 array.
    plane_histogram(plane.data(), c.w, c.w, c.h, counts);
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(counts), reinterpret_cast<uint8_t*>(counts) + sizeof counts);
    ts::write_file(dir.file("hist"), bytes);
    const auto r = reference({"histcurve", "histogram", dir.file("hist"), std::to_string(c.w),
                              std::to_string(c.h), dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto want = read_numbers(dir.file("out"));
    // The histogram member has no box plane, so only the table and the mean are written.
    ASSERT_EQ(want.size(), 257u);
    uint8_t table[256];
    int mean = -1;
    histogram_tone_curve(counts, &mean, table, c.w, c.h);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], want[i]) << "histogram at " << i;
    EXPECT_EQ(mean, want[256]);
}

// The name generator labels each instantiation by its case name, for example dark_narrow or mid.
INSTANTIATE_TEST_SUITE_P(Planes, HistogramCurveReference, ::testing::ValuesIn(kPlanes),
                         [](const auto& info) { return std::string(info.param.name); });

// The apply operations on a textured plane with its 5 x 5 box means as the
// base, for levels that pick every curve and gain.
TEST(ToneReference, ApplyOperations) {
    const int w = 48, h = 40;
    ts::TempDir dir;
    const auto src = textured_plane(w, h, 7, 0, 255);
    std::vector<uint8_t> base(src.size());
    int mean = 0;
    // The base is the plane's 5 x 5 box means, and the mean written out is not used afterwards.
    box_mean_plane(src.data(), base.data(), &mean, w, w, h, 5);
    uint8_t curve[256];
    // One contrast curve, built at level 50, serves gain, local and local_soft; the by_level call
    // takes no curve, though the script is still given the file.
    contrast_curve_build(curve, 50.0f);
    ts::write_file(dir.file("src"), src);
    ts::write_file(dir.file("base"), base);
    ts::write_file(dir.file("curve"), std::vector<uint8_t>(curve, curve + 256));
    struct Case { const char* op; int64_t level; };
    // The gain levels fall into the brackets found above: 10 is below 20 where k = 5, 30 lies on
    // the 3 to 5 ramp, 95 on the 2 to 3 ramp and 150 in the flat k = 2 range. The local forms get
    // nullptr for the level, so 0 only fills the argument list.
    const Case cases[] = {{"by_level", 20}, {"by_level", 45}, {"by_level", 90}, {"by_level", 130},
                          {"by_level", 200}, {"gain", 10},    {"gain", 30},     {"gain", 95},
                          {"gain", 150},     {"local", 0},    {"local_soft", 0}};
    for (const auto& c : cases) {
        const auto r = reference({"apply", c.op, dir.file("src"), dir.file("base"), std::to_string(w),
                                  std::to_string(h), std::to_string(c.level), dir.file("curve"), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto want = ts::read_file(dir.file("out"));
        // The output file holds the destination plane followed by 8 bytes with the level written
        // back, hence src.size() + 8.
        ASSERT_EQ(want.size(), src.size() + 8);
        std::vector<uint8_t> dst(src.size(), 0);
        int64_t level = c.level;
        const std::string op = c.op;
        if (op == "by_level") {
            tone_curve_apply_by_level(src.data(), dst.data(), base.data(), &level, w, h, w);
        } else if (op == "gain") {
            tone_curve_apply_gain(src.data(), dst.data(), base.data(), &level, curve, w, h, w);
        } else if (op == "local") {
            tone_curve_apply_local(src.data(), dst.data(), base.data(), nullptr, curve, w, h, w);
        } else {
            tone_curve_apply_local_soft(src.data(), dst.data(), base.data(), nullptr, curve, w, h, w);
        }
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], want[i]) << op << " " << c.level << " at " << i;
        // Only by_level and gain write a level back; the local forms were given no level pointer.
        if (op == "by_level" || op == "gain") {
            int64_t want_level = 0;
            // The level's bytes follow a plane of any length, so they are copied into an int64
            // rather than read through a cast pointer that might be misaligned.
            std::memcpy(&want_level, want.data() + src.size(), 8);
            EXPECT_EQ(level, want_level);
        }
    }
}

struct FloatCase {
    int mode;
    float w1, w2, w3;
    int b1, b2, b3;
    int lo, hi;
};

TEST(ToneReference, FloatToneMap) {
    const int w = 96, h = 64;
    ts::TempDir dir;
    // The cases start from both mode values and cover a dark range, a dark-to-bright range, a
    // narrow dark range and a bright range, so the mode word can both stay and change.
    const FloatCase cases[] = {{0, 0.4f, 0.3f, 0.3f, 2, 4, 8, 0, 120},
                               {1, 0.4f, 0.3f, 0.3f, 2, 4, 8, 20, 200},
                               {1, 0.6f, 0.4f, 0.0f, 3, 5, 9, 0, 60},
                               {0, 0.2f, 0.5f, 0.3f, 4, 6, 16, 60, 255}};
    for (const auto& c : cases) {
        const auto src = textured_plane(w, h, 11, c.lo, c.hi);
        ts::write_file(dir.file("src"), src);
        const auto r = reference({"floatmap", dir.file("src"), std::to_string(w), std::to_string(h),
                                  std::to_string(c.mode), exact(c.w1), exact(c.w2), exact(c.w3),
                                  std::to_string(c.b1), std::to_string(c.b2), std::to_string(c.b3), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto want = ts::read_file(dir.file("out"));
        // The last byte of the output is the mode that the script ends with, compared with the
        // mode float_tone_map leaves behind.
        ASSERT_EQ(want.size(), src.size() + 1);
        // boxes holds three planes, each the size of src.
        std::vector<uint8_t> dst(src.size()), boxes(3 * src.size());
        int mode = c.mode;
        float_tone_map(src.data(), dst.data(), boxes.data(), &mode, c.w1, c.w2, c.w3, c.b1, c.b2, c.b3, w, w, h);
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], want[i]) << "mode " << c.mode << " at " << i;
        EXPECT_EQ(mode, want.back());
    }
}

TEST(ToneReference, SimpleRetinex) {
    const int w = 97, h = 61;
    ts::TempDir dir;
    // Each tuple is a box size and the level range for textured_plane: a dark, a mid and a bright
    // plane.
    for (const auto& [size, lo, hi] : std::vector<std::tuple<int, int, int>>{{5, 0, 80}, {8, 30, 160}, {3, 80, 255}}) {
        const auto src = textured_plane(w, h, 13, lo, hi);
        ts::write_file(dir.file("src"), src);
        const auto r = reference({"retinex", dir.file("src"), std::to_string(w), std::to_string(h),
                                  std::to_string(size), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint8_t> dst(src.size());
        // simple_retinex has no mode or level, so only the plane is compared.
        simple_retinex(src.data(), dst.data(), size, w, w, h);
        EXPECT_EQ(dst, ts::read_file(dir.file("out"))) << "box " << size;
    }
}

// kind picks small16 or unclamped; only small16 takes the weights, so the unclamped cases leave
// them zero with {}.
struct VariantCase {
    const char* kind;
    int w, h, mode;
    float weights[3];
    int lo, hi;
};

class VariantReference : public ::testing::TestWithParam<VariantCase> {};

TEST_P(VariantReference, MatchesNumpy) {
    const auto c = GetParam();
    ts::TempDir dir;
    const auto src = textured_plane(c.w, c.h, 17, c.lo, c.hi);
    ts::write_file(dir.file("src"), src);
    const auto r = reference({"variant", c.kind, dir.file("src"), std::to_string(c.w), std::to_string(c.h),
                              std::to_string(c.mode), exact(c.weights[0]), exact(c.weights[1]),
                              exact(c.weights[2]), exact(0.6f), exact(0.05f), dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto want = ts::read_file(dir.file("out"));
    ASSERT_EQ(want.size(), src.size() + 1);
    std::vector<uint8_t> dst(src.size());
    int mode = c.mode;
    // The variants keep smoothed statistics between calls, as tone_smoothing_state shows above;
    // resetting them makes each case start like the script's fresh run instead of depending on
    // earlier tests.
    tone_smoothing_reset_for_tests();
    if (std::string(c.kind) == "small16") {
        enhance_local_tone_small16(src.data(), dst.data(), &mode, c.weights, c.w, c.w, 0.6f, 0.05f, c.h);
    } else {
        enhance_local_tone_unclamped(src.data(), dst.data(), &mode, c.w, c.w, c.h, 0.6f, 0.05f);
    }
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], want[i]) << "at " << i;
    // As with float_tone_map, the trailing byte is the mode after the call.
    EXPECT_EQ(mode, want.back());
}

// The unclamped sizes pick different scales: 202 x 150 = 30,300 pixels is at most 600,000 and
// gives 1/4, while 1100 x 600 = 660,000 gives 1/8. The small16 planes always work at 1/16, for
// example 320 x 192 becomes 20 x 12.
INSTANTIATE_TEST_SUITE_P(
    Planes, VariantReference,
    ::testing::Values(VariantCase{"small16", 320, 192, 0, {0.4f, 0.3f, 0.3f}, 0, 120},
                      VariantCase{"small16", 336, 200, 1, {0.6f, 0.4f, 0.0f}, 40, 220},
                      VariantCase{"unclamped", 202, 150, 0, {}, 0, 90},
                      VariantCase{"unclamped", 1100, 600, 1, {}, 10, 200}),
    [](const auto& info) { return std::string(info.param.kind) + "_" + std::to_string(info.index); });

}  // namespace
