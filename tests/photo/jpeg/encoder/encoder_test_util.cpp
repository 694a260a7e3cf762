// Encoding into memory, test pictures and libturbojpeg decoding for the
// encoder tests.
#include "tests/photo/jpeg/encoder/encoder_test_util.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

#include "photo/jpeg_memory_stream.h"

namespace enc_test {

// Fills a width x height row-major plane with a base of 70, a ramp of up to 60 across and 50 down,
// and two sine/cosine waves. It adds noise in [-noise, noise] taken from the top byte of a linear
// congruential state, so the same arguments give the same bytes.
std::vector<uint8_t> make_plane(int width, int height, int seed, int noise) {
    std::vector<uint8_t> plane(static_cast<size_t>(width) * height);
    // Multiplying by seed + 1 gives seed 0 a nonzero start state.
    uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(seed + 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const double wave = 40 * std::sin((x + 3 * seed) * 0.11) * std::cos((y - seed) * 0.07) +
                                25 * std::sin((x + y) * 0.5 + seed);
            const double ramp = 60.0 * x / std::max(1, width) + 50.0 * y / std::max(1, height);
            // With noise 12, (state >> 24) % 25 falls in 0..24, and subtracting 12 gives -12..12.
            // With noise 0 the state still advances but is unused.
            const int n = noise ? static_cast<int>(state >> 24) % (2 * noise + 1) - noise : 0;
            const int v = static_cast<int>(70 + ramp + wave) + n;
            // The sum can leave 0..255. Near the bottom right, 70 + ~110 ramp + 65 wave + 12 noise
            // reaches about 257, and the low end is 70 - 65 - 12 = -7, so clamping is needed.
            plane[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
    return plane;
}

// The config points at this object's own stream, so encoded bytes land in memory readable through
// bytes(). rc keeps jpeg_enc_create's result, and callers check it before using enc.
MemoryEncoder::MemoryEncoder(int width, int height, uint32_t format, int32_t sampling) {
    JpegEncConfig config{};
    config.stream = &stream;
    config.stream_io = jpeg_memory_stream_io;
    config.width = width;
    config.height = height;
    config.format = format;
    config.sampling = sampling;
    rc = jpeg_enc_create(&enc, &config);
}

MemoryEncoder::~MemoryEncoder() {
    destroy();
}

int MemoryEncoder::destroy() {
    // Nulling enc after the first call makes later calls, including the destructor's, return
    // JPEG_OK without touching the encoder.
    if (!enc) return JPEG_OK;
    const int destroyed = jpeg_enc_destroy(enc);
    enc = nullptr;
    return destroyed;
}

// The encoder is created and quality and DCT mode are set. Restart interval, index budget and
// thread count are set only when they differ from their Settings defaults. Rows are then fed in
// bands, the encode is finished, the row index is optionally read, and the encoder is destroyed.
// The first nonzero code skips the remaining steps and is the one returned.
Encoded encode(int width, int height, uint32_t format, const JpegPlanes& planes, const JpegEncStrides& strides,
               const Settings& settings) {
    MemoryEncoder e(width, height, format, settings.sampling);
    Encoded out;
    out.rc = e.rc;
    if (out.rc) return out;
    JpegEncContext* enc = e.enc;
    out.rc = e.set(JPEG_ENC_QUALITY, settings.quality);
    if (!out.rc) out.rc = e.set(JPEG_ENC_DCT_MODE, settings.dct_mode);
    if (!out.rc && settings.restart) out.rc = e.set(JPEG_ENC_RESTART_INTERVAL, settings.restart);
    if (!out.rc && settings.index_budget >= 0) out.rc = e.set(JPEG_ENC_INDEX_BUDGET, settings.index_budget);
    if (!out.rc && settings.threads != 1) out.rc = jpeg_enc_set_threads(enc, settings.threads);
    // A band of 0 means one call for the whole height. With height 100 and band 32, the calls
    // cover rows 0-31, 32-63 and 64-95, and a last call takes 4 rows.
    const int32_t band = settings.band ? settings.band : height;
    for (int32_t first = 0; !out.rc && first < height; first += band) {
        const int32_t rows = std::min(band, height - first);
        out.rc = jpeg_enc_encode(enc, &planes, &strides, &first, &rows);
    }
    if (!out.rc) out.rc = jpeg_enc_finish(enc);
    if (!out.rc && settings.index_budget >= 0) {
        JpegIndexBlock index{};
        // The index is requested after jpeg_enc_finish and copied into out.index before destroy()
        // runs.
        out.rc = jpeg_enc_get_param(enc, JPEG_ENC_ROW_INDEX, &index, sizeof index);
        const auto* data = static_cast<const uint8_t*>(index.data);
        if (!out.rc) out.index.assign(data, data + index.size);
    }
    // The encoder is destroyed here rather than by the destructor so its code can be reported,
    // though an earlier error takes precedence. Bytes are copied afterwards, and after a failure
    // they hold whatever was written.
    const int destroyed = e.destroy();
    if (!out.rc) out.rc = destroyed;
    out.bytes = e.bytes();
    return out;
}

Planar make_planar(int width, int height, int layout, int seed) {
    Planar p;
    p.width = width;
    p.height = height;
    // Layout 0 halves both chroma dimensions, 1 halves only the width, 2 halves only the height, 4
    // has no chroma planes, and others keep full size. Halving rounds up, so width 7 gives chroma
    // width 4.
    const bool half_w = layout == 0 || layout == 1, half_h = layout == 0 || layout == 2;
    p.chroma_width = layout == 4 ? 0 : (half_w ? (width + 1) / 2 : width);
    p.chroma_height = layout == 4 ? 0 : (half_h ? (height + 1) / 2 : height);
    p.y = make_plane(width, height, seed);
    if (layout != 4) {
        // The chroma planes use different seeds and lighter noise so the three planes differ.
        p.u = make_plane(p.chroma_width, p.chroma_height, seed + 7, 6);
        p.v = make_plane(p.chroma_width, p.chroma_height, seed + 13, 6);
    }
    return p;
}

void planar_view(Planar& p, JpegPlanes& planes, JpegEncStrides& strides) {
    // Empty chroma planes of a grey picture become null pointers, and their strides are
    // chroma_width, which is 0.
    planes = JpegPlanes{{p.y.data(), p.u.empty() ? nullptr : p.u.data(), p.v.empty() ? nullptr : p.v.data()}};
    strides = JpegEncStrides{{p.width, p.chroma_width, p.chroma_width}};
}

Encoded encode_planar(Planar& p, uint32_t format, const Settings& settings) {
    JpegPlanes planes;
    JpegEncStrides strides;
    planar_view(p, planes, strides);
    return encode(p.width, p.height, format, planes, strides, settings);
}

namespace {

// Keeps the top-left width x height samples of a plane of `stride` columns.
void crop(std::vector<uint8_t>& plane, int stride, int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        std::copy_n(plane.begin() + static_cast<long>(y) * stride, width, out.begin() + static_cast<long>(y) * width);
    }
    plane.swap(out);
}

}  // namespace

// The header is read for the size and subsampling, and each plane is allocated at libturbojpeg's
// padded size. Decoding uses the accurate DCT, and each plane is then cropped to the coded
// resolution.
bool turbo_decode(const std::vector<uint8_t>& jpeg, Planar& out, int& subsampling) {
    tjhandle tj = tjInitDecompress();
    if (!tj) return false;
    int w = 0, h = 0, colourspace = 0;
    bool ok = tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h, &subsampling,
                                  &colourspace) == 0;
    int strides[3] = {0, 0, 0}, rows[3] = {0, 0, 0};
    if (ok) {
        out.width = w;
        out.height = h;
        // libturbojpeg pads the planes to whole sampling units.
        const int planes = subsampling == TJSAMP_GRAY ? 1 : 3;
        std::vector<uint8_t>* dst[3] = {&out.y, &out.u, &out.v};
        unsigned char* pointers[3] = {nullptr, nullptr, nullptr};
        for (int c = 0; c < planes; ++c) {
            strides[c] = tjPlaneWidth(c, w, subsampling);
            rows[c] = tjPlaneHeight(c, h, subsampling);
            dst[c]->assign(static_cast<size_t>(strides[c]) * rows[c], 0);
            pointers[c] = dst[c]->data();
        }
        ok = tjDecompressToYUVPlanes(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pointers, w, strides,
                                     h, TJFLAG_ACCURATEDCT) == 0;
        if (ok) {
            crop(out.y, strides[0], w, h);
            if (planes == 3) {
                // Halving rounds up as in make_planar, so decoded chroma lines up sample for
                // sample with the source planes.
                const bool half_w = subsampling == TJSAMP_420 || subsampling == TJSAMP_422;
                const bool half_h = subsampling == TJSAMP_420 || subsampling == TJSAMP_440;
                out.chroma_width = half_w ? (w + 1) / 2 : w;
                out.chroma_height = half_h ? (h + 1) / 2 : h;
                crop(out.u, strides[1], out.chroma_width, out.chroma_height);
                crop(out.v, strides[2], out.chroma_width, out.chroma_height);
            }
        }
    }
    // Reached on header and decode failures too, so the handle is released whenever initialisation
    // succeeded.
    tjDestroy(tj);
    return ok;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // -1 marks mismatched or empty inputs, and 99 stands in for identical planes, where the
    // logarithm would be infinite. A mean squared error of 1 gives 10 log10(65025) ≈ 48.1.
    if (a.size() != b.size() || a.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

std::vector<std::pair<size_t, uint8_t>> markers(const std::vector<uint8_t>& jpeg) {
    std::vector<std::pair<size_t, uint8_t>> out;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        // FF 00 is byte stuffing inside entropy-coded data and FF FF is fill, so neither is
        // reported.
        if (jpeg[i] != 0xFF || jpeg[i + 1] == 0x00 || jpeg[i + 1] == 0xFF) continue;
        out.emplace_back(i, jpeg[i + 1]);
        // Skip a segment's payload so its bytes are not read as markers.
        const uint8_t m = jpeg[i + 1];
        // SOI, EOI and RST0-7 have no length field. For other markers, a big-endian length of 16
        // gives i += 17, and the loop's ++i then lands at i + 18, just past the marker and its
        // segment.
        const bool has_length = !(m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7));
        if (has_length && i + 3 < jpeg.size()) i += 1 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
        else ++i;
    }
    return out;
}

}  // namespace enc_test
