// Cost of the binomial doubling of a plane through each of its entry points:
// the 8-bit plane forms the denoiser resamples with and the 16-bit form the
// detail pyramid stores, adds and subtracts with.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "enhance/common/plane_resample2.h"
#include "enhance/common/upsample2.h"

namespace {

// Values are uniform in [low, high] with seed 5, so each run gets the same data.
template <typename Sample>
std::vector<Sample> random_plane(size_t count, int low, int high) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> value(low, high);
    std::vector<Sample> plane(count);
    for (Sample& s : plane) s = static_cast<Sample>(value(rng));
    return plane;
}

// The source is half the destination in each direction.
struct Sizes {
    // Halves round down: 1920x1080 gives 960x540, and a width of 1921 gives 960.
    int width, rows, half_width, half_rows;
    explicit Sizes(const benchmark::State& state)
        : width(static_cast<int>(state.range(0))),
          rows(static_cast<int>(state.range(1))),
          half_width(width >> 1),
          half_rows(rows >> 1) {}
    // Widened to size_t before multiplying, so the product is not formed in int.
    size_t pixels() const { return static_cast<size_t>(width) * rows; }
    size_t half_pixels() const { return static_cast<size_t>(half_width) * half_rows; }
};

void report_pixels(benchmark::State& state, const Sizes& s) {
    // Counts destination pixels: 1920x1080 adds 2.0736 Mpx per iteration, turned into a rate over
    // the measured time.
    state.counters["Mpx/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(s.pixels()) / 1e6,
        benchmark::Counter::kIsRate);
}

using PlaneEntry = void (*)(const uint8_t*, int, int, int, uint8_t*, int, int, int);

// Both 8-bit entry points share the PlaneEntry signature, so one body times either one.
template <PlaneEntry Entry>
void BM_PlaneUpsample2(benchmark::State& state) {
    const Sizes s(state);
    const auto source = random_plane<uint8_t>(s.half_pixels(), 0, 255);
    std::vector<uint8_t> destination(s.pixels());
    for (auto _ : state) {
        // Planes are tightly packed: each width is passed twice with the same value.
        Entry(source.data(), s.half_width, s.half_width, s.half_rows, destination.data(), s.width,
              s.width, s.rows);
        benchmark::ClobberMemory();
    }
    report_pixels(state, s);
}
BENCHMARK(BM_PlaneUpsample2<enhance::plane_upsample2>)
    ->Args({3840, 1920})
    ->Args({1920, 1080})
    ->Args({960, 540})
    ->Unit(benchmark::kMicrosecond);
// The inline entry point is measured at 1080p only.
BENCHMARK(BM_PlaneUpsample2<enhance::plane_upsample2_inline>)
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

void BM_Upsample2BinomialBytes(benchmark::State& state) {
    const Sizes s(state);
    const auto source = random_plane<uint8_t>(s.half_pixels(), 0, 255);
    std::vector<uint8_t> destination(s.pixels());
    // Three rows of int32 at the destination width: 1920 gives 5,760 values, 23,040 bytes.
    std::vector<int32_t> scratch(3 * static_cast<size_t>(s.width));
    for (auto _ : state) {
        enhance::upsample2_binomial(source.data(), s.half_width, s.half_width, s.half_rows,
                                    destination.data(), s.width, s.width, s.rows, scratch.data());
        benchmark::ClobberMemory();
    }
    report_pixels(state, s);
}
BENCHMARK(BM_Upsample2BinomialBytes)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// range(2): 0 stores, 1 adds, 2 subtracts.
void BM_Upsample2BinomialInt16(benchmark::State& state) {
    const Sizes s(state);
    // range(2) picks the mode: 0 stores, 1 adds, 2 subtracts.
    const auto combine = static_cast<enhance::Upsample2Combine>(state.range(2));
    // Signed samples in [-255, 255]; the destination also starts filled with random values.
    const auto source = random_plane<int16_t>(s.half_pixels(), -255, 255);
    auto destination = random_plane<int16_t>(s.pixels(), -255, 255);
    std::vector<int32_t> scratch(3 * static_cast<size_t>(s.width));
    for (auto _ : state) {
        enhance::upsample2_binomial(source.data(), s.half_width, s.half_width, s.half_rows,
                                    destination.data(), s.width, s.width, s.rows, scratch.data(),
                                    combine);
        benchmark::ClobberMemory();
    }
    report_pixels(state, s);
}
// Store and add run at 3840x1920, subtract at 1920x960.
BENCHMARK(BM_Upsample2BinomialInt16)
    ->Args({3840, 1920, 0})
    ->Args({3840, 1920, 1})
    ->Args({1920, 960, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
