// Encoder throughput at 5760 x 2880: I420 and packed RGB input, the vector
// kernels and their scalar twins, qualities of the photo converter.
// With PANOVIEW_BENCH_YUV / PANOVIEW_BENCH_RGB pointing at raw pictures of
// that size (I420, packed RGB) those are encoded; else a generated picture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "photo/jpeg/blockcode/block_symbols.h"
#include "photo/jpeg/colour/colour_convert.h"
#include "photo/jpeg/fdct/fdct_kernels.h"
#include "photo/jpeg_encoder.h"

namespace {

// The picture size every encoder run uses; both are even, so each I420 chroma plane is exactly
// 2880 x 1440.
constexpr int kWidth = 5760, kHeight = 2880;

// Returns exactly bytes bytes from the file named by the environment variable env. If the variable
// is unset, the file cannot be opened or it holds fewer bytes, the buffer is filled with a
// generated picture instead, so the benchmark still runs.
std::vector<uint8_t> load_or_make(const char* env, size_t bytes, int seed) {
    std::vector<uint8_t> data(bytes);
    if (const char* path = std::getenv(env)) {
        if (FILE* f = std::fopen(path, "rb")) {
            const size_t n = std::fread(data.data(), 1, bytes, f);
            std::fclose(f);
            if (n == bytes) return data;
        }
        std::fprintf(stderr, "%s: cannot read %zu bytes from %s, using a generated picture\n", env, bytes, path);
    }
    // A linear congruential generator whose seed differs per picture, so the I420 and RGB buffers
    // get different noise.
    uint32_t state = 12345u + static_cast<uint32_t>(seed);
    for (size_t i = 0; i < bytes; ++i) {
        state = state * 1664525u + 1013904223u;
        // Every byte is placed as if the buffer were one plane kWidth wide, so chroma bytes and
        // packed RGB bytes also get the wave pattern, only wrapped differently.
        const size_t x = i % kWidth, y = i / kWidth;
        const double v = 128 + 60 * std::sin(x * 0.013) * std::cos(y * 0.021) + 20 * std::sin((x + y) * 0.2);
        // state >> 28 keeps the top four bits (0..15), so the noise is -8..+7; v stays within
        // 48..208, so the sum stays within 40..215 and fits a byte.
        data[i] = static_cast<uint8_t>(std::lround(v) + static_cast<int>(state >> 28) - 8);
    }
    return data;
}

const std::vector<uint8_t>& i420() {
    // Built on first use and kept for every later run: 5760 * 2880 * 3 / 2 = 24,883,200 bytes, a
    // full luma plane followed by two quarter-size chroma planes.
    static const std::vector<uint8_t> picture = load_or_make("PANOVIEW_BENCH_YUV", kWidth * kHeight * 3 / 2, 1);
    return picture;
}

const std::vector<uint8_t>& rgb() {
    // Three bytes per pixel, 49,766,400 bytes in all.
    static const std::vector<uint8_t> picture = load_or_make("PANOVIEW_BENCH_RGB", size_t{kWidth} * kHeight * 3, 2);
    return picture;
}

// A stream that only counts: the benchmark times the encoder, not a disk.
long count_only(int operation, void* handle, void* request) {
    // A write adds the chunk length to the int64_t behind handle and reports the whole chunk as
    // written; a tell returns that running total, and any other operation returns 0.
    if (operation == JPEG_STREAM_WRITE) {
        const auto* data = static_cast<JpegStreamData*>(request);
        *static_cast<int64_t*>(handle) += data->count;
        return data->count;
    }
    return operation == JPEG_STREAM_TELL ? *static_cast<int64_t*>(handle) : 0;
}

// Every kernel at its best level, or every one at its scalar twin; the
// levels take effect for encoders created afterwards.
void use_kernels(bool vector) {
    // force() pins the kernel level of each module, and available() is the best level this
    // processor offers.
    jpeg_fdct::simd_level().force(vector ? jpeg_fdct::simd_level().available() : jpeg_fdct::Simd::kScalar);
    jpeg_blockcode::simd_level().force(vector ? jpeg_blockcode::simd_level().available()
                                              : jpeg_blockcode::Simd::kScalar);
    jpeg_colour::simd_level().force(vector ? jpeg_colour::simd_level().available() : jpeg_colour::Simd::kScalar);
}

void encode(benchmark::State& state, uint32_t format, bool vector) {
    // The quality comes from the registered argument: 90, 99 or 100.
    const int64_t quality = state.range(0);
    use_kernels(vector);
    const std::vector<uint8_t>& src = format == JPEG_ENC_FORMAT_I420 ? i420() : rgb();
    JpegPlanes planes{};
    JpegEncStrides strides{};
    if (format == JPEG_ENC_FORMAT_I420) {
        uint8_t* base = const_cast<uint8_t*>(src.data());
        // U starts right after the 16,588,800-byte luma plane, and V starts after U's 4,147,200
        // bytes, which is 5/4 of the luma size.
        planes = JpegPlanes{{base, base + kWidth * kHeight, base + kWidth * kHeight * 5 / 4}};
        strides = JpegEncStrides{{kWidth, kWidth / 2, kWidth / 2}};
    } else {
        planes = JpegPlanes{{const_cast<uint8_t*>(src.data())}};
        // One interleaved plane with three bytes per pixel, so each row is 17,280 bytes.
        strides = JpegEncStrides{{3 * kWidth}};
    }
    int64_t bytes = 0;
    // Each iteration creates, runs, finishes and destroys a whole encoder, so set-up is timed too;
    // bytes is reset so that only the last run's output size is reported.
    for (auto _ : state) {
        bytes = 0;
        JpegEncConfig config{};
        config.stream = &bytes;
        config.stream_io = count_only;
        config.width = kWidth;
        config.height = kHeight;
        config.format = format;
        config.sampling = 0;
        config.buffer_size = 1 << 16;
        JpegEncContext* enc = nullptr;
        // A nonzero return means failure, and the run is marked skipped before anything is
        // encoded.
        if (jpeg_enc_create(&enc, &config)) {
            state.SkipWithError("create failed");
            return;
        }
        int64_t one = 1;
        // Both parameters are passed as 8-byte int64_t values.
        jpeg_enc_set_param(enc, JPEG_ENC_QUALITY, &quality, 8);
        jpeg_enc_set_param(enc, JPEG_ENC_DCT_MODE, &one, 8);
        // All rows, starting at row 0, are encoded in a single call.
        const int32_t first = 0, rows = kHeight;
        const int rc = jpeg_enc_encode(enc, &planes, &strides, &first, &rows);
        // finish and destroy run whether or not the encode failed, and rc is checked only after
        // both, so a failed encode does not leave an encoder behind.
        jpeg_enc_finish(enc);
        jpeg_enc_destroy(enc);
        if (rc) {
            state.SkipWithError("encode failed");
            return;
        }
    }
    // kIsRate divides by the elapsed time, so this counter gives millions of source pixels encoded
    // per second.
    state.counters["MPix/s"] =
        benchmark::Counter(double{kWidth} * kHeight * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(bytes);
    // Puts every module back at its best level, so encoders created afterwards by other benchmarks
    // do not inherit the scalar choice.
    use_kernels(true);
}

void I420Vector(benchmark::State& s) { encode(s, JPEG_ENC_FORMAT_I420, true); }
void I420Scalar(benchmark::State& s) { encode(s, JPEG_ENC_FORMAT_I420, false); }
void RgbVector(benchmark::State& s) { encode(s, JPEG_ENC_FORMAT_RGB_PACKED, true); }
void RgbScalar(benchmark::State& s) { encode(s, JPEG_ENC_FORMAT_RGB_PACKED, false); }

}  // namespace

// Wall-clock time is reported, and quality 99 is timed only for I420 input with the vector
// kernels.
BENCHMARK(I420Vector)->Arg(90)->Arg(99)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(I420Scalar)->Arg(90)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RgbVector)->Arg(90)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RgbScalar)->Arg(90)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
