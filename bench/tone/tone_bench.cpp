// Steady-state cost of the pyramid detail boost and the tone mappers on one
// luma plane (workspaces kept between iterations, as a run over a clip keeps
// them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "enhance/lowlight/tone_tables.h"
#include "enhance/plane_utils.h"
#include "enhance/pyramid_boost.h"
#include "enhance/tone_curves.h"
#include "enhance/tone_mapping.h"

namespace {

// A dim plane with smooth shapes, texture and sensor-like noise.
std::vector<uint8_t> make_plane(int w, int h) {
    // The fixed seed makes every benchmark start from the same plane; the noise has a standard
    // deviation of 4 levels.
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The base of 45, the slow wave of up to 25 and the diagonal texture of up to 10 keep
            // values between 10 and 80 before noise, a dim plane with a mean near 45.
            const float v = 45.0f + 25.0f * std::sin(x * 0.013f) * std::cos(y * 0.021f) +
                            10.0f * std::sin((x + y) * 0.11f) + noise(rng);
            // Clamping before the cast keeps noise tails inside 0..255, because converting an
            // out-of-range float to uint8_t is undefined.
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
    return p;
}

// Runs one frame's work per iteration and reports frames per second.
template <typename Frame>
void per_frame(benchmark::State& state, Frame frame) {
    // Each iteration is exactly one frame, so the iteration count is the frame count.
    for (auto _ : state) {
        frame();
        // ClobberMemory forces the frame's writes to memory, so work whose output is never read
        // still counts.
        benchmark::ClobberMemory();
    }
    // A rate counter divides the iteration count by the elapsed time, which gives frames per
    // second.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PyramidDetailBoost(benchmark::State& state) {
    // The width and height come from the Args pairs, 3840 x 1920 and 1920 x 960.
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto src = make_plane(w, h);
    // Destination rows use pyramid_destination_stride(w) rather than w, so the buffer is stride
    // times height.
    std::vector<uint8_t> out(static_cast<size_t>(enhance::pyramid_destination_stride(w)) * h);
    // The booster is made once, outside per_frame, so its storage carries over between frames as
    // it does over a clip.
    enhance::PyramidBooster booster;
    per_frame(state, [&] { booster.run(src.data(), out.data(), w, h, w, 1.0f, 1.0f); });
}
BENCHMARK(BM_PyramidDetailBoost)->Args({3840, 1920})->Args({1920, 960})->Unit(benchmark::kMillisecond)->UseRealTime();

// Build and collapse of five levels alone (the part OpenCV's pyrDown/pyrUp
// also do), allocating as the entry points do.
void BM_PyramidBuildCollapse(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto src = make_plane(w, h);
    std::vector<uint8_t> out(static_cast<size_t>(enhance::pyramid_destination_stride(w)) * h);
    per_frame(state, [&] {
        // Unlike the booster, the five-level pyramid is allocated, collapsed and freed every
        // iteration, so the allocation cost is part of the timing.
        enhance::laplacian_pyramid* p = enhance::laplacian_pyramid_build(src.data(), w, h, w, 5);
        enhance::laplacian_pyramid_collapse(p, out.data());
        enhance::laplacian_pyramid_free(&p);
    });
}
BENCHMARK(BM_PyramidBuildCollapse)->Args({3840, 1920})->Args({1920, 960})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalToneSmall16(benchmark::State& state) {
    const int w = 1920, h = 960;
    const auto src = make_plane(w, h);
    std::vector<uint8_t> out(src.size());
    // The workspace outlives the loop, so only the first frame pays for its setup.
    enhance::ToneVariantWorkspace ws;
    const float weights[3] = {0.4f, 0.3f, 0.3f};
    per_frame(state, [&] {
        // mode goes in by pointer and is reset on each frame, so every iteration starts from the
        // same state.
        int mode = 0;
        enhance::enhance_local_tone_small16(src.data(), out.data(), &mode, weights, w, w, 0.6f, 0.05f, h, ws);
    });
}
BENCHMARK(BM_LocalToneSmall16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloatToneMap(benchmark::State& state) {
    const int w = 1920, h = 960;
    const auto src = make_plane(w, h);
    // The boxes buffer is three times the plane size.
    std::vector<uint8_t> out(src.size()), boxes(3 * src.size());
    enhance::FloatToneWorkspace ws;
    per_frame(state, [&] {
        int mode = 0;
        enhance::float_tone_map(src.data(), out.data(), boxes.data(), &mode, 0.4f, 0.3f, 0.3f, 2, 4, 8, w, w, h, ws);
    });
}
BENCHMARK(BM_FloatToneMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SimpleRetinex(benchmark::State& state) {
    const int w = 1920, h = 960;
    const auto src = make_plane(w, h);
    std::vector<uint8_t> out(src.size());
    enhance::RetinexWorkspace ws;
    per_frame(state, [&] { enhance::simple_retinex(src.data(), out.data(), 15, w, w, h, ws); });
}
BENCHMARK(BM_SimpleRetinex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToneCurveApplyGain(benchmark::State& state) {
    const int w = 1920, h = 960;
    const auto src = make_plane(w, h);
    std::vector<uint8_t> base(src.size()), out(src.size());
    int mean = 0;
    // The box-mean base plane and the contrast curve are built once, before timing, so only
    // applying the curve is measured.
    enhance::box_mean_plane(src.data(), base.data(), &mean, w, w, h, 9);
    uint8_t curve[256];
    enhance::contrast_curve_build(curve, 40.0f);
    per_frame(state, [&] {
        // level is passed by pointer and reset to 40 on each frame, so every iteration starts
        // alike.
        int64_t level = 40;
        enhance::tone_curve_apply_gain(src.data(), out.data(), base.data(), &level, curve, w, h, w);
    });
}
BENCHMARK(BM_ToneCurveApplyGain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
