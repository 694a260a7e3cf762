// Two-lens stitch timings: creating a stitcher (lens maps and the
// output-order plan; on one thread and on eight), building one lens map with
// each row kernel and with the double-precision reference builder, and
// stitching one planar
// 3840 x 1920 frame at rotations 0 and 270 with the stitcher, with the map appliers (vector
// kernels, then plain scalar loops) and with the per-pixel twin.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "calibration/stitch/rows/map_row_kernel.h"
#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitch/stitch_apply_ref.h"
#include "calibration/stitch/stitch_apply_simd.h"
#include "calibration/stitch_map.h"
#include "calibration/stitcher.h"
#include "tests/support/stitch_records.h"

namespace {

constexpr int kWidth = 3840, kHeight = 1920;
constexpr size_t kFrame = size_t{kWidth} * kHeight * 3 / 2;

// The frame to stitch: PANOVIEW_STITCH_FRAME (one raw I420 3840 x 1920 frame,
// as bench/stitch/v360_peer.sh writes it), else random bytes.
std::vector<uint8_t> source_frame() {
    if (const char* path = std::getenv("PANOVIEW_STITCH_FRAME")) {
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> frame(kFrame);
        if (f.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(kFrame))) {
            return frame;
        }
        std::fprintf(stderr, "cannot read a frame from %s; using random bytes\n", path);
    }
    return stitch_records::random_bytes(kFrame, 7);
}

StitcherContext* make_stitcher(int rotation, int threads = 1) {
    DualLensRecord rec = stitch_records::make_record();
    return stitcher_create_threaded(&rec, kWidth, kHeight, kWidth, kHeight, 0, 0.0f, 0.0f,
                                    rotation, 1, 0, nullptr, 0, threads);
}

// The least time of the repetitions: on a shared machine the quietest run
// is the one that measures the code.
double least(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// Creation on one thread (arguments: rotation) and on several (rotation,
// threads), as the encoder adapter creates it.
void BM_MapBuild(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(1));
    for (auto _ : state) {
        StitcherContext* ctx = make_stitcher(static_cast<int>(state.range(0)), threads);
        if (ctx == nullptr) state.SkipWithError("refused");
        stitcher_free(ctx);
    }
}
BENCHMARK(BM_MapBuild)->Name("StitcherCreate")->Args({0, 1})->Args({270, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime()->ComputeStatistics("min", least);
BENCHMARK(BM_MapBuild)->Name("StitcherCreateThreaded")->Args({0, 8})->Args({270, 8})
    ->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// Both lens maps of a 3840 x 1920 stitch on one thread (argument: rotation)
// with each row kernel (the processor's widest, the scalar twin) and with the
// double-precision reference builder.
enum class Builder { Widest, Scalar, Reference };

template <Builder B>
void BM_LensMaps(benchmark::State& state) {
    DualLensRecord rec = stitch_records::make_record();
    StitchGeometry g = stitch_geometry(kWidth, kHeight, kWidth, kHeight, static_cast<int>(state.range(0)));
    g.reference = B == Builder::Reference;
    lens_row_kernel_force(B == Builder::Scalar ? RowKernel::scalar : RowKernel::best);
    for (auto _ : state) {
        StitchMaps m;
        if (stitch_maps_create(&rec, g, &m) != STITCH_OK) state.SkipWithError("refused");
        benchmark::DoNotOptimize(m.a.data());
    }
    lens_row_kernel_force(RowKernel::best);
}
BENCHMARK(BM_LensMaps<Builder::Widest>)->Name("LensMapsWidestKernel")->Arg(0)->Arg(270)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LensMaps<Builder::Scalar>)->Name("LensMapsScalarTwin")->Arg(0)->Arg(270)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LensMaps<Builder::Reference>)->Name("LensMapsDoubleReference")->Arg(0)->Arg(270)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Stitcher(benchmark::State& state) {
    StitcherContext* ctx = make_stitcher(static_cast<int>(state.range(0)));
    auto src = source_frame();
    std::vector<uint8_t> dst(kFrame);
    for (auto _ : state) {
        stitcher_process(ctx, src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    stitcher_free(ctx);
}
BENCHMARK(BM_Stitcher)->Name("StitchPlanar")->Arg(0)->Arg(270)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", least);

enum class Kernel { Vector, Scalar, Twin };

template <Kernel K>
void BM_MapAppliers(benchmark::State& state) {
    const int rotation = static_cast<int>(state.range(0));
    DualLensRecord rec = stitch_records::make_record();
    StitchMaps m;
    if (stitch_maps_create(&rec, stitch_geometry(kWidth, kHeight, kWidth, kHeight, rotation), &m) !=
        STITCH_OK) {
        state.SkipWithError("refused");
        return;
    }
    auto src = source_frame();
    std::vector<uint8_t> dst(kFrame);
    stitch_simd::force_scalar(K == Kernel::Scalar);
    const int C = m.size.columns, R = m.size.rows;
    for (auto _ : state) {
        if (rotation == 0 && K == Kernel::Twin) {
            remap_apply_planar_reference(src.data(), kWidth, kHeight, dst.data(), m.b.data(), m.a.data(), C, R);
        } else if (rotation == 0) {
            remap_apply_planar(src.data(), kWidth, kHeight, dst.data(), m.b.data(), m.a.data(), C, R);
        } else if (K == Kernel::Twin) {
            remap_apply_planar_rotated_reference(src.data(), kWidth, kHeight, dst.data(), m.a.data(), m.b.data(), kWidth, R);
        } else {
            remap_apply_planar_rotated(src.data(), kWidth, kHeight, dst.data(), m.a.data(), m.b.data(), kWidth, R);
        }
        benchmark::DoNotOptimize(dst.data());
    }
    stitch_simd::force_scalar(false);
}
BENCHMARK(BM_MapAppliers<Kernel::Vector>)->Name("MapApplierVector")->Arg(0)->Arg(270)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAppliers<Kernel::Scalar>)->Name("MapApplierScalar")->Arg(0)->Arg(270)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAppliers<Kernel::Twin>)->Name("MapApplierTwin")->Arg(0)->Arg(270)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
