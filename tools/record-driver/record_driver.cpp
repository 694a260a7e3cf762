// record-driver SRC OUT [--seek-ms N] [--frames N] [--view WxH] [--push-hz N]
//               [--clock virtual|steady] [--log FILE]
// Starts a screen recorder on SRC writing OUT at 1920 x 1080, positions its
// sound at --seek-ms, then pushes --frames synthetic RGBA pictures of the
// view's size at --push-hz in real time, and stops. With the virtual clock
// (the default) the recorder stamps push i at i x 1000 / hz ms exactly;
// with the steady clock it reads its own. Prints "recording" once frames may
// be pushed, then one summary line; --log writes the index of every picture
// the recorder queued, one per line. Exit status 0; 1 for bad arguments; 2
// when Start or SeekAudio fails ("start failed: CODE" on standard error).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/screen_recorder.h"
#include "tools/common/tool_main.h"
#include "tools/record-driver/synthetic_frames.h"

namespace {

struct Options {
    const char* source = nullptr;
    const char* output = nullptr;
    int seek_ms = 0;
    long frames = 90;
    int view_width = 640;
    int view_height = 360;
    double push_hz = 30.0;
    bool virtual_clock = true;
    const char* log = nullptr;
};

struct VirtualClock {
    uint32_t now = 0;
};

uint32_t read_virtual_clock(void* context) { return static_cast<VirtualClock*>(context)->now; }

int usage()
{
    std::fprintf(stderr,
                 "usage: record-driver SRC OUT [--seek-ms N] [--frames N] [--view WxH] [--push-hz N]"
                 " [--clock virtual|steady] [--log FILE]\n");
    return 1;
}

bool parse(int argc, char** argv, Options& o)
{
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--seek-ms" && has_value) {
            o.seek_ms = std::atoi(argv[++i]);
        } else if (a == "--frames" && has_value) {
            o.frames = std::atol(argv[++i]);
        } else if (a == "--view" && has_value) {
            if (std::sscanf(argv[++i], "%dx%d", &o.view_width, &o.view_height) != 2) return false;
        } else if (a == "--push-hz" && has_value) {
            o.push_hz = std::atof(argv[++i]);
        } else if (a == "--clock" && has_value) {
            std::string c = argv[++i];
            if (c != "virtual" && c != "steady") return false;
            o.virtual_clock = c == "virtual";
        } else if (a == "--log" && has_value) {
            o.log = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else if (positional == 0) {
            o.source = argv[i], ++positional;
        } else if (positional == 1) {
            o.output = argv[i], ++positional;
        } else {
            return false;
        }
    }
    return positional == 2 && o.frames >= 0 && o.view_width > 0 && o.view_height > 0 && o.view_width <= 8192 &&
           o.view_height <= 8192 && o.push_hz > 0;
}

int run(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) return usage();

    VirtualClock clock;
    CMediaRecorder recorder;
    if (o.virtual_clock) recorder.SetClock(read_virtual_clock, &clock);
    int32_t r = recorder.Start(o.source, o.output, 1920, 1080);
    if (r == 0) r = recorder.SeekAudio(o.seek_ms);
    if (r != 0) {
        recorder.Stop();
        std::fprintf(stderr, "start failed: %d\n", r);
        return 2;
    }
    std::printf("recording\n");
    std::fflush(stdout);

    std::FILE* log = o.log ? std::fopen(o.log, "w") : nullptr;
    if (o.log && !log) {
        recorder.Stop();
        std::fprintf(stderr, "record-driver: cannot write %s\n", o.log);
        return 1;
    }
    long counts[8] = {};
    std::vector<uint8_t> picture;
    const auto started = std::chrono::steady_clock::now();
    const double period_ms = 1000.0 / o.push_hz;
    for (long i = 0; i < o.frames; ++i) {
        std::this_thread::sleep_until(started + std::chrono::microseconds(int64_t(i * period_ms * 1000.0)));
        clock.now = uint32_t(int64_t(double(i) * period_ms));
        draw_synthetic_frame(picture, o.view_width, o.view_height, uint32_t(i));
        int32_t p = recorder.PushFrame(reinterpret_cast<const char*>(picture.data()), uint32_t(o.view_width),
                                       uint32_t(o.view_height), 2);
        if (p == 0 && log) std::fprintf(log, "%ld\n", i);
        counts[p >= 0 && p < 8 ? p : 7] += 1;
    }
    if (log) std::fclose(log);
    int32_t stop = recorder.Stop();
    std::printf("pushed %ld queued %ld skipped %ld dropped %ld stop %d\n", o.frames, counts[0], counts[kPushSkipped],
                counts[kPushQueueFull], stop);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("record-driver", [&] { return run(argc, argv); }); }
