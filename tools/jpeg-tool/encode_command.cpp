// jpeg-tool encode IN W H OUT [--quality Q] [--layout L] [--restart N]
//                             [--format F] [--dct 0|1] [--band ROWS]
// Reads a raw picture (I420 by default; --format takes the encoder's input
// format number) and writes it as a JPEG.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "photo/jpeg_encoder.h"
#include "tools/jpeg-tool/commands.h"

namespace {

// Filled by encode_command from argv; in and out point into argv itself. A value whose option is
// absent keeps the default shown here.
struct Options {
    const char* in = nullptr;
    const char* out = nullptr;
    int64_t width = 0, height = 0;
    int64_t quality = 85;
    int64_t layout = 0;
    int64_t restart = 0;
    int64_t format = JPEG_ENC_FORMAT_I420;
    int64_t dct = 1;
    int64_t band = 0;  // 0: the whole picture in one call
};

// Accepts only a whole base-10 number in [lo, hi] and leaves out untouched on failure. A null or
// empty text, trailing characters (as in "12x") and values that overflow long long (errno set) are
// all rejected.
bool parse_int(const char* text, int64_t lo, int64_t hi, int64_t& out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Prints the reason, then the synopsis, and returns 2, the usage-error exit status.
int usage(const char* why) {
    std::fprintf(stderr, "jpeg-tool encode: %s\n", why);
    std::fprintf(stderr,
                 "usage: jpeg-tool encode IN W H OUT [--quality Q] [--layout L] [--restart N] [--format F]"
                 " [--dct 0|1] [--band ROWS]\n");
    return 2;
}

// Where the planes of a raw picture of format f lie, and its byte size.
struct RawLayout {
    int64_t offset[3] = {0, 0, 0};
    int32_t stride[3] = {0, 0, 0};
    int64_t bytes = 0;
};

bool raw_layout(int64_t f, int64_t w, int64_t h, RawLayout& r) {
    // Chroma sizes round up, so an odd width or height still has a chroma sample for its last
    // column or row. For example, w = 5 and h = 3 with format 1 give cw 3 and ch 2, plane offsets
    // 15 and 21, and 27 bytes in all.
    const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto planar = [&](int64_t chroma_w, int64_t chroma_h) {
        r.stride[0] = static_cast<int32_t>(w);
        r.stride[1] = r.stride[2] = static_cast<int32_t>(chroma_w);
        r.offset[1] = w * h;
        r.offset[2] = w * h + chroma_w * chroma_h;
        r.bytes = w * h + 2 * chroma_w * chroma_h;
    };
    switch (f) {
    case 0: r.stride[0] = static_cast<int32_t>(w); r.bytes = w * h; return true;
    case 1: planar(cw, ch); return true;
    case 2: planar(cw, h); return true;
    case 3: planar(w, ch); return true;
    case 4: planar(w, h); return true;
    case 5:
        for (int c = 0; c < 3; ++c) r.stride[c] = static_cast<int32_t>(w), r.offset[c] = c * w * h;
        r.bytes = 3 * w * h;
        return true;
    // Rows take 4 bytes per chroma column, so w = 5 gives a stride of 12.
    case 7: case 8: case 9: case 10: r.stride[0] = static_cast<int32_t>(4 * cw); r.bytes = 4 * cw * h; return true;
    case 11: case 12: case 13: case 14: r.stride[0] = static_cast<int32_t>(2 * w); r.bytes = 2 * w * h; return true;
    case 15: case 16: r.stride[0] = static_cast<int32_t>(3 * w); r.bytes = 3 * w * h; return true;
    // Both chroma components share one interleaved plane of 2 * cw bytes per row. The one-byte
    // offset picks which byte of each pair a component starts at.
    case 21: case 22:
        r.stride[0] = static_cast<int32_t>(w);
        r.stride[1] = r.stride[2] = static_cast<int32_t>(2 * cw);
        // NV12 holds U V pairs, NV21 V U pairs.
        r.offset[1] = w * h + (f == 22 ? 1 : 0);
        r.offset[2] = w * h + (f == 22 ? 0 : 1);
        r.bytes = w * h + 2 * cw * ch;
        return true;
    case 23: r.stride[0] = static_cast<int32_t>(2 * w); r.bytes = 2 * w * h; return true;
    // Format numbers not listed here, such as 6 or 17 to 20, cannot be described as a raw file.
    default: return false;
    }
}

// Appends the whole file in 64 KiB chunks. It fails only when the file cannot be opened or a read
// error occurs; the caller checks whether the size is enough.
bool read_file(const char* path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Each parameter is passed as an int64_t by address, together with its size.
int set(JpegEncContext* enc, uint32_t id, int64_t value) {
    return jpeg_enc_set_param(enc, id, &value, sizeof value);
}

}  // namespace

// argv starts after the sub-command name. IN, W, H and OUT sit at fixed positions 0 to 3, and
// options follow from position 4 as name/value pairs.
int encode_command(int argc, char** argv) {
    Options o;
    if (argc < 4) return usage("missing arguments");
    o.in = argv[0];
    o.out = argv[3];
    if (!parse_int(argv[1], 1, 65535, o.width) || !parse_int(argv[2], 1, 65535, o.height))
        return usage("width and height must be 1 to 65535");
    for (int i = 4; i < argc; i += 2) {
        const char* name = argv[i];
        // A trailing name without a value gets a null pointer, which parse_int rejects. An unknown
        // name leaves ok false.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = false;
        if (!std::strcmp(name, "--quality")) ok = parse_int(value, 1, 100, o.quality);
        else if (!std::strcmp(name, "--layout")) ok = parse_int(value, 0, 4, o.layout);
        else if (!std::strcmp(name, "--restart")) ok = parse_int(value, 0, 65535, o.restart);
        else if (!std::strcmp(name, "--format")) ok = parse_int(value, 0, 23, o.format);
        else if (!std::strcmp(name, "--dct")) ok = parse_int(value, 0, 1, o.dct);
        else if (!std::strcmp(name, "--band")) ok = parse_int(value, 1, 65535, o.band);
        if (!ok) return usage("bad option or value");
    }
    RawLayout raw;
    if (!raw_layout(o.format, o.width, o.height, raw)) return usage("this format cannot be read from a raw file");
    std::vector<uint8_t> data;
    if (!read_file(o.in, data)) {
        std::fprintf(stderr, "jpeg-tool encode: cannot read %s\n", o.in);
        return 1;
    }
    // A file longer than the picture is accepted; the extra bytes are ignored.
    if (static_cast<int64_t>(data.size()) < raw.bytes) {
        std::fprintf(stderr, "jpeg-tool encode: %s holds %zu bytes, the picture needs %lld\n", o.in, data.size(),
                     static_cast<long long>(raw.bytes));
        return 1;
    }
    FILE* out = std::fopen(o.out, "wb");
    if (!out) {
        std::fprintf(stderr, "jpeg-tool encode: cannot create %s\n", o.out);
        return 1;
    }
    JpegEncConfig config{};
    config.stream = out;
    config.width = static_cast<int32_t>(o.width);
    config.height = static_cast<int32_t>(o.height);
    config.format = static_cast<uint32_t>(o.format);
    config.sampling = static_cast<int32_t>(o.layout);
    JpegEncContext* enc = nullptr;
    // Each step runs only while rc is still 0, so the first failure skips everything after it. enc
    // can stay null when creation fails, hence the check before it is destroyed.
    int rc = jpeg_enc_create(&enc, &config);
    if (!rc) rc = set(enc, JPEG_ENC_QUALITY, o.quality);
    if (!rc) rc = set(enc, JPEG_ENC_DCT_MODE, o.dct);
    if (!rc && o.restart) rc = set(enc, JPEG_ENC_RESTART_INTERVAL, o.restart);
    JpegPlanes planes{};
    JpegEncStrides strides{};
    for (int c = 0; c < 3; ++c) {
        planes.plane[c] = data.data() + raw.offset[c];
        strides.stride[c] = raw.stride[c];
    }
    // Band 0 means the whole height in one call. A height of 100 with band 32 gives calls at rows
    // 0, 32, 64 and 96, of 32, 32, 32 and 4 rows.
    const int32_t band = static_cast<int32_t>(o.band ? o.band : o.height);
    for (int32_t first = 0; !rc && first < o.height; first += band) {
        const int32_t rows = static_cast<int32_t>(std::min<int64_t>(band, o.height - first));
        rc = jpeg_enc_encode(enc, &planes, &strides, &first, &rows);
    }
    if (!rc) rc = jpeg_enc_finish(enc);
    if (enc) {
        // Destroy always runs on a created encoder, but its status is reported only when nothing
        // earlier failed.
        const int destroyed = jpeg_enc_destroy(enc);
        if (!rc) rc = destroyed;
    }
    // Buffered writes can fail only at close, so a close failure becomes JPEG_ERR_WRITE unless an
    // earlier error is already held.
    if (std::fclose(out) != 0 && !rc) rc = JPEG_ERR_WRITE;
    if (rc) {
        std::fprintf(stderr, "jpeg-tool encode: error 0x%x\n", static_cast<unsigned>(rc));
        return 1;
    }
    return 0;
}
