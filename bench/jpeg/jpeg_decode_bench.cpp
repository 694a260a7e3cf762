// JPEG decoding speed at 5760 x 2880, 4:2:0: our decoder with its AVX2, SSE2
// and scalar transforms, at full size and reduced, and libturbojpeg's
// decode to planes in the same process (with whatever SIMD it picked at
// start: JSIMD_FORCENONE=1 in the environment turns it off).
//
// Pictures: the files named in PANOVIEW_JPEG_BENCH (colon-separated), else
// two made here by libturbojpeg from a shaded, striped, noisy picture at
// quality 90 and 100. Counters: megapixels per second.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "photo/jpeg/idct/idct_kernels.h"
#include "photo/jpeg_decoder.h"
#include "photo/jpeg_memory_stream.h"

namespace {

// One picture to decode: name is the label shown in the results, and jpeg holds the whole
// compressed file in memory.
struct Source {
    std::string name;
    std::vector<uint8_t> jpeg;
};

// Reads the whole file in 64 KiB chunks; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[1 << 16];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// Draws a 5760 x 2880 RGB picture from slow diagonal sine shading, a finer cosine ripple, tiles of
// 113 x 71 pixels where every third tile is shifted by +40, +15 and -10 for R, G and B, and -6..+6
// noise from a fixed seed, all clamped to 0..255; libturbojpeg then compresses it as 4:2:0.
std::vector<uint8_t> made_here(int quality) {
    const int w = 5760, h = 2880;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double v = 128 + 70 * std::sin(x / 97.0 + y / 61.0 + c) + 30 * std::cos(x / 9.0 - y / 13.0 + 2 * c);
                if (((x / 113) + (y / 71)) % 3 == 0) v += 40 - 25 * c;
                v += static_cast<int>(rng() % 13) - 6;
                rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means packed rows of w * 3 bytes; tjCompress2 allocates out, which tjFree
    // releases once the bytes are copied.
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, quality, 0);
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

const std::vector<Source>& sources() {
    // Built once on the first call, so registration and every benchmark index the same list.
    static const std::vector<Source> list = [] {
        std::vector<Source> s;
        if (const char* files = std::getenv("PANOVIEW_JPEG_BENCH")) {
            std::string all = files;
            size_t start = 0;
            // The string is split on ':'. Using <= lets the piece after the last colon be read:
            // when find returns npos, min clamps end to the size and start then passes it. Empty
            // pieces are skipped, and a path with no '/' keeps its whole name because npos + 1
            // wraps to 0. For example, "a.jpg:/x/b.jpg" gives the labels "a.jpg" and "b.jpg".
            while (start <= all.size()) {
                const size_t end = std::min(all.find(':', start), all.size());
                const std::string path = all.substr(start, end - start);
                if (!path.empty()) s.push_back({path.substr(path.rfind('/') + 1), read_file(path)});
                start = end + 1;
            }
        } else {
            s.push_back({"made_q90", made_here(90)});
            s.push_back({"made_q100", made_here(100)});
        }
        return s;
    }();
    return list;
}

// Caller-owned planes that the decoder writes into; pixels is the full-size area used for the
// rate, and 0 means the planes are not sized yet.
struct Output {
    std::vector<uint8_t> plane[3];
    JpegPlanes planes{};
    JpegStrides strides{};
    int64_t pixels = 0;
};

// Planes for the whole picture at the decoder's scale.
Output planes_for(JpegContext* dec) {
    // Each plane is the component's subsampled size rounded up, then divided by the scale and
    // rounded up again; component 0 is never divided by the ratio. For example, at width 5760,
    // ratio 2 and scale 8, luma is (5760 + 7) / 8 = 720 wide and chroma is (5760 + 1) / 2 = 2880,
    // then 360 wide.
    Output out;
    int64_t size[2], scaled[2], ratio[2] = {1, 1}, components = 0, scale = 1;
    jpeg_dec_get_param(dec, JPEG_DEC_IMAGE_SIZE, size, sizeof size);
    jpeg_dec_get_param(dec, JPEG_DEC_SCALED_SIZE, scaled, sizeof scaled);
    jpeg_dec_get_param(dec, JPEG_DEC_SUBSAMPLING, ratio, sizeof ratio);
    jpeg_dec_get_param(dec, JPEG_DEC_COMPONENTS, &components, sizeof components);
    jpeg_dec_get_param(dec, JPEG_DEC_SCALE, &scale, sizeof scale);
    for (int c = 0; c < components; ++c) {
        const int64_t w = ((size[0] + (c ? ratio[0] : 1) - 1) / (c ? ratio[0] : 1) + scale - 1) / scale;
        const int64_t h = ((size[1] + (c ? ratio[1] : 1) - 1) / (c ? ratio[1] : 1) + scale - 1) / scale;
        out.plane[c].resize(static_cast<size_t>(w * h));
        out.planes.plane[c] = out.plane[c].data();
        // The stride equals the plane width, so rows are packed with no padding.
        out.strides.stride[c] = w;
    }
    // pixels counts the full-size picture even for reduced decodes, so MP/s is always measured in
    // source pixels.
    out.pixels = size[0] * size[1];
    return out;
}

// One whole decode: create (headers), all rows in one call, destroy.
void BM_Decode(benchmark::State& state) {
    // The arguments are the picture index, the transform level and the scale divisor.
    const Source& source = sources()[static_cast<size_t>(state.range(0))];
    const auto level = static_cast<jpeg_idct::Simd>(state.range(1));
    const int64_t scale = state.range(2);
    // Levels are compared as integers, and any level above what the processor offers is skipped.
    if (static_cast<int>(level) > static_cast<int>(jpeg_idct::simd_available())) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    // Sets the transform level for every decode that follows, until it is restored below.
    jpeg_idct::force_simd(level);
    Output out;
    for (auto _ : state) {
        // The stream is rebuilt each iteration so every decode reads from byte 0; header parsing
        // inside create is timed as well.
        JpegMemoryStream stream(source.jpeg.data(), source.jpeg.size());
        JpegDecConfig config{};
        config.stream = &stream;
        config.stream_io = jpeg_memory_stream_io;
        JpegContext* dec = nullptr;
        if (jpeg_dec_create(&dec, &config) != 0) {
            state.SkipWithError("not decodable");
            break;
        }
        jpeg_dec_set_param(dec, JPEG_DEC_SCALE, &scale, sizeof scale);
        // Planes are sized once, after the scale is set, and reused afterwards; their allocation
        // falls inside the first timed iteration.
        if (out.pixels == 0) out = planes_for(dec);
        // INT32_MAX asks for every remaining row in one call.
        int64_t rows = INT32_MAX;
        jpeg_dec_read_rows(dec, &out.planes, &out.strides, nullptr, &rows);
        jpeg_dec_destroy(dec);
        benchmark::DoNotOptimize(out.plane[0].data());
    }
    // Restores the best level so that benchmarks running later are not affected.
    jpeg_idct::force_simd(jpeg_idct::simd_available());
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(out.pixels) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
    state.SetLabel(source.name);
}

void BM_PeerDecode(benchmark::State& state) {
    const Source& source = sources()[static_cast<size_t>(state.range(0))];
    // The header is read and the planes are sized once, outside the timed loop, using
    // libturbojpeg's own plane sizes; a grayscale picture gets one plane.
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    tjDecompressHeader3(tj, source.jpeg.data(), source.jpeg.size(), &w, &h, &subsamp, &colorspace);
    std::vector<uint8_t> plane[3];
    unsigned char* planes[3] = {};
    int strides[3] = {};
    for (int c = 0; c < (subsamp == TJSAMP_GRAY ? 1 : 3); ++c) {
        strides[c] = tjPlaneWidth(c, w, subsamp);
        plane[c].resize(static_cast<size_t>(strides[c]) * tjPlaneHeight(c, h, subsamp));
        planes[c] = plane[c].data();
    }
    for (auto _ : state) {
        tjDecompressToYUVPlanes(tj, source.jpeg.data(), source.jpeg.size(), planes, w, strides, h, 0);
        benchmark::DoNotOptimize(plane[0].data());
    }
    tjDestroy(tj);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(w) * h * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
    // The label depends only on whether JSIMD_FORCENONE is present in the environment.
    state.SetLabel(source.name + (std::getenv("JSIMD_FORCENONE") ? " (peer scalar)" : " (peer SIMD)"));
}

// For each picture this registers levels 2, 1 and 0 at full size, then level 2 at scales 2, 4 and
// 8: six runs per picture.
void sources_and_levels(benchmark::internal::Benchmark* b) {
    for (int s = 0; s < static_cast<int>(sources().size()); ++s) {
        for (int level : {2, 1, 0}) b->Args({s, level, 1});
        for (int scale : {2, 4, 8}) b->Args({s, 2, scale});
    }
}

void peer_sources(benchmark::internal::Benchmark* b) {
    for (int s = 0; s < static_cast<int>(sources().size()); ++s) b->Args({s});
}

BENCHMARK(BM_Decode)->Apply(sources_and_levels)->ArgNames({"picture", "simd", "scale"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerDecode)->Apply(peer_sources)->ArgNames({"picture"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
