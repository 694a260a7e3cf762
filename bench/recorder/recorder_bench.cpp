// What the recorder thread spends per picture at 1920 x 1080: the
// conversion of the viewer's RGBA frame to I420 (at the same size, and
// scaled up from a 1280 x 720 view), the encoder, and both in a row as the
// thread runs them. Pictures come from RECORDER_BENCH_RGBA (raw 1920 x 1080
// RGBA frames, as recorder_vs_ffmpeg.sh makes them) or are drawn here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/frame_format.h"
#include "media/avc_encoder.h"
#include "media/media_io.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// The file is used only at 1920 x 1080, and only whole frames are kept, up to 60. If none come
// from it, gradient pictures are drawn: 30 when the variable is unset, but just one when it is set
// and gave nothing, for example at 1280 x 720.
std::vector<std::vector<uint8_t>> load_pictures(int width, int height)
{
    const size_t bytes = size_t(width) * height * 4;
    std::vector<std::vector<uint8_t>> pictures;
    const char* path = std::getenv("RECORDER_BENCH_RGBA");
    if (path && width == kWidth && height == kHeight) {
        if (std::FILE* f = std::fopen(path, "rb")) {
            std::vector<uint8_t> p(bytes);
            while (pictures.size() < 60 && std::fread(p.data(), 1, bytes, f) == bytes) pictures.push_back(p);
            std::fclose(f);
        }
    }
    for (int i = 0; pictures.empty() || (int(pictures.size()) < 30 && !path); ++i) {
        std::vector<uint8_t> p(bytes);
        // k % rowbytes / 4 is the pixel column and k / rowbytes is the row, so all four bytes of a
        // pixel get column + row + 3 * i, modulo 256; that makes consecutive pictures differ.
        for (size_t k = 0; k < bytes; ++k) p[k] = uint8_t((k % (size_t(width) * 4)) / 4 + k / (size_t(width) * 4) + 3 * i);
        pictures.push_back(std::move(p));
    }
    return pictures;
}

// One AVC encoder that reads I420 from a fixed caller-owned buffer; the caller overwrites that
// buffer between calls to encode().
struct Encoder {
    _ZEB_VIDEO_AVC_ENC_PARAM_ avc{};
    _ZEB_VIDEO_ENC_PARAM_ param{};
    _ZEB_VIDEO_AVC_ENC_FRAME_ avc_frame{};
    _ZEB_VIDEO_ENC_FRAME_ frame{};
    AvcEncoder* handle = nullptr;
    uint8_t* planes[3] = {};
    int64_t index = 0;

    explicit Encoder(uint8_t* picture)
    {
        avc.bitrate = 10485760;
        avc.frame_rate = 15.0f;
        avc.key_interval = 30;
        param.width = kWidth;
        param.height = kHeight;
        param.codec.avc = &avc;
        AvcEnc_Open(&param, &handle);
        planes[0] = picture;
        // Plane pointers into the caller's buffer: Y first, U after it, then V a quarter of Y's
        // size later.
        planes[1] = picture + kWidth * kHeight;
        planes[2] = planes[1] + kWidth * kHeight / 4;
        frame.planes = planes;
        frame.codec.avc = &avc_frame;
        // An 800,000-byte output buffer from SysMem_Alloc, which the destructor frees.
        frame.output = static_cast<uint8_t*>(SysMem_Alloc(nullptr, 800000));
        frame.output_capacity = 800000;
    }
    ~Encoder()
    {
        // With null planes, EncodeFrame is called again and again while it succeeds and still
        // produces output; only then is the encoder closed.
        frame.planes = nullptr;
        while (AvcEnc_EncodeFrame(handle, &frame) == 0 && frame.output_length > 0) {
        }
        AvcEnc_Close(handle);
        SysMem_Free(nullptr, frame.output);
    }
    void encode()
    {
        // Every 30th picture is typed I, matching key_interval, and the rest are P; input_time
        // advances by 66 per picture.
        avc_frame.frame_type = index % 30 == 0 ? AVC_ENC_FRAME_I : AVC_ENC_FRAME_P;
        avc_frame.input_time = index * 66;
        ++index;
        AvcEnc_EncodeFrame(handle, &frame);
        benchmark::DoNotOptimize(frame.output_length);
    }
};

void BM_Convert(benchmark::State& state)
{
    // The source size comes from the arguments, but the output is always 1920 x 1080 I420, so the
    // 1280 x 720 case also times scaling up.
    const int width = int(state.range(0)), height = int(state.range(1));
    auto pictures = load_pictures(width, height);
    std::vector<uint8_t> i420(size_t(kWidth) * kHeight * 3 / 2);
    size_t n = 0;
    for (auto _ : state) {
        // Cycles through the loaded pictures in turn.
        const auto& p = pictures[n++ % pictures.size()];
        convert_frame_format(p.data(), i420.data(), width, height, FRAME_KIND_RGBA, kWidth, kHeight, FRAME_KIND_I420);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Convert)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Encode(benchmark::State& state)
{
    auto pictures = load_pictures(kWidth, kHeight);
    // Every picture is converted before timing starts, so only encoding is measured.
    std::vector<std::vector<uint8_t>> i420(pictures.size(), std::vector<uint8_t>(size_t(kWidth) * kHeight * 3 / 2));
    for (size_t i = 0; i < pictures.size(); ++i) {
        convert_frame_format(pictures[i].data(), i420[i].data(), kWidth, kHeight, FRAME_KIND_RGBA, kWidth, kHeight,
                             FRAME_KIND_I420);
    }
    std::vector<uint8_t> picture(i420[0].size());
    Encoder encoder(picture.data());
    size_t n = 0;
    for (auto _ : state) {
        // Copying the next picture into the encoder's buffer is left out of the timing.
        state.PauseTiming();
        picture = i420[n++ % i420.size()];
        state.ResumeTiming();
        encoder.encode();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Both steps in a row, as the recorder thread runs them per picture.
void BM_ConvertAndEncode(benchmark::State& state)
{
    auto pictures = load_pictures(kWidth, kHeight);
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 3 / 2);
    Encoder encoder(picture.data());
    size_t n = 0;
    for (auto _ : state) {
        // Converts straight into the buffer the encoder reads, exactly as the thread does, with
        // both steps timed.
        const auto& p = pictures[n++ % pictures.size()];
        convert_frame_format(p.data(), picture.data(), kWidth, kHeight, FRAME_KIND_RGBA, kWidth, kHeight,
                             FRAME_KIND_I420);
        encoder.encode();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ConvertAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
