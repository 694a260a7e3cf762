// Per-frame cost of the video processor's stages at 1920 x 960, and of its
// optimised kernels beside their scalar twins.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "enhance/common/cpu_features.h"
#include "enhance/guided_bilateral.h"
#include "enhance/video_processor.h"
#include "enhance/vp/bilateral_kernel.h"
#include "enhance/vp/color_kernels.h"

namespace {

// Frame size shared by every benchmark. Frames are stored as a luma plane of kW * kH bytes
// followed by two quarter-size chroma planes.
constexpr int kW = 1920, kH = 960;

// A noisy scene with smooth shapes and saturated colours.
std::vector<uint8_t> make_frame() {
    // A fixed seed makes every run filter the same pixels, so timings compare across runs and
    // kernels.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 8.0f);
    // 3/2 bytes per pixel: 1920 * 960 = 1843200 luma bytes, plus 921600 chroma bytes.
    std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 3 / 2);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(
                std::clamp(120 + 70 * std::sin(x * 0.01f) * std::cos(y * 0.013f) + noise(rng), 0.0f, 255.0f));
    // Each chroma byte is drawn uniformly from 64 to 191.
    for (size_t i = static_cast<size_t>(kW) * kH; i < f.size(); ++i) f[i] = static_cast<uint8_t>(64 + rng() % 128);
    return f;
}

const std::vector<uint8_t>& frame() {
    // Built on the first call and kept for the process, so frame generation never falls inside a
    // timed loop.
    static const std::vector<uint8_t> f = make_frame();
    return f;
}

void set_rate(benchmark::State& state) {
    // kIsRate divides the iteration count by the elapsed time, so the counter reads as frames per
    // second.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

enum class BilateralKernel { kScalar, kAvx2 };

template <BilateralKernel kKernel>
void BM_Bilateral(benchmark::State& state) {
    // The AVX2 variant is reported as skipped on CPUs without AVX2 rather than run.
    if (kKernel == BilateralKernel::kAvx2 && !enhance::cpu_has_avx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const int radius = static_cast<int>(state.range(0));
    // The third argument is 1.5 times the radius, truncated: radius 2 gives 3 and radius 4 gives
    // 6.
    bilateral_filter* f = bilateral_filter_create(kW, kH, static_cast<int>(1.5f * radius), radius, 20.0f);
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH);
    // Padding happens once outside the loop, so only the kernel is timed. Both kernels read the
    // padded copy held in f.
    bilateral_pad_plane(frame().data(), f->padded, kW, kH, f->window_radius);
    for (auto _ : state) {
        switch (kKernel) {
            case BilateralKernel::kScalar: enhance::vp::bilateral_run_scalar(*f, out.data()); break;
            case BilateralKernel::kAvx2: enhance::vp::bilateral_run_avx2(*f, out.data()); break;
        }
        // Makes the stores to out count as observable, so the optimiser cannot drop the kernel's
        // work.
        benchmark::ClobberMemory();
    }
    set_rate(state);
    bilateral_filter_free(&f);
}
// Each Arg value arrives as state.range(0). UseRealTime measures wall-clock time, and the scalar
// and AVX2 registrations run the same radii so their rows line up.
BENCHMARK(BM_Bilateral<BilateralKernel::kScalar>)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bilateral<BilateralKernel::kAvx2>)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Guided(benchmark::State& state) {
    guided_filter* f = guided_filter_create(kW, kH, static_cast<int>(state.range(0)), 100.0f);
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH);
    for (auto _ : state) {
        guided_filter_apply(frame().data(), out.data(), f);
        benchmark::ClobberMemory();
    }
    set_rate(state);
    guided_filter_free(&f);
}
// The argument is passed to guided_filter_create as its third parameter.
BENCHMARK(BM_Guided)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

template <bool kFast>
void BM_Chroma(benchmark::State& state) {
    // n = 1843200 luma bytes, and q = 460800 bytes per chroma plane.
    const size_t n = static_cast<size_t>(kW) * kH, q = n / 4;
    std::vector<uint8_t> out(n / 2);
    // u points at the first chroma plane and u + q at the second. The results go to the matching
    // halves of out.
    const uint8_t* u = frame().data() + n;
    const enhance::vp::ChromaCoefficients k{0.98f, 0.31f};
    for (auto _ : state) {
        if (kFast) {
            enhance::vp::transform_chroma(u, u + q, out.data(), out.data() + q, q, k);
        } else {
            enhance::vp::transform_chroma_scalar(u, u + q, out.data(), out.data() + q, q, k);
        }
        benchmark::ClobberMemory();
    }
    set_rate(state);
}
// The scalar and optimised chroma transforms run with the same inputs and coefficients for
// comparison.
BENCHMARK(BM_Chroma<false>)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Chroma<true>)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MapLuma(benchmark::State& state) {
    const size_t n = static_cast<size_t>(kW) * kH;
    std::vector<uint8_t> out(n);
    int32_t map[256];
    // An inverting lookup table: 0 maps to 255 and 255 maps to 0.
    for (int i = 0; i < 256; ++i) map[i] = 255 - i;
    for (auto _ : state) {
        enhance::vp::map_luma(frame().data(), out.data(), n, map);
        benchmark::ClobberMemory();
    }
    set_rate(state);
}
BENCHMARK(BM_MapLuma)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Stretch(benchmark::State& state) {
    vp_enhance_options* o = vp_enhance_options_create(nullptr, 0, 0, 1, 1, 16, 235, 0.01f);
    for (auto _ : state) {
        vp_dynamic_histogram(frame().data(), o, kW, kH);
        benchmark::ClobberMemory();
    }
    set_rate(state);
    vp_enhance_options_free(&o);
}
BENCHMARK(BM_Stretch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
