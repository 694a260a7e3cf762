// delight-run IN OUT [--any] [--size WxH]
// Runs the low-light enhancer over a clip frame after frame, the way the
// encoder adapter does (format 0, one context for the whole clip). IN and OUT
// are YUV4MPEG2 when their names end in ".y4m", raw I420 otherwise; a raw
// input needs --size. --any uses the all-layout entry without the temporal
// filter.
#include <charconv>
#include <memory>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "enhance/delight.h"
#include "enhance/frame_io.h"
#include "tools/common/tool_main.h"

namespace {

// Status 2 marks a command-line mistake, and status 1 marks a failure while running.
int usage() {
    std::fprintf(stderr, "usage: delight-run IN OUT [--any] [--size WxH]\n");
    return 2;
}

// The check is exact and case-sensitive, so "clip.Y4M" is treated as raw.
bool ends_with_y4m(std::string_view path) {
    return path.size() >= 4 && path.substr(path.size() - 4) == ".y4m";
}

// For example, "640x480" gives w=640 and h=480, while "640x", "x480", "640" and "640x480x2" are
// rejected. w may already be written when h then fails.
bool parse_size(std::string_view text, int* w, int* h) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    auto number = [](std::string_view digits, int* out) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
        return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
    };
    return number(text.substr(0, x), w) && number(text.substr(x + 1), h);
}

// With this deleter, delight_free runs on every return path once the context exists.
struct ContextFree {
    void operator()(delight_context* c) const { delight_free(c); }
};

int run(int argc, char** argv) {
    std::vector<std::string_view> paths;
    bool any = false;
    int width = 0, height = 0;
    bool have_size = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--any") {
            any = true;
        } else if (arg == "--size") {
            // --size takes the next argument; a missing or malformed value ends in usage.
            if (i + 1 >= argc || !parse_size(argv[++i], &width, &height)) return usage();
            have_size = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            paths.push_back(arg);
        }
    }
    // The first path is the input and the second is the output; any other count is a usage error.
    if (paths.size() != 2) return usage();
    const std::string in(paths[0]), out(paths[1]);

    std::string error;
    enhance::FrameReader reader;
    // A y4m input takes its size from its header, so --size is ignored for it; a raw input has no
    // header and must be given --size.
    if (ends_with_y4m(in)) {
        if (!reader.open_y4m(in, &error)) {
            std::fprintf(stderr, "delight-run: %s: %s\n", in.c_str(), error.c_str());
            return 1;
        }
    } else if (!have_size) {
        std::fprintf(stderr, "delight-run: a raw input needs --size WxH\n");
        return 2;
    } else if (!reader.open_raw(in, width, height, &error)) {
        std::fprintf(stderr, "delight-run: %s: %s\n", in.c_str(), error.c_str());
        return 1;
    }

    enhance::FrameWriter writer;
    // A y4m output reuses the input's header, while a raw output needs only the dimensions.
    const bool opened = ends_with_y4m(out) ? writer.open_y4m(out, reader.header(), &error)
                                           : writer.open_raw(out, reader.width(), reader.height(), &error);
    if (!opened) {
        std::fprintf(stderr, "delight-run: %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }

    const delight_params params{0, reader.width(), reader.height(), {8, 0, 0}};
    std::unique_ptr<delight_context, ContextFree> ctx(delight_create(&params));
    if (!ctx) {
        std::fprintf(stderr, "delight-run: cannot create the enhancer for %dx%d\n",
                     reader.width(), reader.height());
        return 1;
    }

    // One buffer of a frame's size is reused for the whole clip: each frame is read into it,
    // enhanced in place, and written out.
    std::vector<uint8_t> frame(reader.frame_bytes());
    for (;;) {
        const auto got = reader.read(frame, &error);
        if (got == enhance::FrameReader::Result::kEnd) break;
        if (got == enhance::FrameReader::Result::kError) {
            std::fprintf(stderr, "delight-run: %s: %s\n", in.c_str(), error.c_str());
            return 1;
        }
        // --any selects delight_process_any; otherwise delight_process is called with 0 as its
        // last argument.
        const int result = any ? delight_process_any(ctx.get(), frame.data())
                               : delight_process(ctx.get(), frame.data(), 0);
        if (result != DELIGHT_OK) {
            std::fprintf(stderr, "delight-run: the enhancer refused a frame\n");
            return 1;
        }
        if (!writer.write(frame, &error)) {
            std::fprintf(stderr, "delight-run: %s: %s\n", out.c_str(), error.c_str());
            return 1;
        }
    }
    // The result of close is checked, so a failure while finishing the output still ends with
    // status 1.
    if (!writer.close(&error)) {
        std::fprintf(stderr, "delight-run: %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// run_tool turns any exception thrown from run into a one-line message and status 1.
int main(int argc, char** argv) { return run_tool("delight-run", [&] { return run(argc, argv); }); }
