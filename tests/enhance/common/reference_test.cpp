// The motion search against OpenCV's phase correlation, and the resize and
// tone tables against a NumPy reference (tests/enhance/common/enhance_reference.py).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "enhance/common/motion_search.h"
#include "enhance/common/plane_resize.h"
#include "enhance/lowlight/tone_tables.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;
using namespace enhance;

const char* kPython = "/usr/bin/python3";

std::string script() {
    // The script is found under PANOVIEW_SOURCE, or relative to the working directory when that
    // variable is unset.
    const char* source = std::getenv("PANOVIEW_SOURCE");
    return std::string(source ? source : ".") + "/tests/enhance/common/enhance_reference.py";
}

ts::CommandResult reference(const std::vector<std::string>& args) {
    // The script path comes first, then the subcommand and its arguments.
    std::vector<std::string> argv{kPython, script()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::run(argv);
}

struct ShiftCase { int w, h, dx, dy; };
class AgainstPhaseCorrelation : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(AgainstPhaseCorrelation, SameIntegerShift) {
    const auto c = GetParam();
    ts::TempDir dir;
    // The script writes cur and ref with a known shift and prints OpenCV's estimate on stdout as
    // "dx dy".
    const auto r = reference({"phase", std::to_string(c.w), std::to_string(c.h), std::to_string(c.dx),
                              std::to_string(c.dy), dir.file("cur"), dir.file("ref")});
    ASSERT_EQ(r.status, 0) << r.err;
    int cv_dx = 0, cv_dy = 0;
    std::istringstream(r.out) >> cv_dx >> cv_dy;
    // OpenCV must first recover the constructed shift; otherwise a mismatch below could come from
    // the picture rather than the search.
    EXPECT_EQ(cv_dx, c.dx) << "OpenCV itself disagrees with the construction";
    EXPECT_EQ(cv_dy, c.dy);
    const auto cur = ts::read_file(dir.file("cur"));
    const auto ref = ts::read_file(dir.file("ref"));
    // Each file is one 8-bit plane of w * h bytes.
    ASSERT_EQ(cur.size(), static_cast<size_t>(c.w) * c.h);
    int size_class = 0, mx = 0, my = 0;
    // The size class and search ranges come from the frame size and are passed unchanged to the
    // search.
    motion_search_params(c.w, c.h, &size_class, &mx, &my);
    global_motion m{};
    int found = 0;
    EXPECT_EQ(motion_search_global(&m, c.w, c.h, mx, my, size_class, &found, cur.data(), ref.data()), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(m.dx, cv_dx);
    EXPECT_EQ(m.dy, cv_dy);
}

// Shifts inside the range the temporal filters trust (|dx| + |dy| below 26
// for large frames, below 11 for small ones).
INSTANTIATE_TEST_SUITE_P(
    NaturalPictures, AgainstPhaseCorrelation,
    ::testing::Values(ShiftCase{1920, 960, -20, 5}, ShiftCase{1920, 960, 12, -9},
                      ShiftCase{1920, 960, 3, 3}, ShiftCase{1920, 960, 0, -17},
                      ShiftCase{640, 480, 7, -2}, ShiftCase{640, 480, -4, -5},
                      ShiftCase{640, 480, 0, 9}, ShiftCase{640, 480, 1, 0}));

struct ResizeCase { int sw, sh, dw, dh; };
class ResizeReference : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeReference, MatchesNumpy) {
    const auto c = GetParam();
    ts::TempDir dir;
    std::vector<uint8_t> src(static_cast<size_t>(c.sw) * c.sh);
    // The seed depends only on the source size, so each case writes the same bytes on every run.
    std::mt19937 rng(c.sw * 31 + c.sh);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    ts::write_file(dir.file("in"), src);
    const auto r = reference({"resize", dir.file("in"), std::to_string(c.sw), std::to_string(c.sh),
                              std::to_string(c.dw), std::to_string(c.dh), dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> out(static_cast<size_t>(c.dw) * c.dh);
    // Width doubles as stride on both sides; the output must match the script byte for byte.
    plane_resize_bilinear(src.data(), c.sw, c.sw, c.sh, 1, out.data(), c.dw, c.dw, c.dh);
    EXPECT_EQ(out, ts::read_file(dir.file("out")));
}

// Cases cover halving, uneven ratios, enlarging (40x30 to 97x71) and a 2x2 to 1x1 collapse.
INSTANTIATE_TEST_SUITE_P(Sizes, ResizeReference,
                         ::testing::Values(ResizeCase{64, 48, 32, 24}, ResizeCase{157, 93, 61, 40},
                                           ResizeCase{601, 350, 150, 87}, ResizeCase{33, 17, 5, 3},
                                           ResizeCase{40, 30, 97, 71}, ResizeCase{2, 2, 1, 1}));

struct ToneCase {
    const char* name;
    int variant;
    std::vector<ToneInputs> calls;
};
class ToneReference : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneReference, MatchesNumpy) {
    const auto& c = GetParam();
    // All calls of a case build into the same t, and only the tables left after the last call are
    // compared; the reset keeps earlier cases out of the "smoothed" sequence.
    tone_smoothing_reset_for_tests();
    ToneTables t{};
    std::vector<std::string> args{"tone", std::to_string(c.variant)};
    ts::TempDir dir;
    args.push_back(dir.file("tables"));
    for (const auto& in : c.calls) {
        if (c.variant == 0) build_tone_tables(in, t); else build_tone_tables_direct(in, t);
        // Nine values per call, in this fixed order, which the script must read back the same way;
        // nine significant digits write a float exactly.
        for (float v : {static_cast<float>(in.mode), static_cast<float>(in.clip_level), in.weights[0],
                        in.weights[1], in.weights[2], in.bright_share, in.strength, in.contrast,
                        static_cast<float>(in.small_mean)}) {
            std::ostringstream s;
            s.precision(9);
            s << v;
            args.push_back(s.str());
        }
    }
    const auto r = reference(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir.file("tables"));
    std::vector<int32_t> want;
    for (int v; in >> v;) want.push_back(v);
    // The order is in_curve (256 entries), each surround row (256 each), then kInverseSize inverse
    // entries.
    std::vector<int32_t> got(t.in_curve, t.in_curve + 256);
    for (const auto& row : t.surround) got.insert(got.end(), row, row + 256);
    got.insert(got.end(), t.inverse, t.inverse + kInverseSize);
    ASSERT_EQ(want.size(), got.size());
    // Stops at the first differing entry and names the case and index.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << c.name << " entry " << i;
}

constexpr float kQuarter[3] = {0.6f, 0.4f, 0.0f};
ToneInputs tone_in(int mode, int clip, bool quarter, float bright, float h, int mean) {
    // Positional fields: 0.6 is strength and h is contrast; the default weights are replaced when
    // quarter is set.
    ToneInputs in{mode, clip, {0.4f, 0.3f, 0.3f}, bright, 0.6f, h, mean};
    if (quarter) std::copy_n(kQuarter, 3, in.weights);
    return in;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ToneReference,
    ::testing::Values(
        ToneCase{"black offset", 0, {tone_in(0, 16, true, 0.0f, 0.05f, 60)}},
        ToneCase{"dark branch", 0, {tone_in(0, 4, false, 0.001f, 0.05f, 20)}},
        ToneCase{"dark knee from the mean", 0, {tone_in(0, 9, false, 0.0f, 0.05f, 47)}},
        ToneCase{"bright frame", 0, {tone_in(0, 40, false, 0.03f, 0.05f, 130)}},
        ToneCase{"mid bright", 0, {tone_in(0, 30, false, 0.05f, 0.05f, 100)}},
        ToneCase{"mode one", 0, {tone_in(1, 8, true, 0.0f, 0.05f, 70)}},
        ToneCase{"smoothed", 0, {tone_in(0, 16, false, 0.01f, 0.05f, 60), tone_in(0, 30, false, 0.05f, 0.05f, 95),
                                 tone_in(0, 10, false, 0.0f, 0.05f, 40)}},
        ToneCase{"direct", 1, {tone_in(0, 16, true, 0.0f, 0.1f, 60)}},
        ToneCase{"direct dark", 1, {tone_in(0, 3, true, 0.0f, 0.1f, 50)}},
        ToneCase{"direct bright", 1, {tone_in(0, 20, false, 0.02f, 0.1f, 110)}}),
    [](const ::testing::TestParamInfo<ToneCase>& info) {
        std::string name = info.param.name;
        // Test names may not contain spaces, so they become underscores.
        for (auto& ch : name) if (ch == ' ') ch = '_';
        return name;
    });

}  // namespace
