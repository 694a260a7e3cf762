// vp-run CONFIG IN OUT [--first N] [--size WxH]
// Runs the video processor over a clip, one context for the whole clip, with
// the settings file CONFIG. Frames are numbered from N (default 0), which
// decides the frames on which the dynamic histogram stretch is rebuilt. IN
// and OUT are YUV4MPEG2 when their names end in ".y4m", raw I420 otherwise;
// a raw input needs --size.
//
// An unopened settings file prints the processor's message on standard
// output and ends with status -1, as does a frame of another size.
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enhance/clip_files.h"
#include "enhance/frame_io.h"
#include "enhance/video_processor.h"
#include "tools/common/tool_main.h"

namespace {

struct Options {
    std::string config, in, out;
    int first = 0;
    bool have_size = false;
    int width = 0, height = 0;
};

// The options, or nothing when the command line does not fit the usage.
std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--first" && value) {
            const std::string_view text = argv[++i];
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), o.first);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        } else if (arg == "--size" && value) {
            if (!enhance::parse_frame_size(argv[++i], &o.width, &o.height)) return std::nullopt;
            o.have_size = true;
        } else if (arg.empty() || arg[0] != '-') {
            paths.emplace_back(arg);
        } else {
            return std::nullopt;
        }
    }
    if (paths.size() != 3) return std::nullopt;
    o.config = paths[0], o.in = paths[1], o.out = paths[2];
    return o;
}

struct ContextFree {
    void operator()(vp_context* c) const { vp_free(&c); }
};

int fail(const std::string& what, const std::string& error) {
    std::fprintf(stderr, "vp-run: %s: %s\n", what.c_str(), error.c_str());
    return 1;
}

int run(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: vp-run CONFIG IN OUT [--first N] [--size WxH]\n");
        return 2;
    }
    const Options& o = *options;

    std::string error;
    enhance::FrameReader reader;
    switch (enhance::open_clip_reader(reader, o.in, o.have_size, o.width, o.height, &error)) {
        case enhance::ClipOpen::kOpened: break;
        case enhance::ClipOpen::kNeedsSize:
            std::fprintf(stderr, "vp-run: a raw input needs --size WxH\n");
            return 2;
        case enhance::ClipOpen::kFailed: return fail(o.in, error);
    }

    vp_context* created = nullptr;
    const int32_t status = vp_try_create(reader.width(), reader.height(), o.first, o.config.c_str(), &created);
    std::unique_ptr<vp_context, ContextFree> ctx(created);
    if (status == VP_SETTINGS_NOT_OPENED) {
        std::printf(VP_SETTINGS_OPEN_MESSAGE, VP_SETTINGS_FILE_NAME);
        return -1;
    }
    if (status != VP_CREATED) {
        std::fprintf(stderr, "vp-run: cannot create the processor for %dx%d\n", reader.width(),
                     reader.height());
        return 1;
    }

    enhance::FrameWriter writer;
    if (!enhance::open_clip_writer(writer, o.out, reader, &error)) return fail(o.out, error);

    std::vector<uint8_t> source(reader.frame_bytes()), destination(reader.frame_bytes());
    for (uint32_t index = 0;; ++index) {
        // Numbers run on from the first one, wrapping as int32 values do.
        const int32_t number = static_cast<int32_t>(static_cast<uint32_t>(o.first) + index);
        const auto got = reader.read(source, &error);
        if (got == enhance::FrameReader::Result::kEnd) break;
        if (got == enhance::FrameReader::Result::kError) return fail(o.in, error);
        if (vp_process(source.data(), destination.data(), ctx.get(), reader.width(), reader.height(),
                       number) != 0) {
            std::printf(VP_FRAME_SIZE_MESSAGE, number);
            return -1;
        }
        if (!writer.write(destination, &error)) return fail(o.out, error);
    }
    if (!writer.close(&error)) return fail(o.out, error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("vp-run", [&] { return run(argc, argv); }); }
