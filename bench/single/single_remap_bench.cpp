// One-lens remap speed: 1920 x 1080 fisheye frames to 1920 x 960
// equirectangular, the table build and the per-frame application (fast
// kernel and its scalar twin). bench/single/remap_vs_ffmpeg.sh times the
// peer on the same frames.
#include "calibration/single_remap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The source is a 1920 x 1080 frame and the destination a 2:1 frame of 1920 x 960.
constexpr int kSrcW = 1920, kSrcH = 1080, kDstW = 1920, kDstH = 960;
// The lens centre is the middle of the source frame, half its width and half its height.
constexpr int kCx = 960, kCy = 540;
constexpr float kRadius = 690.0f;

std::vector<uint8_t> source_frame() {
    // I420 size is a full luma plane plus two quarter-size chroma planes, so 1920 * 1080 * 3 / 2 =
    // 3,110,400 bytes.
    std::vector<uint8_t> frame(static_cast<size_t>(kSrcW) * kSrcH * 3 / 2);
    // The fixed seed gives every run and every kernel the same bytes, and the cast keeps only the
    // low byte of each draw.
    std::mt19937 rng(1);
    for (auto& b : frame) b = static_cast<uint8_t>(rng());
    return frame;
}

void BM_Build(benchmark::State& state) {
    // The argument is the orientation, 0 or 90 from the Arg list below.
    const int orientation = static_cast<int>(state.range(0));
    // The table holds one entry per destination pixel, 1920 * 960 = 1,843,200 entries, allocated
    // once outside the timed loop.
    std::vector<SingleRemapEntry> table(static_cast<size_t>(kDstW) * kDstH);
    for (auto _ : state) {
        single_remap_build(kSrcW, kSrcH, kCx, kCy, table.data(), kDstW, 190.0f, kRadius, kDstH, orientation);
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_Build)->Arg(0)->Arg(90)->Unit(benchmark::kMillisecond);

// Taking the kernel as a template parameter lets the fast kernel and its scalar twin run the
// identical body, table and frame.
template <int (*Apply)(const uint8_t*, int, int, uint8_t*, int, int, const SingleRemapEntry*)>
void BM_Apply(benchmark::State& state) {
    const int orientation = static_cast<int>(state.range(0));
    std::vector<SingleRemapEntry> table(static_cast<size_t>(kDstW) * kDstH);
    // The table is built before the loop, so only the per-frame application is timed.
    single_remap_build(kSrcW, kSrcH, kCx, kCy, table.data(), kDstW, 190.0f, kRadius, kDstH, orientation);
    const auto src = source_frame();
    std::vector<uint8_t> dst(static_cast<size_t>(kDstW) * kDstH * 3 / 2);
    for (auto _ : state) {
        Apply(src.data(), kSrcW, kSrcH, dst.data(), kDstW, kDstH, table.data());
        benchmark::DoNotOptimize(dst.data());
        // ClobberMemory makes the stores into dst count, so the kernel's writes cannot be dropped
        // as unused.
        benchmark::ClobberMemory();
    }
    // One item is one frame, so the report's items per second reads as frames per second.
    state.SetItemsProcessed(state.iterations());   // frames
}
BENCHMARK_TEMPLATE(BM_Apply, single_remap_apply)->Arg(0)->Arg(90)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Apply, single_remap_apply_scalar)->Arg(0)->Arg(90)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
