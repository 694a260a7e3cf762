// Steady-state cost of the low-light enhancer per frame (from the third frame
// of a clip on), and of its kernels against their scalar references.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "enhance/delight.h"
#include "enhance/lowlight/chroma_gain.h"
#include "enhance/lowlight/delight_context.h"
#include "enhance/lowlight/temporal_filter.h"

namespace {

// A dim scene with smooth shapes and sensor-like noise, panning 2 pixels per
// frame, so the temporal filter finds a shift and blends most blocks.
std::vector<std::vector<uint8_t>> make_clip(int w, int h, int frames) {
    // A fixed seed makes every run build the same clip.
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    std::vector<std::vector<uint8_t>> clip;
    // Each frame holds w*h luma bytes followed by chroma of half as many again, so 3840x1920 gives
    // 11,059,200 bytes.
    const size_t luma = static_cast<size_t>(w) * h;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint8_t> frame(luma * 3 / 2);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Shifting x by 2 per frame makes the pan.
                const float sx = static_cast<float>(x + 2 * f);
                // The two waves add up to at most ±35 around 45, so before noise the luma stays
                // between 10 and 80, a dim image.
                const float v = 45.0f + 25.0f * std::sin(sx * 0.013f) * std::cos(y * 0.021f) +
                                10.0f * std::sin((sx + y) * 0.11f) + noise(rng);
                frame[static_cast<size_t>(y) * w + x] =
                    static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
        // Chroma runs through 125 to 131 by index modulo 7 (i % 7 minus 3, added to 128).
        for (size_t i = luma; i < frame.size(); ++i) {
            frame[i] = static_cast<uint8_t>(128 + static_cast<int>(i % 7) - 3);
        }
        clip.push_back(std::move(frame));
    }
    return clip;
}

void BM_DelightProcess(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    // Six frames: 0 and 1 only prime the context, and 2 to 5 are timed in turn.
    const auto clip = make_clip(w, h, 6);
    const delight_params params{0, w, h, {8, 0, 0}};
    delight_context* ctx = delight_create(&params);
    std::vector<uint8_t> frame(clip[0].size());
    // Frames 1 and 2 set up the previous frame and the smoothed statistics.
    for (int i = 0; i < 2; ++i) {
        frame = clip[i];
        delight_process(ctx, frame.data(), 0);
    }
    size_t next = 2;
    for (auto _ : state) {
        // The copy into the work buffer is left out of the timing.
        state.PauseTiming();
        std::memcpy(frame.data(), clip[next].data(), frame.size());
        // next goes 2, 3, 4, 5, 2, … and never returns to the priming frames.
        next = next + 1 < clip.size() ? next + 1 : 2;
        state.ResumeTiming();
        delight_process(ctx, frame.data(), 0);
        // Makes the compiler treat the frame's writes as seen.
        benchmark::ClobberMemory();
    }
    // A rate counter divides iterations by elapsed time, which gives frames per second (wall time,
    // because of UseRealTime).
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
    delight_free(ctx);
}
BENCHMARK(BM_DelightProcess)->Args({3840, 1920})->Args({1920, 960})->Unit(benchmark::kMillisecond)->UseRealTime();

// The temporal filter alone, fast and scalar, on the same pair of frames.
template <bool kFast>
void BM_TemporalFilter(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const auto clip = make_clip(w, h, 2);
    const delight_params params{0, w, h, {8, 0, 0}};
    delight_context* ctx = delight_create(&params);
    std::vector<uint8_t> frame(clip[0].size());
    for (auto _ : state) {
        state.PauseTiming();
        // An untimed call with clip[0] as frame 1 gives the filter a previous frame. clip[1] is
        // then filtered as frame 2 in the timed part, and the setup repeats each iteration so
        // every timed call sees the same state.
        frame = clip[0];
        enhance::delight_temporal_filter(*ctx, frame.data(), 1, enhance::FrameSizeVariant::kLarge);
        frame = clip[1];
        state.ResumeTiming();
        if (kFast) {
            enhance::delight_temporal_filter(*ctx, frame.data(), 2, enhance::FrameSizeVariant::kLarge);
        } else {
            enhance::delight_temporal_filter_scalar(*ctx, frame.data(), 2, enhance::FrameSizeVariant::kLarge);
        }
    }
    delight_free(ctx);
}
BENCHMARK(BM_TemporalFilter<true>)->Args({3840, 1920})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemporalFilter<false>)->Args({3840, 1920})->Unit(benchmark::kMillisecond)->UseRealTime();

template <bool kFast>
void BM_ChromaGain(benchmark::State& state) {
    const int w = 3840, h = 1920;
    const auto clip = make_clip(w, h, 2);
    const delight_params params{0, w, h, {8, 0, 0}};
    delight_context* ctx = delight_create(&params);
    // out starts as a copy of the second frame and is not restored between iterations.
    std::vector<uint8_t> out = clip[1];
    for (auto _ : state) {
        if (kFast) {
            enhance::chroma_gain_apply(*ctx, clip[0].data(), out.data());
        } else {
            enhance::chroma_gain_apply_scalar(*ctx, clip[0].data(), out.data());
        }
        benchmark::ClobberMemory();
    }
    delight_free(ctx);
}
BENCHMARK(BM_ChromaGain<true>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChromaGain<false>)->Unit(benchmark::kMillisecond)->UseRealTime();

template <bool kFast>
void BM_LocalTone(benchmark::State& state) {
    const int w = 3840, h = 1920;
    const auto clip = make_clip(w, h, 1);
    enhance::ToneWorkspace ws;
    // The workspace is sized before enhance_local_tone fills it.
    ws.prepare(w, h);
    // out holds only the luma plane, w*h bytes.
    std::vector<uint8_t> out(clip[0].begin(), clip[0].begin() + static_cast<ptrdiff_t>(w) * h);
    int mode = 0;
    // One untimed full call fills the workspace's tables, small planes, upsample buffer and rows,
    // and the loop times only apply_tone_tables.
    enhance::enhance_local_tone(clip[0].data(), out.data(), &mode, w, w, h, 0.6f, 0.05f, 1, ws);
    // The bytes in one small plane; the third pointer is that far into box_means, so box_means
    // holds two planes back to back.
    const size_t plane = static_cast<size_t>(ws.small_width) * ws.small_height;
    const uint8_t* planes[3] = {ws.sixteenth.data(), ws.box_means.data(), ws.box_means.data() + plane};
    for (auto _ : state) {
        if (kFast) {
            enhance::apply_tone_tables(ws.upsample.data(), planes, ws.small_width, ws.small_height,
                                       clip[0].data(), out.data(), w, h, ws.tables, ws.rows.data());
        } else {
            enhance::apply_tone_tables_scalar(ws.upsample.data(), planes, ws.small_width,
                                              ws.small_height, clip[0].data(), out.data(), w, h,
                                              ws.tables, ws.rows.data());
        }
        benchmark::ClobberMemory();
    }
}
// No Args: the size is fixed at 3840x1920 inside the function.
BENCHMARK(BM_LocalTone<true>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalTone<false>)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
