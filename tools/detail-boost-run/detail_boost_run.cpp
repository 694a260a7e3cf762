// detail-boost-run --tone C --gain D IN OUT [--size WxH]
// Runs the pyramid detail boost over every frame of a 4:2:0 clip: the luma
// plane is boosted with tone strength C and detail gain D, the chroma planes
// are copied. IN and OUT are YUV4MPEG2 when their names end in ".y4m", raw
// I420 otherwise; a raw input needs --size. Exit status 0 on success, 1 when
// a file cannot be read or written, 2 for a usage error.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enhance/frame_io.h"
#include "enhance/pyramid_boost.h"
#include "tools/common/tool_main.h"

namespace {

struct Options {
    float tone = 0.0f;
    float gain = 0.0f;
    bool have_tone = false, have_gain = false;
    int width = 0, height = 0;
    std::string in, out;
};

bool is_y4m(std::string_view path) {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".y4m") == 0;
}

std::optional<float> parse_number(std::string_view text) {
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool parse_dimensions(std::string_view text, int* w, int* h) {
    const char* p = text.data();
    const char* last = p + text.size();
    auto [x_at, ec1] = std::from_chars(p, last, *w);
    if (ec1 != std::errc() || x_at == last || *x_at != 'x') return false;
    auto [end, ec2] = std::from_chars(x_at + 1, last, *h);
    return ec2 == std::errc() && end == last;
}

// Fills `o`; false on any malformed or missing argument.
bool parse_arguments(int argc, char** argv, Options& o) {
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takes_value = arg == "--tone" || arg == "--gain" || arg == "--size";
        if (takes_value && i + 1 >= argc) return false;
        if (arg == "--tone" || arg == "--gain") {
            const auto value = parse_number(argv[++i]);
            if (!value) return false;
            (arg == "--tone" ? o.tone : o.gain) = *value;
            (arg == "--tone" ? o.have_tone : o.have_gain) = true;
        } else if (arg == "--size") {
            if (!parse_dimensions(argv[++i], &o.width, &o.height)) return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2 || !o.have_tone || !o.have_gain) return false;
    o.in = positional[0];
    o.out = positional[1];
    return true;
}

int fail(const std::string& what, const std::string& error) {
    std::fprintf(stderr, "detail-boost-run: %s: %s\n", what.c_str(), error.c_str());
    return 1;
}

int run(int argc, char** argv) {
    Options o;
    if (!parse_arguments(argc, argv, o)) {
        std::fprintf(stderr, "usage: detail-boost-run --tone C --gain D IN OUT [--size WxH]\n");
        return 2;
    }
    std::string error;
    enhance::FrameReader reader;
    if (is_y4m(o.in)) {
        if (!reader.open_y4m(o.in, &error)) return fail(o.in, error);
    } else {
        if (o.width == 0) {
            std::fprintf(stderr, "detail-boost-run: a raw input needs --size WxH\n");
            return 2;
        }
        if (!reader.open_raw(o.in, o.width, o.height, &error)) return fail(o.in, error);
    }
    enhance::FrameWriter writer;
    const bool opened = is_y4m(o.out) ? writer.open_y4m(o.out, reader.header(), &error)
                                      : writer.open_raw(o.out, reader.width(), reader.height(), &error);
    if (!opened) return fail(o.out, error);

    const int w = reader.width(), h = reader.height();
    const int boosted_stride = enhance::pyramid_destination_stride(w);
    std::vector<uint8_t> frame(reader.frame_bytes());
    std::vector<uint8_t> boosted(static_cast<size_t>(boosted_stride) * h);
    enhance::PyramidBooster booster;
    for (;;) {
        const auto got = reader.read(frame, &error);
        if (got == enhance::FrameReader::Result::kEnd) break;
        if (got == enhance::FrameReader::Result::kError) return fail(o.in, error);
        if (!booster.run(frame.data(), boosted.data(), w, h, w, o.tone, o.gain)) {
            return fail(o.in, "out of memory");
        }
        // The boost writes rows at a pitch of the width rounded up to 4; the
        // frame's luma rows are packed. Chroma stays as read.
        for (int y = 0; y < h; ++y) {
            std::memcpy(frame.data() + static_cast<size_t>(y) * w,
                        boosted.data() + static_cast<size_t>(y) * boosted_stride, static_cast<size_t>(w));
        }
        if (!writer.write(frame, &error)) return fail(o.out, error);
    }
    if (!writer.close(&error)) return fail(o.out, error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("detail-boost-run", [&] { return run(argc, argv); }); }
