// jpeg-tool decode: decodes a JPEG file band by band and writes its planes as
// decoded (Y, then Cb and Cr at their own sizes) as raw bytes; prints the
// size and sampling of what it wrote. Exit status 0 only when every codec
// call returned 0.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "photo/jpeg_decoder.h"
#include "tools/jpeg-tool/commands.h"

namespace {

struct File {
    FILE* f;
    ~File() {
        if (f) std::fclose(f);
    }
};

std::string sampling_name(int32_t layout, int64_t rh, int64_t rv) {
    switch (layout) {
    case JPEG_LAYOUT_420: return "4:2:0";
    case JPEG_LAYOUT_422: return "4:2:2";
    case JPEG_LAYOUT_440: return "4:4:0";
    case JPEG_LAYOUT_444: return "4:4:4";
    case JPEG_LAYOUT_GREY: return "grey";
    default: return "1/" + std::to_string(rh) + "x1/" + std::to_string(rv);
    }
}

int64_t ceil_div(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

int fail(const char* what, int code) {
    std::fprintf(stderr, "jpeg-tool decode: %s failed with 0x%x\n", what, code);
    return 1;
}

}  // namespace

int decode_command(int argc, char** argv) {
    int64_t scale = 1;
    std::vector<const char*> paths;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) scale = std::atoll(argv[++i]);
        else paths.push_back(argv[i]);
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: jpeg-tool decode IN OUT [--scale 1|2|4|8]\n");
        return 2;
    }
    File in{std::fopen(paths[0], "rb")};
    if (!in.f) {
        std::perror(paths[0]);
        return 1;
    }
    JpegDecConfig config{};
    config.stream = in.f;
    JpegContext* dec = nullptr;
    if (int rc = jpeg_dec_create(&dec, &config)) return fail("reading the headers", rc);
    struct Closer {
        JpegContext* d;
        ~Closer() { jpeg_dec_destroy(d); }
    } closer{dec};

    if (int rc = jpeg_dec_set_param(dec, JPEG_DEC_SCALE, &scale, sizeof scale)) return fail("setting the scale", rc);
    int64_t size[2], scaled[2], mcu[2], components = 0, ratio[2];
    int32_t layout = 0;
    jpeg_dec_get_param(dec, JPEG_DEC_IMAGE_SIZE, size, sizeof size);
    jpeg_dec_get_param(dec, JPEG_DEC_SCALED_SIZE, scaled, sizeof scaled);
    jpeg_dec_get_param(dec, JPEG_DEC_MCU_SIZE, mcu, sizeof mcu);
    jpeg_dec_get_param(dec, JPEG_DEC_COMPONENTS, &components, sizeof components);
    jpeg_dec_get_param(dec, JPEG_DEC_FORMAT, &layout, sizeof layout);
    jpeg_dec_get_param(dec, JPEG_DEC_SUBSAMPLING, ratio, sizeof ratio);

    // Plane sizes: each component at its own resolution, rounded up, at the scale.
    int64_t width[3] = {}, height[3] = {};
    std::vector<uint8_t> plane[3];
    for (int c = 0; c < components; ++c) {
        const int64_t rh = c == 0 ? 1 : ratio[0], rv = c == 0 ? 1 : ratio[1];
        width[c] = ceil_div(ceil_div(size[0], rh), scale);
        height[c] = ceil_div(ceil_div(size[1], rv), scale);
        plane[c].resize(static_cast<size_t>(width[c] * height[c]));
    }
    // Bands of one MCU row: each call writes that many rows at the scale.
    JpegStrides strides{};
    for (int c = 0; c < components; ++c) strides.stride[c] = width[c];
    int64_t done = 0;
    while (done < size[1]) {
        JpegPlanes planes{};
        for (int c = 0; c < components; ++c) {
            const int64_t rv = c == 0 ? 1 : ratio[1];
            planes.plane[c] = plane[c].data() + (done / rv / scale) * width[c];
        }
        int64_t rows = mcu[1];
        if (int rc = jpeg_dec_read_rows(dec, &planes, &strides, nullptr, &rows)) return fail("decoding", rc);
        if (rows == 0) break;
        done += rows;
    }
    File out{std::fopen(paths[1], "wb")};
    if (!out.f) {
        std::perror(paths[1]);
        return 1;
    }
    for (int c = 0; c < components; ++c)
        if (std::fwrite(plane[c].data(), 1, plane[c].size(), out.f) != plane[c].size()) {
            std::perror(paths[1]);
            return 1;
        }
    std::printf("%lldx%lld sampling=%s\n", static_cast<long long>(scaled[0]), static_cast<long long>(scaled[1]),
                sampling_name(layout, ratio[0], ratio[1]).c_str());
    return 0;
}
