// Cost of the multi-frame denoiser per target frame (six frames of a noisy pan,
// and one frame alone: the spatial stage), of its stages, and of the block SAD
// against its scalar reference. bench/denoise/compare_quality.sh times the
// whole tool beside ffmpeg's and OpenCV's denoisers on the same clip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "enhance/denoise.h"
#include "enhance/denoise/engine/denoise_context.h"
#include "enhance/denoise/spatial/spatial_denoise.h"
#include "enhance/denoise/temporal/block_helpers.h"

namespace {

// A smooth scene with edges, panning 4 columns and 2 rows per frame.
float scene(int x, int y, int frame) {
    const int sx = x + 4 * frame, sy = y + 2 * frame;
    const float edge = (sx / 97 + sy / 61) % 3 == 0 ? 40.0f : 0.0f;
    return 110.0f + edge + 50.0f * std::sin(static_cast<float>(sx) * 0.011f) *
                               std::cos(static_cast<float>(sy) * 0.017f);
}

// The pan with Gaussian noise of deviation 8 on every plane (grey chroma).
std::vector<std::vector<uint8_t>> make_pan(int w, int h, int frames) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 8.0f);
    auto noisy = [&](float v) { return static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0f, 255.0f)); };
    const size_t luma = static_cast<size_t>(w) * h;
    std::vector<std::vector<uint8_t>> clip(frames, std::vector<uint8_t>(luma * 3 / 2));
    for (int f = 0; f < frames; ++f) {
        for (size_t i = 0; i < clip[f].size(); ++i) {
            const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
            clip[f][i] = noisy(i < luma ? scene(x, y, f) : 128.0f);
        }
    }
    return clip;
}

void BM_DenoiseFrames(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int n = static_cast<int>(state.range(2));
    auto clip = make_pan(w, h, n);
    std::vector<uint8_t*> frames;
    for (auto& f : clip) frames.push_back(f.data());
    const denoise_params p{0, w, h, {0, 0, 0}};
    denoise_context* ctx = denoise_create(&p);
    std::vector<uint8_t> out(clip[0].size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(denoise_frames(ctx, frames.data(), n, n / 2, out.data()));
    }
    state.SetItemsProcessed(state.iterations());
    denoise_free(ctx);
}
BENCHMARK(BM_DenoiseFrames)
    ->Args({1920, 1080, 6})
    ->Args({1920, 1080, 3})
    ->Args({1920, 1080, 1})
    ->Args({3840, 1920, 6})
    ->Unit(benchmark::kMillisecond);

void BM_SpatialStage(benchmark::State& state) {
    const int w = 1920, h = 1080;
    auto clip = make_pan(w, h, 1);
    const denoise_params p{0, w, h, {0, 0, 0}};
    denoise_context* ctx = denoise_create(&p);
    std::fill(ctx->support.begin(), ctx->support.end(), 0);
    std::vector<uint8_t> frame = clip[0];
    for (auto _ : state) {
        std::copy(clip[0].begin(), clip[0].end(), frame.begin());
        enhance::spatial_denoise(ctx, frame.data());
    }
    denoise_free(ctx);
}
BENCHMARK(BM_SpatialStage)->Unit(benchmark::kMillisecond);

template <uint32_t (*Sad)(const uint8_t*, const uint8_t*, int, int)>
void BM_BlockSad(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(1);
    std::vector<uint8_t> a(1920 * 32), b(a.size());
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    for (auto _ : state) benchmark::DoNotOptimize(Sad(a.data(), b.data() + 3, 1920, n));
}
BENCHMARK(BM_BlockSad<enhance::block_sad>)->Arg(16)->Arg(8);
BENCHMARK(BM_BlockSad<enhance::block_sad_scalar>)->Arg(16)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
