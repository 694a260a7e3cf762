// The player's picture path flat out: a clip is demuxed, decoded and every
// picture converted to BGRA while the clock stands far past the end, so that
// nothing waits for presentation time. bench/player/decode_vs_ffmpeg.sh makes
// the clips and times ffmpeg decoding the same clip to BGRA.
// The clip comes from the environment: PANOVIEW_BENCH_CLIP=path, and its
// picture count from PANOVIEW_BENCH_FRAMES.
#include "app/media/media_asset.h"
#include "app/player/media_player.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

void BM_PicturePath(benchmark::State& state) {
    const char* clip = std::getenv("PANOVIEW_BENCH_CLIP");
    const char* frames = std::getenv("PANOVIEW_BENCH_FRAMES");
    if (!clip || !frames) {
        state.SkipWithError("set PANOVIEW_BENCH_CLIP and PANOVIEW_BENCH_FRAMES");
        return;
    }
    MediaAsset asset(QString::fromUtf8(clip));
    if (!asset.loadTracks()) {
        state.SkipWithError("the clip does not load");
        return;
    }
    for (auto _ : state) {
        platform::ManualHostClock clock;
        std::atomic<bool> ended{false};
        MediaPlayer::Events events;
        events.reachedEnd = [&] { ended = true; };
        MediaPlayer player(asset.path(), asset.info(), {&clock, nullptr}, events);
        while (player.status() == PlayerStatus::Unknown) std::this_thread::sleep_for(std::chrono::microseconds(200));
        player.setRate(1.0);
        clock.advance(1e6);   // every picture is late: none waits for its time
        while (!ended) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetItemsProcessed(state.iterations() * std::atoll(frames));
}
BENCHMARK(BM_PicturePath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
