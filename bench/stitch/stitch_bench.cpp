// Two-lens stitch timings: map building and one planar 3840 x 1920 frame on
// one thread (row-run applier and its per-pixel twin), rotations 0 and 270.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "calibration/stitch_apply.h"
#include "calibration/stitch_apply_ref.h"
#include "calibration/stitch_map.h"
#include "tests/stitch/stitch_records.h"

namespace {

constexpr int kWidth = 3840, kHeight = 1920;

StitchMaps maps_for(int rotation) {
    DualLensRecord rec = stitch_records::make_record();
    StitchGeometry g = stitch_geometry(kWidth, kHeight, kWidth, kHeight, rotation);
    StitchMaps m;
    if (stitch_maps_create(&rec, g, &m) != STITCH_OK) std::abort();
    return m;
}

// The frame to stitch: PANOVIEW_STITCH_FRAME (one raw I420 3840 x 1920 frame,
// as bench/stitch/v360_peer.sh writes it), else random bytes.
std::vector<uint8_t> source_frame() {
    const size_t size = size_t{kWidth} * kHeight * 3 / 2;
    if (const char* path = std::getenv("PANOVIEW_STITCH_FRAME")) {
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> frame(size);
        if (f.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(size))) {
            return frame;
        }
        std::fprintf(stderr, "cannot read a frame from %s; using random bytes\n", path);
    }
    return stitch_records::random_bytes(size, 7);
}

void BM_MapBuild(benchmark::State& state) {
    DualLensRecord rec = stitch_records::make_record();
    StitchGeometry g = stitch_geometry(kWidth, kHeight, kWidth, kHeight, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        StitchMaps m;
        if (stitch_maps_create(&rec, g, &m) != STITCH_OK) state.SkipWithError("refused");
        benchmark::DoNotOptimize(m.a.data());
    }
}
BENCHMARK(BM_MapBuild)->Arg(0)->Arg(270)->Unit(benchmark::kMillisecond)->Iterations(2);

template <bool Reference>
void BM_StitchPlanar(benchmark::State& state) {
    const int rotation = static_cast<int>(state.range(0));
    StitchMaps m = maps_for(rotation);
    auto src = source_frame();
    std::vector<uint8_t> dst(size_t{kWidth} * kHeight * 3 / 2);
    for (auto _ : state) {
        if (rotation == 0) {
            if (Reference) {
                remap_apply_planar_reference(src.data(), kWidth, kHeight, dst.data(), m.b.data(),
                                             m.a.data(), m.size.columns, m.size.rows);
            } else {
                remap_apply_planar(src.data(), kWidth, kHeight, dst.data(), m.b.data(),
                                   m.a.data(), m.size.columns, m.size.rows);
            }
        } else {
            if (Reference) {
                remap_apply_planar_rotated_reference(src.data(), kWidth, kHeight, dst.data(),
                                                     m.a.data(), m.b.data(), kWidth, m.size.rows);
            } else {
                remap_apply_planar_rotated(src.data(), kWidth, kHeight, dst.data(), m.a.data(),
                                           m.b.data(), kWidth, m.size.rows);
            }
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StitchPlanar<false>)->Name("StitchPlanar")->Arg(0)->Arg(270)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StitchPlanar<true>)->Name("StitchPlanarScalarTwin")->Arg(0)->Arg(270)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
