// jpeg-tool decode: decodes a JPEG file band by band and writes its planes as
// decoded (Y, then Cb and Cr at their own sizes) as raw bytes; prints the
// size and sampling of what it wrote. Exit status 0 only when every codec
// call returned 0 (a picture that fails in its data leaves the bands decoded
// before the failure in the file).
//
// Each band of one MCU row goes from the decoder into a buffer of that one
// band, which is written out before the next band is decoded into it: the
// memory stays a few hundred kilobytes at any picture size, warm in the
// cache, and nothing is cleared only to be written over.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "photo/jpeg_decoder.h"
#include "tools/jpeg-tool/commands.h"
#include "tools/jpeg-tool/planar_output.h"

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

    // Plane sizes: each component at its own resolution, rounded up, at the
    // scale; and the rows of each plane that one MCU row fills.
    int64_t width[3] = {}, height[3] = {}, band_rows[3] = {}, rv[3] = {};
    for (int c = 0; c < components; ++c) {
        const int64_t rh = c == 0 ? 1 : ratio[0];
        rv[c] = c == 0 ? 1 : ratio[1];
        width[c] = ceil_div(ceil_div(size[0], rh), scale);
        height[c] = ceil_div(ceil_div(size[1], rv[c]), scale);
        band_rows[c] = ceil_div(ceil_div(mcu[1], rv[c]), scale);
    }
    PlanarOutput out;
    if (!out.open(paths[1], static_cast<int>(components), width, height)) {
        std::perror(paths[1]);
        return 1;
    }
    std::vector<uint8_t> band[3];
    JpegPlanes planes{};
    JpegStrides strides{};
    for (int c = 0; c < components; ++c) {
        band[c].resize(static_cast<size_t>(width[c] * band_rows[c]));
        planes.plane[c] = band[c].data();
        strides.stride[c] = width[c];
    }
    // Bands of one MCU row: each call writes that many rows at the scale.
    int64_t done = 0, written[3] = {};
    while (done < size[1]) {
        int64_t rows = mcu[1];
        if (int rc = jpeg_dec_read_rows(dec, &planes, &strides, nullptr, &rows)) return fail("decoding", rc);
        if (rows == 0) break;
        done += rows;
        for (int c = 0; c < components; ++c) {
            const int64_t end = std::min(height[c], ceil_div(ceil_div(done, rv[c]), scale));
            if (!out.put(c, written[c], end - written[c], band[c].data())) {
                std::perror(paths[1]);
                return 1;
            }
            written[c] = end;
        }
    }
    if (!out.close()) {
        std::perror(paths[1]);
        return 1;
    }
    std::printf("%lldx%lld sampling=%s\n", static_cast<long long>(scaled[0]), static_cast<long long>(scaled[1]),
                sampling_name(layout, ratio[0], ratio[1]).c_str());
    return 0;
}
