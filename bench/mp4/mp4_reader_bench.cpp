// Opening a long movie and reading every sample: the MP4 reader (through the
// read-ahead source, in file order and track by track) beside libavformat's
// av_read_frame loop, in one program on the same file. The movie is named by
// PANOVIEW_BENCH_MOVIE (bench/mp4/make_long_movie.sh makes one).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/cache_source.h"
#include "media/mp4_reader.h"

namespace {

// When the variable is unset, the path is taken relative to the working directory.
const char* movie_path()
{
    const char* p = std::getenv("PANOVIEW_BENCH_MOVIE");
    return p ? p : "build/bench/long1080p.mp4";
}

// Owns one open movie: the read-ahead cache, the stream source made from it and the demuxer over
// that source. The destructor closes the demuxer before the cache it reads from, and releases each
// only if it was created, so a partly failed open is still released.
struct Opened {
    CacheSource* cache = nullptr;
    _tag_Stream_Source_ source{};
    Mp4Demuxer* d = nullptr;
    bool open(const char* path)
    {
        if (CacheSource_OpenFile(path, 0, &cache) != 0) return false;
        source = CacheSource_MakeSource(cache);
        // Opens every track, and succeeds only when both steps return 0.
        return Demuxer_Open(&source, DEMUXER_ALL_TRACKS, &d) == 0;
    }
    ~Opened()
    {
        if (d) Demuxer_Close(d);
        if (cache) CacheSource_Destroy(cache);
    }
};

void BM_ReaderInFileOrder(benchmark::State& state)
{
    // One 8 MiB buffer is reused for every sample.
    std::vector<uint8_t> buffer(8 << 20);
    int64_t bytes = 0, frames = 0;
    for (auto _ : state) {
        Opened m;
        if (!m.open(movie_path())) {
            state.SkipWithError("the movie cannot be opened");
            return;
        }
        uint32_t track = 0;
        _tag_Frame_Info_ f{};
        // Reads until a nonzero return; bytes and frames add up over all iterations, and frames is
        // divided back to a per-open count below.
        while (Demuxer_ReadNextInterleaved(m.d, &track, buffer.data(), uint32_t(buffer.size()), &f) == 0) {
            bytes += f.size;
            ++frames;
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["frames"] = double(frames) / double(state.iterations());
}

void BM_ReaderTrackByTrack(benchmark::State& state)
{
    std::vector<uint8_t> buffer(8 << 20);
    int64_t bytes = 0;
    for (auto _ : state) {
        Opened m;
        if (!m.open(movie_path())) {
            state.SkipWithError("the movie cannot be opened");
            return;
        }
        _tag_Track_ list{};
        Demuxer_GetTrackList(m.d, &list);
        // Each track is read to its end before the next one starts, which visits the samples in a
        // different order than BM_ReaderInFileOrder.
        for (uint32_t i = 0; i < list.count; ++i) {
            _tag_Frame_Info_ f{};
            while (Demuxer_ReadFrame(m.d, list.entries[i].track_id, buffer.data(), uint32_t(buffer.size()), &f) == 0)
                bytes += f.size;
        }
    }
    state.SetBytesProcessed(bytes);
}

void BM_LibavformatReadFrame(benchmark::State& state)
{
    int64_t bytes = 0, frames = 0;
    // One packet is reused for all reads; av_packet_unref empties it after each read.
    AVPacket* packet = av_packet_alloc();
    for (auto _ : state) {
        AVFormatContext* fmt = nullptr;
        // On failure the loop breaks rather than returns, so the packet is still freed below.
        if (avformat_open_input(&fmt, movie_path(), nullptr, nullptr) != 0) {
            state.SkipWithError("the movie cannot be opened");
            break;
        }
        while (av_read_frame(fmt, packet) >= 0) {
            bytes += packet->size;
            ++frames;
            av_packet_unref(packet);
        }
        avformat_close_input(&fmt);
    }
    av_packet_free(&packet);
    state.SetBytesProcessed(bytes);
    state.counters["frames"] = double(frames) / double(state.iterations());
}

BENCHMARK(BM_ReaderInFileOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderTrackByTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavformatReadFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
