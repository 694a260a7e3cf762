// The photo converter on one camera photo (PANOVIEW_PHOTO, with
// PANOVIEW_CALIB_KEY set; bench/photo/photo_vs_ffmpeg.sh makes a 5760 x 2880
// two-lens one): the whole conversion, then its stages (decode into 4:2:0,
// building the stitcher on one thread and on the usable cores, stitching,
// encoding).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calibration/stitcher.h"
#include "photo/converter/photo_decode.h"
#include "photo/converter/photo_output.h"
#include "photo/panorama_photo.h"

namespace {

// An unset variable gives an empty string rather than null.
const char* photo_path() {
    const char* path = std::getenv("PANOVIEW_PHOTO");
    return path ? path : "";
}

// Written under TMPDIR, or /tmp when it is unset, and removed after each benchmark.
std::string output_path() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/bench-photo-out.jpg";
}

// Counts the processors this process may run on, which can be fewer than the machine has; gives 1
// if the affinity cannot be read.
int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

void BM_Convert(benchmark::State& state) {
    const std::string out = output_path();
    for (auto _ : state) {
        // Each iteration converts the whole file; a nonzero return is reported together with its
        // code.
        const int rc = convert_panorama_photo(photo_path(), out.c_str(), 0, 0, 2, nullptr, 0, 0, 0);
        if (rc != 0) state.SkipWithError(("conversion failed: " + std::to_string(rc)).c_str());
    }
    std::remove(out.c_str());
}
BENCHMARK(BM_Convert)->Name("ConvertPhoto")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_Decode(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh decoder and picture each iteration, so opening the file and allocating the
        // picture are timed too.
        PhotoDecoder decoder;
        Picture420 picture;
        if (decoder.open(photo_path()) != 0 || decoder.decode(&picture) != 0) state.SkipWithError("decode");
        benchmark::DoNotOptimize(picture.data());
    }
}
BENCHMARK(BM_Decode)->Name("DecodeTo420")->Unit(benchmark::kMillisecond);

// The photo's lens record and size, read once.
struct Photo {
    PhotoLensRecords records;
    int width = 0, height = 0;
    Picture420 picture;
    bool ok = false;
    Photo() {
        PhotoDecoder decoder;
        // ok is set only for a photo that has dual-lens records and decodes; && stops at the first
        // failure, and width and height are read either way.
        ok = read_photo_calibration_records(photo_path(), &records) == PHOTO_KIND_DUAL &&
             decoder.open(photo_path()) == 0 && decoder.decode(&picture) == 0;
        width = picture.width();
        height = picture.height();
    }
};

const Photo& photo() {
    // Read and decoded only once, and shared by the stitcher, stitch and encode benchmarks.
    static const Photo p;
    return p;
}

void BM_StitcherCreate(benchmark::State& state) {
    const Photo& p = photo();
    if (!p.ok) state.SkipWithError("not a two-lens photo");
    // An argument of 0 means all usable cores; any other value is the thread count itself.
    const int threads = state.range(0) == 0 ? usable_cores() : static_cast<int>(state.range(0));
    for (auto _ : state) {
        StitcherContext* s = stitcher_create_threaded(&p.records.dual, p.width, p.height, p.width, p.height, 0, 0,
                                                      0, 0, 1, 0, nullptr, 0, threads);
        if (!s) state.SkipWithError("no stitcher");
        stitcher_free(s);
    }
    state.SetLabel(std::to_string(threads) + " threads");
}
BENCHMARK(BM_StitcherCreate)->Name("StitcherCreate")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Stitch(benchmark::State& state) {
    const Photo& p = photo();
    if (!p.ok) state.SkipWithError("not a two-lens photo");
    // The stitcher is created outside the timed loop with all usable cores, so only
    // stitcher_process is measured.
    StitcherContext* s = stitcher_create_threaded(&p.records.dual, p.width, p.height, p.width, p.height, 0, 0, 0,
                                                  0, 1, 0, nullptr, 0, usable_cores());
    Picture420 out;
    out.allocate(p.width, p.height);
    for (auto _ : state) stitcher_process(s, p.picture.data(), out.y());
    stitcher_free(s);
}
BENCHMARK(BM_Stitch)->Name("Stitch")->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
    const Photo& p = photo();
    if (!p.ok) state.SkipWithError("not a two-lens photo");
    const std::string out = output_path();
    for (auto _ : state)
        if (write_panorama_jpeg(out.c_str(), p.picture, p.height, 100) != 0) state.SkipWithError("encode");
    std::remove(out.c_str());
}
BENCHMARK(BM_Encode)->Name("EncodeQuality100")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
