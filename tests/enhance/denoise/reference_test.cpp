// The denoiser's resamplers and block-edge filter against NumPy references
// written from the formulas (tests/enhance/denoise/denoise_reference.py), and
// its noise estimates against the deviation of the added noise and
// scikit-image's estimate_sigma.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "enhance/common/noise_level.h"
#include "enhance/common/plane_resample2.h"
#include "enhance/denoise/primitives/block_edge_filter.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;
using namespace enhance;

// Debian's interpreter, which has NumPy and scikit-image.
constexpr const char* kPython = "/usr/bin/python3";

std::vector<uint8_t> random_bytes(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(count);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

std::vector<std::string> sizes(int sw, int sh, int dw, int dh) {
    return {std::to_string(sw), std::to_string(sh), std::to_string(dw), std::to_string(dh)};
}

class Reference : public ::testing::Test {
protected:
    void SetUp() override {
        if (ts::run({kPython, "-c", "import numpy, skimage"}).status != 0) {
            GTEST_SKIP() << "/usr/bin/python3 with numpy and scikit-image is not installed";
        }
    }

    // denoise_reference.py with `args`.
    static ts::CommandResult reference(std::vector<std::string> args) {
        const char* root = std::getenv("PANOVIEW_SOURCE");
        args.insert(args.begin(), {kPython, std::string(root ? root : ".") + "/tests/enhance/denoise/denoise_reference.py"});
        return ts::run(args);
    }

    // Runs the reference `command` on `input` and returns its output file.
    std::vector<uint8_t> run_reference(const std::string& command, const std::vector<uint8_t>& input,
                                       std::vector<std::string> args) {
        ts::write_file(dir.file("in"), input);
        args.insert(args.begin(), {command, dir.file("in")});
        args.push_back(dir.file("out"));
        const auto r = reference(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return ts::read_file(dir.file("out"));
    }

    ts::TempDir dir;
};

struct ResampleCase { int sw, sh, dw, dh; };

// Halving: sources of odd and even sizes, destinations from 2 x 2 up.
TEST_F(Reference, HalvingMatchesNumpy) {
    for (const ResampleCase c : {ResampleCase{64, 48, 32, 24}, ResampleCase{77, 39, 39, 20},
                                 ResampleCase{4, 4, 2, 2}, ResampleCase{3, 5, 2, 3},
                                 ResampleCase{200, 7, 100, 4}}) {
        const auto src = random_bytes(static_cast<size_t>(c.sw) * c.sh, c.sw * 7 + c.sh);
        // plane_downsample2 reads rows at the stride, so a wider stride is
        // taken from a copy padded with bytes it must not read into the sums.
        const int stride = c.sw + 5;
        std::vector<uint8_t> padded(static_cast<size_t>(stride) * c.sh, 0xEE);
        for (int y = 0; y < c.sh; ++y) std::copy_n(&src[static_cast<size_t>(y) * c.sw], c.sw, &padded[static_cast<size_t>(y) * stride]);
        std::vector<uint8_t> out(static_cast<size_t>(c.dw) * c.dh);
        plane_downsample2(padded.data(), 0, stride, 0, out.data(), c.dw, c.dw, c.dh);
        EXPECT_EQ(out, run_reference("down2", src, sizes(c.sw, c.sh, c.dw, c.dh)))
            << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;

        std::vector<uint8_t> clamped(out.size());
        plane_downsample2_clamped(src.data(), c.sw, c.sw, c.sh, clamped.data(), c.dw, c.dw, c.dh);
        EXPECT_EQ(clamped, run_reference("down2c", src, sizes(c.sw, c.sh, c.dw, c.dh)))
            << "clamped " << c.sw << "x" << c.sh;
    }
}

// Doubling: exact doubles, one beyond (odd band rows) and the minimum
// 2 * size - 2, and a source too small for the interior pass.
TEST_F(Reference, DoublingMatchesNumpy) {
    for (const ResampleCase c : {ResampleCase{32, 24, 64, 48}, ResampleCase{39, 20, 77, 41},
                                 ResampleCase{17, 9, 32, 16}, ResampleCase{2, 2, 4, 4},
                                 ResampleCase{5, 3, 8, 5}, ResampleCase{2, 6, 3, 11}}) {
        const auto src = random_bytes(static_cast<size_t>(c.sw) * c.sh, c.sw * 13 + c.sh);
        const auto want = run_reference("up2", src, sizes(c.sw, c.sh, c.dw, c.dh));
        std::vector<uint8_t> out(static_cast<size_t>(c.dw) * c.dh), inline_out(out.size());
        plane_upsample2(src.data(), c.sw, c.sw, c.sh, out.data(), c.dw, c.dw, c.dh);
        plane_upsample2_inline(src.data(), c.sw, c.sw, c.sh, inline_out.data(), c.dw, c.dw, c.dh);
        EXPECT_EQ(out, want) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
        EXPECT_EQ(inline_out, want) << "inline " << c.sw << "x" << c.sh;
    }
}

// Interior blocks of frames with flat and with busy content above and left of
// the block, so that both filters run on both edges.
TEST_F(Reference, BlockEdgeFilterMatchesNumpy) {
    constexpr int w = 96, h = 64;
    const size_t luma = static_cast<size_t>(w) * h;
    struct EdgeCase { const char* name; int y0, x0, n; int flat_above, flat_left; };
    for (const EdgeCase c : {EdgeCase{"busy", 16, 32, 16, 0, 0}, EdgeCase{"flat", 32, 48, 16, 1, 1},
                             EdgeCase{"flat top busy left", 16, 16, 16, 1, 0},
                             EdgeCase{"busy top flat left", 32, 64, 16, 0, 1},
                             EdgeCase{"small block", 8, 8, 8, 0, 0}}) {
        auto frame = random_bytes(luma * 3 / 2, static_cast<unsigned>(c.y0 * 31 + c.x0 + c.flat_above));
        // Flat areas: a gentle ramp keeps the second differences small.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool above = y < c.y0 && x >= c.x0 - 3;
                const bool left = x < c.x0 && y >= c.y0 - 3;
                if ((above && c.flat_above) || (left && c.flat_left)) {
                    frame[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(100 + x / 8 + (frame[static_cast<size_t>(y) * w + x] & 1));
                }
            }
        }
        const auto want = run_reference(
            "edge", frame, {std::to_string(w), std::to_string(h), std::to_string(c.y0), std::to_string(c.x0), std::to_string(c.n)});
        block_edge_filter(frame.data(), frame.data() + luma, frame.data() + luma * 5 / 4, c.y0, c.x0, c.n, w, h);
        EXPECT_EQ(frame, want) << c.name;
    }
}

// The luma estimate is about 0.8 sigma and the chroma one about 0.92 sigma
// (the mean absolute second difference of Gaussian noise over three rows,
// 3.385 sigma per pixel, over the divisors 4308 / 1024 and 938 / 256): within
// 10% of that plus the half level of the estimate's rounding to an integer.
// The same holds against scikit-image's estimate of the deviation.
TEST_F(Reference, NoiseEstimateFollowsSigma) {
    constexpr int w = 640, h = 480;
    const size_t luma = static_cast<size_t>(w) * h;
    for (int sigma : {3, 5, 8, 12, 20}) {
        const auto r = reference({"noisy", std::to_string(w), std::to_string(h), std::to_string(sigma),
                                  std::to_string(sigma), dir.file("frame")});
        ASSERT_EQ(r.status, 0) << r.err;
        double sk[3] = {};
        std::istringstream(r.out) >> sk[0] >> sk[1] >> sk[2];
        const auto frame = ts::read_file(dir.file("frame"));
        ASSERT_EQ(frame.size(), luma * 3 / 2);
        const double levels[3] = {
            static_cast<double>(noise_level_luma(frame.data(), w, h)),
            static_cast<double>(noise_level_chroma(frame.data() + luma, w / 2, h / 2)),
            static_cast<double>(noise_level_chroma(frame.data() + luma * 5 / 4, w / 2, h / 2))};
        const double factors[3] = {0.8, 0.92, 0.92};
        for (int p = 0; p < 3; ++p) {
            for (double deviation : {static_cast<double>(sigma), sk[p]}) {
                const double want = factors[p] * deviation;
                EXPECT_NEAR(levels[p], want, 0.1 * want + 0.5)
                    << "plane " << p << " sigma " << sigma << " judged against " << deviation;
            }
        }
    }
}

}  // namespace
