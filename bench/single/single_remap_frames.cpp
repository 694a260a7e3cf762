// Remaps raw I420 fisheye frames from a file into 2:1 equirectangular frames
// with the one-lens table, as the conversion engine does per frame, and
// prints the time spent: table build, remapping alone, and the whole run.
// Usage: single_remap_frames IN.yuv OUT.yuv W H OUT_W [orientation]
#include "calibration/single_remap.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s IN.yuv OUT.yuv W H OUT_W [orientation]\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), out_w = std::atoi(argv[5]);
    const int out_h = out_w / 2;
    const int orientation = argc > 6 ? std::atoi(argv[6]) : 0;
    if (w <= 0 || h <= 0 || out_w <= 0 || w > kSingleRemapMaxSide || h > kSingleRemapMaxSide ||
        out_w > kSingleRemapMaxSide) {
        std::fprintf(stderr, "bad size\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    FILE* out = std::fopen(argv[2], "wb");
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "cannot open the files\n");
        return 1;
    }
    // The circle of a 1080-row lens picture (centre 960 x 540, radius 690),
    // scaled to the frame's height and centred.
    const float s = h / 1080.0f;
    std::vector<SingleRemapEntry> table(static_cast<size_t>(out_w) * out_h);
    auto t0 = std::chrono::steady_clock::now();
    const int built = single_remap_build(w, h, w / 2, h / 2, table.data(), out_w, 190.0f, 690.0f * s, out_h, orientation);
    const double build_ms = ms_since(t0);
    if (built != SINGLE_REMAP_OK) {
        std::fprintf(stderr, "table refused: %d\n", built);
        return 1;
    }
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * 3 / 2);
    std::vector<uint8_t> dst(static_cast<size_t>(out_w) * out_h * 3 / 2);
    double remap_ms = 0;
    int frames = 0;
    while (std::fread(src.data(), 1, src.size(), in) == src.size()) {
        t0 = std::chrono::steady_clock::now();
        single_remap_apply(src.data(), w, h, dst.data(), out_w, out_h, table.data());
        remap_ms += ms_since(t0);
        if (std::fwrite(dst.data(), 1, dst.size(), out) != dst.size()) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        ++frames;
    }
    std::fclose(in);
    if (std::fclose(out) != 0) return 1;
    std::printf("frames=%d build_ms=%.1f remap_ms_per_frame=%.3f total_ms=%.1f\n", frames, build_ms,
                frames > 0 ? remap_ms / frames : 0.0, ms_since(start));
    return 0;
}
