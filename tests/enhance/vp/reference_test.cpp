// The filters against OpenCV (cv2.ximgproc.guidedFilter, cv2.bilateralFilter)
// and the dynamic histogram stretch against a NumPy reference written from
// the stretch's definition (tests/enhance/vp/vp_reference.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "enhance/guided_bilateral.h"
#include "enhance/video_processor.h"
#include "tests/enhance/vp/vp_test_util.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;
using vp_test::exact;
using Plane = std::vector<uint8_t>;

const char* kPython = "/usr/bin/python3";

// Builds the reference script's path from PANOVIEW_SOURCE. When the variable is unset it falls
// back to the current directory, so a run started from the source root finds the script without
// it.
std::string script() {
    const char* source = std::getenv("PANOVIEW_SOURCE");
    return std::string(source ? source : ".") + "/tests/enhance/vp/vp_reference.py";
}

// Runs the interpreter on the script, with the caller's arguments after the script path. Callers
// read the status, stdout and stderr of the result.
ts::CommandResult reference(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kPython, script()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::run(argv);
}

// The reference's filtering of a plane: COMMAND IN W H ARGS... OUT.
Plane peer_plane(const std::string& command, const Plane& in, int w, int h, std::vector<std::string> args) {
    ts::TempDir dir;
    ts::write_file(dir.file("in"), in);
    // The fixed arguments go in front of the caller's and the output path goes last. For the
    // guided case with r = 2 the call reads "guided <in> 120 90 2 <eps> <out>".
    args.insert(args.begin(), {command, dir.file("in"), std::to_string(w), std::to_string(h)});
    args.push_back(dir.file("out"));
    const auto r = reference(args);
    // A failed run is recorded but still returns an empty plane. The caller's size ASSERT then
    // stops the test before it can index a short buffer.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? ts::read_file(dir.file("out")) : Plane();
}

class AgainstOpenCv : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe is static, so it runs once per process and every parameterised case reuses its
        // result. A missing OpenCV then costs one child process instead of one per case.
        static const ts::CommandResult probe = ts::run({kPython, "-c", "import cv2, cv2.ximgproc"});
        if (probe.status != 0) GTEST_SKIP() << "python3 with OpenCV's ximgproc is not available: " << probe.err;
    }
};

// Shapes, edges and sensor-like noise.
Plane scene(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 7.0f);
    Plane p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Base level 100 plus a smooth wave of up to ±60 and Gaussian noise with a deviation
            // of 7.
            float v = 100 + 60 * std::sin(x * 0.08f + y * 0.02f) * std::cos(y * 0.11f) + noise(rng);
            // Lifts a central disc by 45 to give a hard edge. The disc's radius squared is below
            // h*h/9, so its radius is h/3: for h = 90 that is 900, a radius of 30.
            if ((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < h * h / 9) v += 45;
            // The value is clamped before narrowing, so overshoots saturate at 0 or 255 instead of
            // wrapping.
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
    }
    return p;
}

struct GuidedCase { int w, h, r; float strength; };
class GuidedAgainstOpenCv : public AgainstOpenCv, public ::testing::WithParamInterface<GuidedCase> {};

// OpenCV averages full windows with a reflected border; ours clips the windows
// to the plane, so the two agree where no window reaches an edge.
TEST_P(GuidedAgainstOpenCv, InteriorWithinOneLevel) {
    const auto c = GetParam();
    const Plane in = scene(c.w, c.h, 7);
    // The filter's eps is the square of the strength: a strength of 10 gives 100.
    const float eps = c.strength * c.strength;
    const Plane want = peer_plane("guided", in, c.w, c.h, {std::to_string(c.r), exact(eps)});
    ASSERT_EQ(want.size(), in.size());

    guided_filter* f = guided_filter_create(c.w, c.h, c.r, eps);
    ASSERT_NE(f, nullptr);
    Plane got(in.size());
    guided_filter_apply(in.data(), got.data(), f);
    guided_filter_free(&f);
    int differing = 0, moved = 0;
    // The guided filter averages coefficients that were themselves window means, so an output
    // pixel depends on samples up to 2r away. The 2r margin keeps both passes clear of the border.
    // For 120 x 90 with r = 4 this checks x 8..111 and y 8..81.
    for (int y = 2 * c.r; y < c.h - 2 * c.r; ++y) {
        for (int x = 2 * c.r; x < c.w - 2 * c.r; ++x) {
            const size_t i = static_cast<size_t>(y) * c.w + x;
            ASSERT_NEAR(got[i], want[i], 1) << "at " << x << "," << y;
            // Since the assertion above allows one level, this counts the pixels that differ by
            // exactly one.
            differing += got[i] != want[i];
            moved += got[i] != in[i];
        }
    }
    // At least a third of the compared area must change, so a filter that returns its input cannot
    // pass just because the reference also barely moved. For 120 x 90 with r = 2 the bound is 112
    // * 82 / 3 = 3061.
    EXPECT_GT(moved, (c.w - 4 * c.r) * (c.h - 4 * c.r) / 3) << "the filter hardly changed the plane";
    // Writes the count into the test's XML report as a property.
    RecordProperty("differing_by_one", differing);
}

