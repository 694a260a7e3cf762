// Helpers of the decoder tests.
#include "tests/photo/jpeg/decoder/jpeg_test_util.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "photo/jpeg_memory_stream.h"
#include "tests/support/test_support.h"

namespace jpeg_test {

// Each sample is two sinusoids with a per-channel phase, plus a step on a grid of tiles, plus
// uniform noise in [-6, 6], clamped to 0..255. The seed both seeds the noise and shifts the
// shading's phase, so different seeds give different shading.
Picture test_picture(int width, int height, uint32_t seed, bool grey) {
    Picture p;
    p.width = width;
    p.height = height;
    p.grey = grey;
    const int channels = grey ? 1 : 3;
    // Computed in size_t so that width*height*channels is not done in int.
    p.pixels.resize(static_cast<size_t>(width) * height * channels);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-6, 6);  // about a camera's sensor noise
    const double phase = seed * 0.37;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                double v = 128 + 70 * std::sin(x / 23.0 + y / 37.0 + phase + c) +
                           35 * std::cos(x / 9.0 - y / 13.0 + 2 * c);
                // Tiles are 29x31 and every third diagonal is raised. For example, x < 29 and y <
                // 31 gives (0+0)%3 == 0, so R rises by 45, G by 15 and B falls by 15.
                if (((x / 29) + (y / 31)) % 3 == 0) v += 45 - 30 * c;  // edges
                v += noise(rng);
                p.pixels[(static_cast<size_t>(y) * width + x) * channels + c] =
                    static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    return p;
}

// Binary netpbm: magic, width, height and maxval 255, then the rows exactly as Picture holds them
// (row-major, interleaved).
std::vector<uint8_t> netpbm(const Picture& p) {
    const std::string head = (p.grey ? "P5\n" : "P6\n") + std::to_string(p.width) + " " +
                             std::to_string(p.height) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), p.pixels.begin(), p.pixels.end());
    return bytes;
}

// Pitch 0 tells TurboJPEG the rows are tightly packed. On failure the vector stays empty. The
// buffer is released with tjFree before the handle is destroyed.
std::vector<uint8_t> peer_compress(const Picture& p, int subsamp, int quality, bool progressive) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int format = p.grey ? TJPF_GRAY : TJPF_RGB;
    const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    std::vector<uint8_t> bytes;
    if (tjCompress2(tj, p.pixels.data(), p.width, 0, p.height, format, &out, &size, subsamp, quality, flags) == 0)
        bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// The picture goes through a netpbm file in a temporary directory. The arguments run as: cjpeg,
