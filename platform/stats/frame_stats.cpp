#include "platform/frame_stats.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace platform::frame_stats {

namespace {

std::atomic<int64_t> g_drawn{0}, g_shown{0}, g_dropped{0};
std::atomic<bool> g_writer{false};

double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The whole file at once: written beside it and renamed over it, so that a
// reader never sees half of it.
void write_sample(const std::string& path) {
    const std::string temporary = path + ".part";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) return;
    std::fprintf(out, "time %.6f\nframes_drawn %lld\npictures_shown %lld\npictures_dropped %lld\n", monotonic_seconds(),
                 static_cast<long long>(drawn()), static_cast<long long>(shown()),
                 static_cast<long long>(dropped()));
    const bool ok = std::fclose(out) == 0;
    if (ok) std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

void count_drawn() { g_drawn.fetch_add(1, std::memory_order_relaxed); }
void count_shown() { g_shown.fetch_add(1, std::memory_order_relaxed); }
void count_dropped(int64_t pictures) { g_dropped.fetch_add(pictures, std::memory_order_relaxed); }

int64_t drawn() { return g_drawn.load(std::memory_order_relaxed); }
int64_t shown() { return g_shown.load(std::memory_order_relaxed); }
int64_t dropped() { return g_dropped.load(std::memory_order_relaxed); }

void start_writer_from_environment() {
    const char* path = std::getenv("PANOVIEW_FRAME_STATS");
    if (!path || !*path || g_writer.exchange(true)) return;
    std::thread([file = std::string(path)] {
        // A sample is written when a counter moved, so that the writer itself
        // costs nothing while the program rests.
        int64_t last[3] = {-1, -1, -1};
        for (;;) {
            const int64_t now[3] = {drawn(), shown(), dropped()};
            if (now[0] != last[0] || now[1] != last[1] || now[2] != last[2]) {
                write_sample(file);
                std::copy(std::begin(now), std::end(now), std::begin(last));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }).detach();
}

}  // namespace platform::frame_stats