INSTANTIATE_TEST_SUITE_P(Radii, GuidedAgainstOpenCv,
                         ::testing::Values(GuidedCase{120, 90, 2, 10.0f}, GuidedCase{120, 90, 4, 10.0f},
                                           GuidedCase{97, 71, 2, 25.0f}, GuidedCase{97, 71, 4, 4.0f}));

struct BilateralCase { int w, h, R; float ss, sr; };
class BilateralAgainstOpenCv : public AgainstOpenCv, public ::testing::WithParamInterface<BilateralCase> {};

// OpenCV weighs exp(-d^2 / (2 sigma^2)) where ours weighs exp(-d^2 / sigma^2),
// so its sigmas are ours over the square root of 2; the border is mirrored
// with the edge sample repeated in both.
TEST_P(BilateralAgainstOpenCv, WholePlaneWithinOneLevel) {
    const auto c = GetParam();
    const Plane in = scene(c.w, c.h, 11);
    // The diameter is 2R + 1, followed by the range sigma and then the spatial sigma, each divided
    // by √2. For R = 3, ss = 2, sr = 20 the script receives 7, about 14.14 and about 1.414.
    const Plane want = peer_plane("bilateral", in, c.w, c.h,
                                  {std::to_string(2 * c.R + 1), exact(c.sr / std::sqrt(2.0f)),
                                   exact(c.ss / std::sqrt(2.0f))});
    ASSERT_EQ(want.size(), in.size());

    bilateral_filter* f = bilateral_filter_create(c.w, c.h, c.R, c.ss, c.sr);
    ASSERT_NE(f, nullptr);
    Plane got(in.size());
    bilateral_filter_apply(in.data(), got.data(), f);
    bilateral_filter_free(&f);
    int moved = 0;
    // The whole plane is compared, border included, because both filters mirror the border the
    // same way.
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], 1) << "at " << i % c.w << "," << i / c.w;
        moved += got[i] != in[i];
    }
    EXPECT_GT(moved, static_cast<int>(in.size()) / 3) << "the filter hardly changed the plane";
}

INSTANTIATE_TEST_SUITE_P(Sigmas, BilateralAgainstOpenCv,
                         ::testing::Values(BilateralCase{96, 64, 3, 2.0f, 20.0f}, BilateralCase{96, 64, 4, 3.0f, 30.0f},
                                           BilateralCase{61, 47, 2, 1.5f, 15.0f}, BilateralCase{61, 47, 6, 4.0f, 40.0f}));

// ---- the stretch against NumPy ----

struct StretchCase {
    const char* name;
    int w, h;
    int gmin, gmax;
    float ratio;
    // Returns the sample at (x, y). It draws from the case's generator, which is seeded once per
    // case.
    std::function<uint8_t(std::mt19937&, int x, int y)> sample;
};

// Saturates to 0..255 before narrowing, so the tails of the normal and exponential draws do not
// wrap. The fraction is truncated.
uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