// the caller's args, -outfile, out, in. A non-zero exit yields an empty vector.
std::vector<uint8_t> cjpeg(const Picture& p, const std::vector<std::string>& args) {
    testing_support::TempDir dir;
    const std::string in = dir.file(p.grey ? "in.pgm" : "in.ppm"), out = dir.file("out.jpg");
    testing_support::write_file(in, netpbm(p));
    std::vector<std::string> argv{"cjpeg"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-outfile", out, in});
    const auto result = testing_support::run(argv);
    if (result.status != 0) return {};
    return testing_support::read_file(out);
}

// The chroma components (c > 0) are divided by the sampling ratio and then by the scale, rounding
// up both times, while luma uses ratio 1. For example, width 33 with ratio 2 gives 17, and at
// scale 2 gives 9. Planes are zero-filled, so rows that are never written stay 0.
void plane_sizes(JpegContext* dec, Planes& out) {
    int64_t size[2] = {}, components = 0, ratio[2] = {1, 1}, scale = 1;
    jpeg_dec_get_param(dec, JPEG_DEC_IMAGE_SIZE, size, sizeof size);
    jpeg_dec_get_param(dec, JPEG_DEC_COMPONENTS, &components, sizeof components);
    jpeg_dec_get_param(dec, JPEG_DEC_SUBSAMPLING, ratio, sizeof ratio);
    jpeg_dec_get_param(dec, JPEG_DEC_SCALE, &scale, sizeof scale);
    jpeg_dec_get_param(dec, JPEG_DEC_FORMAT, &out.layout, sizeof out.layout);
    out.ncomp = static_cast<int>(components);
    for (int c = 0; c < out.ncomp; ++c) {
        const int64_t rh = c ? ratio[0] : 1, rv = c ? ratio[1] : 1;
        out.width[c] = ((size[0] + rh - 1) / rh + scale - 1) / scale;
        out.height[c] = ((size[1] + rv - 1) / rv + scale - 1) / scale;
        out.plane[c].assign(static_cast<size_t>(out.width[c] * out.height[c]), 0);
    }
}

JpegPlanes plane_pointers(Planes& planes) {
    JpegPlanes p{};
    // Only the first ncomp entries are set; the rest stay null from the value-initialisation.
    for (int c = 0; c < planes.ncomp; ++c) p.plane[c] = planes.plane[c].data();
    return p;
}

JpegStrides plane_strides(const Planes& planes) {
    JpegStrides s{};
    // A stride equal to the plane width means rows are tightly packed.
    for (int c = 0; c < planes.ncomp; ++c) s.stride[c] = planes.width[c];
    return s;
}

int read_rows(JpegContext* dec, JpegPlanes& at, const Planes& planes, int64_t& rows) {
    JpegStrides strides = plane_strides(planes);
    // rows carries the requested count in and, per the header, the count written out.
    return jpeg_dec_read_rows(dec, &at, &strides, nullptr, &rows);
}

// The root is PANOVIEW_SOURCE when it is set, otherwise the current directory.
std::vector<uint8_t> fixture(const std::string& name) {
    const char* source = std::getenv("PANOVIEW_SOURCE");
    const std::string root = source ? source : ".";
    return testing_support::read_file(root + "/tests/photo/jpeg/decoder/fixtures/" + name);
}

// bytes_ is declared before stream_, so the copy exists before the stream is built over its data.
// The own stream is used only when the caller's config names none. created_ keeps create's code,
// and decoder_ may stay null, which the destructor checks.
TestDecoder::TestDecoder(const std::vector<uint8_t>& jpeg, JpegDecConfig config)
    : bytes_(jpeg), stream_(std::make_unique<JpegMemoryStream>(bytes_.data(), bytes_.size())), config_(config) {
    if (!config_.stream) {
        config_.stream = stream_.get();
        config_.stream_io = jpeg_memory_stream_io;
    }
    created_ = jpeg_dec_create(&decoder_, &config_);
}

TestDecoder::~TestDecoder() {
    if (decoder_) jpeg_dec_destroy(decoder_);
}

// done counts full-resolution picture rows, since it is compared with the image height. The
// pointer for component c therefore starts at done/rv/scale of its rows: with done = 16, 4:2:0 and
// scale 1, chroma starts at row 8. The loop stops at the first non-zero code or when a call
// returns zero rows.
int read_all(JpegContext* dec, Planes& out, int64_t band) {
    plane_sizes(dec, out);
    int64_t mcu[2] = {}, size[2] = {}, ratio[2] = {1, 1}, scale = 1;
    jpeg_dec_get_param(dec, JPEG_DEC_MCU_SIZE, mcu, sizeof mcu);
    jpeg_dec_get_param(dec, JPEG_DEC_IMAGE_SIZE, size, sizeof size);
    jpeg_dec_get_param(dec, JPEG_DEC_SUBSAMPLING, ratio, sizeof ratio);
    jpeg_dec_get_param(dec, JPEG_DEC_SCALE, &scale, sizeof scale);
    // A band of 0 means one MCU row per call.
    if (band == 0) band = mcu[1];
    JpegStrides strides{};
    for (int c = 0; c < out.ncomp; ++c) strides.stride[c] = out.width[c];
    int64_t done = 0;
    int result = 0;
    // Each call writes whole MCU rows from the plane pointers given, which
    // advance by the component rows written so far at the scale.
    while (done < size[1]) {
        JpegPlanes planes{};
        for (int c = 0; c < out.ncomp; ++c) {
            const int64_t rv = c ? ratio[1] : 1;
            planes.plane[c] = out.plane[c].data() + (done / rv / scale) * out.width[c];
        }
        int64_t rows = band;
        const int rc = jpeg_dec_read_rows(dec, &planes, &strides, nullptr, &rows);
        if (rc && !result) result = rc;
        if (rc || rows == 0) break;
        done += rows;
    }
    out.result = result;
    return result;
}

// The MCU rectangle of component c is the MCU size divided by c's ratio and by the scale. With a
// 16x16 MCU, 4:2:0 and scale 2, chroma gets 4x4. Edge MCUs are clipped to the plane, so they yield
// fewer samples.
std::vector<uint8_t> mcu_samples(JpegContext* dec, const Planes& planes, int c, int64_t col, int64_t row) {
    int64_t mcu[2] = {}, ratio[2] = {1, 1}, scale = 1;
    jpeg_dec_get_param(dec, JPEG_DEC_MCU_SIZE, mcu, sizeof mcu);
    jpeg_dec_get_param(dec, JPEG_DEC_SUBSAMPLING, ratio, sizeof ratio);
    jpeg_dec_get_param(dec, JPEG_DEC_SCALE, &scale, sizeof scale);
    const int64_t w = mcu[0] / (c ? ratio[0] : 1) / scale, h = mcu[1] / (c ? ratio[1] : 1) / scale;
    std::vector<uint8_t> out;
    for (int64_t y = row * h; y < (row + 1) * h && y < planes.height[c]; ++y)
        for (int64_t x = col * w; x < (col + 1) * w && x < planes.width[c]; ++x)
            out.push_back(planes.plane[c][static_cast<size_t>(y * planes.width[c] + x)]);
    return out;
}

namespace {

// Returns 1 on every call; installed by decode_ours when progress_stop is set.
int stop_now(int, void*) {
    return 1;
}

}  // namespace

// The order is create, set scale, optional progress callback, then read. A failing create or scale
// returns at once with that code and empty planes. The progress setting's result is not checked;
// read_all writes out.result.
Planes decode_ours(const std::vector<uint8_t>& jpeg, const DecodeOptions& options) {
    Planes out;
    JpegDecConfig config{};
    config.read_buffer_size = options.read_size;
    TestDecoder dec(jpeg, config);
    out.result = dec.created();
    if (out.result) return out;
    int64_t scale = options.scale;
    out.result = jpeg_dec_set_param(dec.get(), JPEG_DEC_SCALE, &scale, sizeof scale);
    if (out.result) return out;
    if (options.progress_stop) {
        JpegProgress progress{stop_now, nullptr};
        jpeg_dec_set_param(dec.get(), JPEG_DEC_PROGRESS, &progress, sizeof progress);
    }
    read_all(dec.get(), out, options.band_rows);
    return out;
}

// Rejects negative sampling codes, which TurboJPEG gives for samplings it does not name. Sizes are
// the picture's dimensions at 1/scale, rounded up. The output has one plane for grey and three
// otherwise.
bool decode_peer(const std::vector<uint8_t>& jpeg, int64_t scale, Planes& out) {
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &subsamp, &colorspace) == 0 &&
              subsamp >= 0;
    if (ok) {
        const int sw = static_cast<int>((width + scale - 1) / scale), sh = static_cast<int>((height + scale - 1) / scale);
        out.ncomp = subsamp == TJSAMP_GRAY ? 1 : 3;
        unsigned char* planes[3] = {};
        int strides[3] = {};
        for (int c = 0; c < out.ncomp; ++c) {
            out.width[c] = tjPlaneWidth(c, sw, subsamp);
            out.height[c] = tjPlaneHeight(c, sh, subsamp);
            out.plane[c].assign(static_cast<size_t>(out.width[c] * out.height[c]), 0);
            planes[c] = out.plane[c].data();
            strides[c] = static_cast<int>(out.width[c]);
        }
        // A warning (a truncated stream) still delivers the picture.
        if (tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, sw, strides, sh, 0) != 0 &&
            tjGetErrorCode(tj) != TJERR_WARNING)
            ok = false;
        // The luma plane comes padded to a multiple of the chroma factors;
        // the picture is its top-left sw x sh.
        if (out.width[0] != sw || out.height[0] != sh) {
            // Copies the first sw bytes of each padded row.
            std::vector<uint8_t> cropped(static_cast<size_t>(sw) * sh);
            for (int y = 0; y < sh; ++y)
                std::copy_n(out.plane[0].begin() + static_cast<ptrdiff_t>(y * out.width[0]), sw,
                            cropped.begin() + static_cast<ptrdiff_t>(y) * sw);
            out.plane[0] = std::move(cropped);
            out.width[0] = sw;
            out.height[0] = sh;
        }
    }
    tjDestroy(tj);
    return ok;
}

// A differing component count or plane size returns the zeroed result with same_shape false.
// Otherwise the error is taken over every sample of every plane, and PSNR is 10*log10(255²/mse):
// mse 1 gives about 48.13 dB, and mse 0 gives 99.
Difference compare(const Planes& a, const Planes& b) {
    Difference d;
    if (a.ncomp != b.ncomp) return d;
    for (int c = 0; c < a.ncomp; ++c)
        if (a.width[c] != b.width[c] || a.height[c] != b.height[c]) return d;
    d.same_shape = true;
    double sum = 0, squares = 0;
    size_t n = 0;
    for (int c = 0; c < a.ncomp; ++c)
        for (size_t i = 0; i < a.plane[c].size(); ++i) {
            const int e = std::abs(a.plane[c][i] - b.plane[c][i]);
            d.max = std::max(d.max, e);
            sum += e;
            squares += static_cast<double>(e) * e;
            ++n;
        }
    d.mean = n ? sum / static_cast<double>(n) : 0;
    const double mse = n ? squares / static_cast<double>(n) : 0;
    d.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    return d;
}

}  // namespace jpeg_test
