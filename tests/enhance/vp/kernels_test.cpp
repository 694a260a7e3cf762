// The optimised loops of the video processor against their scalar twins, on
// random content, odd sizes and extreme coefficients: the AVX2 bilateral
// kernel, the AVX2 chroma transform, and the luma table loop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "enhance/common/cpu_features.h"
#include "enhance/guided_bilateral.h"
#include "enhance/vp/bilateral_kernel.h"
#include "enhance/vp/color_kernels.h"
#include "tests/enhance/vp/vp_test_util.h"

namespace {

using Plane = std::vector<uint8_t>;
using vp_test::Bilateral;
using vp_test::noisy_scene;
using vp_test::random_plane;

#if defined(__x86_64__)
struct KernelCase { int w, h, R; float ss, sr; };
class BilateralKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(BilateralKernels, Avx2MatchesScalar) {
    if (!enhance::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const auto c = GetParam();
    // Seed 1 uses uniform random samples and seed 2 a noisy scene.
    for (uint32_t seed : {1u, 2u}) {
        const Plane in = seed == 1 ? random_plane(c.w, c.h, seed) : noisy_scene(c.w, c.h, seed);
        Bilateral b(bilateral_filter_create(c.w, c.h, c.R, c.ss, c.sr));
        ASSERT_NE(b.f, nullptr);
        // Both kernels are called directly and read the filter's padded plane, so the input is
        // padded here with the window radius left after any clamping.
        bilateral_pad_plane(in.data(), b.f->padded, c.w, c.h, b.f->window_radius);
        Plane scalar(in.size()), fast(in.size());
        enhance::vp::bilateral_run_scalar(*b.f, scalar.data());
        enhance::vp::bilateral_run_avx2(*b.f, fast.data());
        // The two results must match byte for byte, not merely within a level.
        ASSERT_EQ(fast, scalar);
    }
}

// The cases include radius 0, a 1-wide plane, 2-row planes, a 65-wide plane and a zero first
// sigma.
INSTANTIATE_TEST_SUITE_P(OddSizes, BilateralKernels,
                         ::testing::Values(KernelCase{37, 13, 3, 2.0f, 20.0f}, KernelCase{8, 8, 1, 1.0f, 5.0f},
                                           KernelCase{7, 5, 0, 1.0f, 1.0f}, KernelCase{1, 9, 2, 3.0f, 50.0f},
                                           KernelCase{65, 3, 5, 3.4f, 12.5f}, KernelCase{19, 23, 4, 0.7f, 300.0f},
                                           KernelCase{33, 2, 1, 0.0f, 20.0f}));

struct ChromaCase { size_t count; float c, s; };
class ChromaKernels : public ::testing::TestWithParam<ChromaCase> {};

TEST_P(ChromaKernels, Avx2MatchesScalar) {
    if (!enhance::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const auto p = GetParam();
    const Plane u = random_plane(static_cast<int>(p.count), 1, 1), v = random_plane(static_cast<int>(p.count), 1, 2);
    Plane su(p.count), sv(p.count), fu(p.count), fv(p.count);
    const enhance::vp::ChromaCoefficients k{p.c, p.s};
    enhance::vp::transform_chroma_scalar(u.data(), v.data(), su.data(), sv.data(), p.count, k);
    enhance::vp::transform_chroma_avx2(u.data(), v.data(), fu.data(), fv.data(), p.count, k);
    EXPECT_EQ(fu, su);
    EXPECT_EQ(fv, sv);
    // In place, as the colour stage runs it.
    Plane iu = u, iv = v;
    // transform_chroma picks its own path and runs with each output buffer equal to its input.
    enhance::vp::transform_chroma(iu.data(), iv.data(), iu.data(), iv.data(), p.count, k);
    EXPECT_EQ(iu, su);
    EXPECT_EQ(iv, sv);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// The counts mix small, odd and large sizes, and the coefficients include huge, infinite and NaN
// values; both paths must agree on all of them.
INSTANTIATE_TEST_SUITE_P(
    Coefficients, ChromaKernels,
    ::testing::Values(ChromaCase{65536 + 7, 1.0f, 0.0f},  // the nudge alone
                      ChromaCase{1001, 0.8660254f, 0.5f}, ChromaCase{13, -0.7f, 0.9f},
                      ChromaCase{4099, 2.5f, -1.25f}, ChromaCase{7, 0.0f, 0.0f},
                      ChromaCase{333, 3e38f, -3e38f}, ChromaCase{64, kInf, 0.0f},
                      ChromaCase{65, std::nanf(""), 0.5f}));

TEST(LumaTable, UnrolledLoopMapsEverySample) {
    int32_t map[256];
    // Every entry with i divisible by 3 gets 256 added, e.g. i = 0 gives 11 + 256 = 267, so the
    // output must keep only the low byte, 11.
    for (int i = 0; i < 256; ++i) map[i] = (i * 37 + 11) % 256 + (i % 3 ? 0 : 256);  // low 8 bits used
    // Counts 0 and 1 cover empty and single inputs, and 7, 8 and 4097 cover lengths around the
    // unrolled part.
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{4097}}) {
        const Plane in = random_plane(static_cast<int>(count), 1, 3);
        Plane out(count), same = in;
        enhance::vp::map_luma(in.data(), out.data(), count, map);
        enhance::vp::map_luma(same.data(), same.data(), count, map);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(out[i], static_cast<uint8_t>(map[in[i]])) << i;
            ASSERT_EQ(same[i], out[i]) << i;
        }
    }
}
#endif

}  // namespace