std::vector<StretchCase> stretch_cases() {
    using R = std::mt19937;
    auto normal = [](double mean, double sd) {
        return [=](R& rng, int, int) { return clamp_byte(std::normal_distribution<double>(mean, sd)(rng)); };
    };
    return {
        {"uniform", 160, 120, 16, 235, 0.01f, [](R& rng, int, int) { return static_cast<uint8_t>(rng()); }},
        {"dark", 160, 120, 16, 235, 0.01f, normal(45, 12)},
        {"bright", 160, 120, 16, 235, 0.01f, normal(205, 10)},
        {"bimodal", 160, 120, 16, 235, 0.01f,
         [](R& rng, int x, int) { return clamp_byte(std::normal_distribution<double>(x < 60 ? 50 : 180, 9)(rng)); }},
        {"one level", 64, 48, 16, 235, 0.01f, [](R&, int, int) { return uint8_t{100}; }},
        {"three spikes", 100, 80, 16, 235, 0.01f,
         [](R& rng, int, int) { const uint8_t l[] = {30, 128, 220}; return l[rng() % 3]; }},
        {"half zeros", 120, 90, 16, 235, 0.01f,
         [](R& rng, int, int) { return rng() % 2 ? uint8_t{0} : clamp_byte(std::normal_distribution<double>(120, 30)(rng)); }},
        {"half white", 120, 90, 16, 235, 0.02f,
         [](R& rng, int, int) { return rng() % 2 ? uint8_t{255} : clamp_byte(std::normal_distribution<double>(90, 25)(rng)); }},
        {"tiny plane", 3, 2, 16, 235, 0.01f, [](R& rng, int, int) { return static_cast<uint8_t>(rng()); }},
        {"one pixel", 1, 1, 16, 235, 0.01f, [](R&, int, int) { return uint8_t{77}; }},
        {"video range", 200, 100, 16, 235, 0.01f,
         [](R& rng, int, int) { return static_cast<uint8_t>(16 + rng() % 220); }},
        {"gradient", 256, 40, 16, 235, 0.01f, [](R&, int x, int) { return static_cast<uint8_t>(x); }},
        {"no mass at the target", 256, 256, 16, 235, 0.01f,
         [](R&, int x, int y) {
             const int i = y * 256 + x;
             // The first 120 pixels get 237 + i / 30, which is levels 237..240 with 30 samples
             // each. The rest cycle through 40 + (i - 120) % 194, which is 40..233. Levels
             // 234..236 therefore hold no samples: i = 120 gives 40, i = 313 gives 233, and i =
             // 314 gives 40 again.
             return static_cast<uint8_t>(i < 120 ? 237 + i / 30 : 40 + (i - 120) % 194);
         }},
        {"narrow targets, wide ratio", 150, 100, 100, 150, 0.3f, normal(128, 50)},
        {"targets above a dark plane", 150, 100, 200, 220, 0.05f, normal(60, 20)},
        {"targets below a bright plane", 150, 100, 10, 20, 0.05f, normal(190, 20)},
        {"five peaks", 250, 100, 16, 235, 0.01f,
         [](R& rng, int x, int) { return clamp_byte(std::normal_distribution<double>(30 + (x / 50) * 45, 5)(rng)); }},
        {"exponential", 160, 120, 16, 235, 0.01f,
         [](R& rng, int, int) { return clamp_byte(std::exponential_distribution<double>(1.0 / 25)(rng)); }},
        {"levels with gaps", 160, 120, 30, 200, 0.01f,
         [](R& rng, int, int) { return static_cast<uint8_t>((rng() % 32) * 8); }},
        {"large scene", 640, 480, 16, 235, 0.01f, [](R& rng, int x, int y) {
             return clamp_byte(110 + 80 * std::sin(x * 0.02) * std::cos(y * 0.03) +
                               std::normal_distribution<double>(0, 6)(rng));
         }},
    };
}

TEST(StretchAgainstNumpy, TwentyHistograms) {
    const auto cases = stretch_cases();
    // Checks the case count so the number of lines expected from the script matches the table.
    ASSERT_EQ(cases.size(), 20u);
    ts::TempDir dir;
    // All cases go to a single script run: "stretch" followed by six arguments per case.
    std::vector<std::string> args{"stretch"};
    std::vector<std::vector<int32_t>> ours;
    for (size_t k = 0; k < cases.size(); ++k) {
        const auto& c = cases[k];
        // Each case is seeded with k + 1, so its plane does not depend on how many draws earlier
        // cases made.
        std::mt19937 rng(static_cast<uint32_t>(k + 1));
        Plane plane(static_cast<size_t>(c.w) * c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) plane[static_cast<size_t>(y) * c.w + x] = c.sample(rng, x, y);
        const std::string path = dir.file("plane" + std::to_string(k));
        ts::write_file(path, plane);
        args.insert(args.end(), {path, std::to_string(c.w), std::to_string(c.h), std::to_string(c.gmin),
                                 std::to_string(c.gmax), exact(c.ratio)});
        vp_enhance_options* o = vp_enhance_options_create(nullptr, 0, 0, 1, 1, c.gmin, c.gmax, c.ratio);
        ASSERT_NE(o, nullptr);
        // Fills the options' 256-entry luma_map from the plane's histogram.
        vp_dynamic_histogram(plane.data(), o, c.w, c.h);
        // Copies the map before the options are freed.
        ours.emplace_back(o->luma_map, o->luma_map + 256);
        vp_enhance_options_free(&o);
    }
    // The script prints one line of 256 integers per case, in the order the cases were appended.
    const auto r = reference(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (size_t k = 0; k < cases.size(); ++k) {
        std::string line;
        // A missing line fails with the case's name instead of comparing against zeros.
        ASSERT_TRUE(std::getline(lines, line)) << "no map for " << cases[k].name;
        std::istringstream values(line);
        std::vector<int32_t> want(256);
        // Any entries a short line lacks stay 0 from the vector's construction.
        for (auto& v : want) values >> v;
        EXPECT_EQ(ours[k], want) << cases[k].name;
    }
}

}  // namespace
