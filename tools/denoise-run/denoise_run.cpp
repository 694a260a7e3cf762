// denoise-run -n N IN OUT [--size WxH]
// Denoises every frame of a clip with the multi-frame denoiser, taking the N
// frames (1 to 6) around each target as its window: centred where the clip
// allows, shifted inwards at its ends. IN and OUT are YUV4MPEG2 when their
// names end in ".y4m", raw I420 otherwise; a raw input needs --size. The
// engine's progress lines go to standard output, errors to standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "enhance/denoise.h"
#include "enhance/frame_io.h"
#include "tools/common/tool_main.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: denoise-run -n N IN OUT [--size WxH]   (1 <= N <= 6)\n");
    return 2;
}

bool is_y4m(std::string_view path) {
    return path.size() >= 4 && path.substr(path.size() - 4) == ".y4m";
}

// A whole decimal number in [low, high].
bool parse_int(std::string_view text, int low, int high, int* out) {
    if (text.empty() || text.size() > 6) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

bool parse_dimensions(std::string_view text, int* w, int* h) {
    const size_t x = text.find('x');
    return x != std::string_view::npos &&
           parse_int(text.substr(0, x), 1, enhance::kMaxFrameDimension, w) &&
           parse_int(text.substr(x + 1), 1, enhance::kMaxFrameDimension, h);
}

void print_progress(void*, const char* text) { std::printf("%s\n", text); }

struct ContextFree {
    void operator()(denoise_context* c) const { denoise_free(c); }
};

struct Options {
    int frames = 0;
    int width = 0, height = 0;
    std::string in, out;
};

// 0 when the options are complete, else the exit status.
int parse_options(int argc, char** argv, Options& o) {
    std::vector<std::string_view> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-n") {
            if (i + 1 >= argc || !parse_int(argv[++i], 1, DENOISE_MAX_FRAMES, &o.frames)) return usage();
        } else if (arg == "--size") {
            if (i + 1 >= argc || !parse_dimensions(argv[++i], &o.width, &o.height)) return usage();
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.size() != 2 || o.frames == 0) return usage();
    o.in = paths[0];
    o.out = paths[1];
    return 0;
}

int fail(const std::string& what, const std::string& error) {
    std::fprintf(stderr, "denoise-run: %s: %s\n", what.c_str(), error.c_str());
    return 1;
}

int run(int argc, char** argv) {
    Options o;
    if (const int status = parse_options(argc, argv, o)) return status;

    std::string error;
    enhance::FrameReader reader;
    if (is_y4m(o.in)) {
        if (!reader.open_y4m(o.in, &error)) return fail(o.in, error);
    } else if (o.width == 0) {
        std::fprintf(stderr, "denoise-run: a raw input needs --size WxH\n");
        return 2;
    } else if (!reader.open_raw(o.in, o.width, o.height, &error)) {
        return fail(o.in, error);
    }

    const denoise_params params{0, reader.width(), reader.height(), {0, 0, 0}};
    std::unique_ptr<denoise_context, ContextFree> ctx(denoise_create(&params));
    if (!ctx) {
        std::fprintf(stderr, "denoise-run: frames of %dx%d cannot be denoised (even sizes from %dx%d)\n",
                     reader.width(), reader.height(), DENOISE_MIN_WIDTH, DENOISE_MIN_HEIGHT);
        return 1;
    }
    denoise_set_progress(ctx.get(), print_progress, nullptr);

    enhance::FrameWriter writer;
    const bool opened = is_y4m(o.out) ? writer.open_y4m(o.out, reader.header(), &error)
                                      : writer.open_raw(o.out, reader.width(), reader.height(), &error);
    if (!opened) return fail(o.out, error);

    // The frames read and not yet left behind: clip frames first .. first + size - 1.
    std::deque<std::vector<uint8_t>> window;
    long first = 0;
    bool ended = false;
    std::vector<uint8_t> output(reader.frame_bytes());
    auto read_one = [&]() -> bool {
        std::vector<uint8_t> next(reader.frame_bytes());
        const auto got = reader.read(next, &error);
        if (got == enhance::FrameReader::Result::kError) return false;
        if (got == enhance::FrameReader::Result::kEnd) {
            ended = true;
        } else {
            window.push_back(std::move(next));
        }
        return true;
    };

    const long half = (o.frames - 1) / 2;
    for (long target = 0;; ++target) {
        // Read until the window that starts `half` frames before the target
        // (at the clip's first frame at the earliest) is in, or the clip ends.
        const long last_needed = std::max(target - half, 0L) + o.frames - 1;
        while (!ended && first + static_cast<long>(window.size()) <= last_needed) {
            if (!read_one()) return fail(o.in, error);
        }
        const long available = first + static_cast<long>(window.size());
        if (target >= available) break;
        long start = target - half;
        if (ended) start = std::min(start, available - o.frames);
        start = std::max(start, 0L);
        while (first < start) {
            window.pop_front();
            ++first;
        }
        const long end = std::min(start + o.frames, available);
        std::vector<uint8_t*> frames;
        for (long i = start; i < end; ++i) frames.push_back(window[static_cast<size_t>(i - first)].data());
        const int result = denoise_frames(ctx.get(), frames.data(), static_cast<int>(frames.size()),
                                          static_cast<int>(target - start), output.data());
        if (result == DENOISE_REFUSED) {
            std::fprintf(stderr, "denoise-run: the denoiser refused frame %ld\n", target);
            return 1;
        }
        if (!writer.write(output, &error)) return fail(o.out, error);
    }
    if (!writer.close(&error)) return fail(o.out, error);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("denoise-run", [&] { return run(argc, argv); }); }
