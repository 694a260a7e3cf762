// Every input format: a picture laid out in that format, encoded at quality
// 100, decoded by libturbojpeg, matches the planes it was made from. Buffers
// are exactly as large as the format needs, so a read past the picture shows
// under the address sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "photo/jpeg_encoder.h"
#include "tests/photo/jpeg/encoder/encoder_test_util.h"

namespace {

using enc_test::Planar;

struct Input {
    // Owning buffers for up to three input planes; `planes` and `strides` point into them, so they
    // are set only after the buffers reach their final size.
    std::vector<uint8_t> a, b, c;  // the format's planes
    JpegPlanes planes{};
    JpegEncStrides strides{};
};

// Expected planes (Y and chroma at the coded layout) and the input built
// from them.
struct FormatCase {
    const char* name;
    uint32_t format;
    int layout;       // coded layout
    int sampling;     // create record's sampling
    // Lays the expected planes out in the format's own memory layout; a null `build` leaves this
    // to the test loop, which either copies the planes as they are or, for formats 11 to 14, calls
    // rows_440.
    std::function<void(const Planar&, Input&)> build;
};

// Row-major lookup where `stride` is the row length in samples; the index is computed in size_t so
// y × stride cannot overflow int.
uint8_t at(const std::vector<uint8_t>& p, int stride, int x, int y) {
    return p[static_cast<size_t>(y) * stride + x];
}

void packed_422(const Planar& p, Input& in, const int (&offsets)[3]) {
    // Four bytes per pair of pixels, with the count of pairs rounded up: for width 37 that is 19
    // pairs and a stride of 76, and the last pair's second Y slot stays 0.
    const int stride = 4 * ((p.width + 1) / 2);
    in.a.assign(static_cast<size_t>(stride) * p.height, 0);
    for (int y = 0; y < p.height; ++y) {
        // Y of pixel x sits at 2x + offsets[0], so the two Y samples of a pair are two bytes
        // apart, and the chroma samples sit at offsets[1] and offsets[2] within the pair; for YUYV
        // {0, 1, 3} the pair reads Y0 U Y1 V.
        for (int x = 0; x < p.width; ++x) in.a[static_cast<size_t>(y) * stride + 2 * x + offsets[0]] = at(p.y, p.width, x, y);
        for (int x = 0; x < p.chroma_width; ++x) {
            // 4:2:0 pictures keep their chroma on the even rows; odd rows get noise.
            const int cy = p.chroma_height == p.height ? y : y / 2;
            // The noise values 7 and 250 sit far from the expected chroma, so any use of odd-row
            // chroma by the encoder lowers the chroma PSNR below the limit.
            const bool odd = p.chroma_height != p.height && (y & 1);
            in.a[static_cast<size_t>(y) * stride + 4 * x + offsets[1]] = odd ? 7 : at(p.u, p.chroma_width, x, cy);
            in.a[static_cast<size_t>(y) * stride + 4 * x + offsets[2]] = odd ? 250 : at(p.v, p.chroma_width, x, cy);
        }
    }
    in.planes = JpegPlanes{{in.a.data()}};
    in.strides = JpegEncStrides{{stride}};
}

// Row-interleaved 4:4:0: Y at (y_offset, step 2); the chroma of row pair j
// on rows 2j (first) and 2j + 1 (second). A second-row sample of a picture
// with an odd height does not exist: the expected plane repeats the row
// above.
void rows_440(Planar& p, Input& in, int y_offset, bool u_first) {
    // Two bytes per pixel: Y and one chroma sample, with y_offset 0 putting Y first and 1 putting
    // chroma first.
    const int stride = 2 * p.width;
    in.a.assign(static_cast<size_t>(stride) * p.height, 0);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            in.a[static_cast<size_t>(y) * stride + 2 * x + y_offset] = at(p.y, p.width, x, y);
            // With u_first, even rows carry U and odd rows carry V (the reverse otherwise); both
            // rows of a pair read chroma row y / 2.
            const std::vector<uint8_t>& chroma = ((y & 1) == 0) == u_first ? p.u : p.v;
            in.a[static_cast<size_t>(y) * stride + 2 * x + 1 - y_offset] = at(chroma, p.width, x, y / 2);
        }
    }
    // With an odd height the last row is even (row 28 when h = 29), so it carries only the first
    // chroma of pair 14. The second chroma plane's last row is therefore overwritten with the row
    // above, which is why this function takes the Planar by non-const reference and why it is
    // called directly rather than through `build`.
    if (p.height & 1) {
        std::vector<uint8_t>& second = u_first ? p.v : p.u;
        const int last = p.chroma_height - 1;
        std::copy_n(second.begin() + static_cast<long>(last - 1) * p.width, p.width,
                    second.begin() + static_cast<long>(last) * p.width);
    }
    in.planes = JpegPlanes{{in.a.data()}};
    in.strides = JpegEncStrides{{stride}};
}

// JFIF RGB from YCbCr, and the encoder's conversion target.
void rgb_of(const Planar& p444, std::vector<uint8_t>& r, std::vector<uint8_t>& g, std::vector<uint8_t>& b) {
    // Full-range JFIF inverse, rounded to nearest and clamped to 0..255; for example Y = 100 and
    // Cr = 178 (cr = 50) give R = 100 + 70.1, which rounds to 170.
    const size_t n = p444.y.size();
    r.resize(n), g.resize(n), b.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double Y = p444.y[i], cb = p444.u[i] - 128.0, cr = p444.v[i] - 128.0;
        auto clip = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
        r[i] = clip(Y + 1.402 * cr);
        g[i] = clip(Y - 0.344136 * cb - 0.714136 * cr);
        b[i] = clip(Y + 1.772 * cb);
    }
}

// JFIF YCbCr of the encoder's input RGB, for the RGB formats' expectations.
void ycbcr_from_rgb(Planar& p, const std::vector<uint8_t>& r, const std::vector<uint8_t>& g,
                    const std::vector<uint8_t>& b) {
    // Forward JFIF conversion: the U and V coefficients each sum to zero, so grey such as R = G =
    // B = 128 maps to Y = U = V = 128. The planes are recomputed from RGB because clamping in
    // rgb_of makes some pixels' YCbCr differ from p444.
    auto clip = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
    for (size_t i = 0; i < p.y.size(); ++i) {
        p.y[i] = clip(0.299 * r[i] + 0.587 * g[i] + 0.114 * b[i]);
        p.u[i] = clip(128 - 0.168736 * r[i] - 0.331264 * g[i] + 0.5 * b[i]);
        p.v[i] = clip(128 + 0.5 * r[i] - 0.418688 * g[i] - 0.081312 * b[i]);
    }
}

TEST(EncoderInputFormats, EachFormatDecodesToItsSource) {
    // Neither dimension is a multiple of 8 or 16, so every layout has partial blocks on the right
    // and bottom edges.
    const int w = 37, h = 29;
    const FormatCase cases[] = {
        {"grey", 0, 4, 0, [](const Planar& p, Input& in) { in.a = p.y; in.planes = JpegPlanes{{in.a.data()}}; in.strides = JpegEncStrides{{p.width}}; }},
        {"I420", 1, 0, 0, nullptr},
        {"I422", 2, 1, 0, nullptr},
        {"I440", 3, 2, 0, nullptr},
        {"I444", 4, 3, 0, nullptr},
        {"YUYV", 7, 1, 1, [](const Planar& p, Input& in) { packed_422(p, in, {0, 1, 3}); }},
        {"UYVY", 8, 1, 1, [](const Planar& p, Input& in) { packed_422(p, in, {1, 0, 2}); }},
        {"YVYU", 9, 1, 1, [](const Planar& p, Input& in) { packed_422(p, in, {0, 3, 1}); }},
        {"VYUY", 10, 1, 1, [](const Planar& p, Input& in) { packed_422(p, in, {1, 2, 0}); }},
        {"YUYV as 4:2:0", 7, 0, 0, [](const Planar& p, Input& in) { packed_422(p, in, {0, 1, 3}); }},
        {"VYUY as 4:2:0", 10, 0, 0, [](const Planar& p, Input& in) { packed_422(p, in, {1, 2, 0}); }},
        {"Y U/V rows", 11, 2, 0, nullptr},
        {"Y V/U rows", 12, 2, 0, nullptr},
        {"U/V Y rows", 13, 2, 0, nullptr},
        {"V/U Y rows", 14, 2, 0, nullptr},
        {"packed YUV", 15, 3, 0, [](const Planar& p, Input& in) {
             in.a.resize(p.y.size() * 3);
             // Three bytes per pixel, Y U V, all at full resolution.
             for (size_t i = 0; i < p.y.size(); ++i) in.a[3 * i] = p.y[i], in.a[3 * i + 1] = p.u[i], in.a[3 * i + 2] = p.v[i];
             in.planes = JpegPlanes{{in.a.data()}};
             in.strides = JpegEncStrides{{3 * p.width}};
         }},
        {"NV12", 21, 0, 0, [](const Planar& p, Input& in) {
             in.a = p.y;
             in.b.resize(p.u.size() * 2);
             for (size_t i = 0; i < p.u.size(); ++i) in.b[2 * i] = p.u[i], in.b[2 * i + 1] = p.v[i];
             // NV12 shares one interleaved plane: U starts at b and V one byte later, and both use
             // a row stride of 2 × chroma_width bytes.
             in.planes = JpegPlanes{{in.a.data(), in.b.data(), in.b.data() + 1}};
             in.strides = JpegEncStrides{{p.width, 2 * p.chroma_width, 2 * p.chroma_width}};
         }},
        {"NV21", 22, 0, 0, [](const Planar& p, Input& in) {
             in.a = p.y;
             in.b.resize(p.u.size() * 2);
             for (size_t i = 0; i < p.u.size(); ++i) in.b[2 * i] = p.v[i], in.b[2 * i + 1] = p.u[i];
             // NV21 stores V first, so the U pointer is b + 1 and the V pointer is b.
             in.planes = JpegPlanes{{in.a.data(), in.b.data() + 1, in.b.data()}};
             in.strides = JpegEncStrides{{p.width, 2 * p.chroma_width, 2 * p.chroma_width}};
         }},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed is derived from the format code, so each case encodes a different picture.
        Planar p = enc_test::make_planar(w, h, c.layout, static_cast<int>(c.format) + 3);
        Input in;
        if (c.build) {
            c.build(p, in);
        } else if (c.format >= 11 && c.format <= 14) {
            // Formats 13 and 14 put chroma in the first byte, and formats 11 and 13 start each row
            // pair with U.
            rows_440(p, in, c.format >= 13 ? 1 : 0, c.format == 11 || c.format == 13);
        } else {
            // Planar formats take the planes as they are, with chroma rows of chroma_width
            // samples.
            in.a = p.y, in.b = p.u, in.c = p.v;
            in.planes = JpegPlanes{{in.a.data(), in.b.data(), in.c.data()}};
            in.strides = JpegEncStrides{{p.width, p.chroma_width, p.chroma_width}};
        }
        enc_test::Settings s;
        s.quality = 100;
        s.sampling = c.sampling;
        s.band = c.format == 0 ? 8 : 16;
        const enc_test::Encoded e = enc_test::encode(w, h, c.format, in.planes, in.strides, s);
        ASSERT_EQ(e.rc, 0);
        Planar out;
        int sampling = -1;
        ASSERT_TRUE(enc_test::turbo_decode(e.bytes, out, sampling));
        // At quality 100 every plane must come back above 45 dB; grey (layout 4) has no chroma to
        // compare.
        EXPECT_GT(enc_test::psnr(out.y, p.y), 45);
        if (c.layout != 4) {
            EXPECT_GT(enc_test::psnr(out.u, p.u), 45);
            EXPECT_GT(enc_test::psnr(out.v, p.v), 45);
        }
    }
}

TEST(EncoderInputFormats, RgbFormatsConvertToJfifYCbCr) {
    const int w = 37, h = 29;
    // A 4:4:4 picture with seed 70 is the source of the RGB; the expected planes are recomputed
    // from that RGB at full resolution.
    Planar p444 = enc_test::make_planar(w, h, 3, 70);
    std::vector<uint8_t> r, g, b;
    rgb_of(p444, r, g, b);
    Planar expected = p444;
    ycbcr_from_rgb(expected, r, g, b);
    std::vector<uint8_t> packed(r.size() * 3);
    std::vector<uint8_t> rgb565(r.size() * 2);
    for (size_t i = 0; i < r.size(); ++i) {
        packed[3 * i] = r[i], packed[3 * i + 1] = g[i], packed[3 * i + 2] = b[i];
        // The top 5 bits of R go to bits 11–15, the top 6 bits of G to bits 5–10 and the top 5
        // bits of B to bits 0–4; for example pure red (255, 0, 0) gives 0xF800. memcpy stores the
        // word in host byte order.
        const uint16_t word = static_cast<uint16_t>((r[i] >> 3) << 11 | (g[i] >> 2) << 5 | (b[i] >> 3));
        std::memcpy(&rgb565[2 * i], &word, 2);
    }
    struct Case {
        const char* name;
        uint32_t format;
        int layout;
        JpegPlanes planes;
        JpegEncStrides strides;
        // RGB565 drops the low bits of each channel relative to the expected planes, so its Y
        // limit is 30 dB instead of 44.
        double min_psnr;
    };
    const Case cases[] = {
        {"planar RGB 4:4:4", 5, 3, JpegPlanes{{r.data(), g.data(), b.data()}}, JpegEncStrides{{w, w, w}}, 44},
        {"planar RGB 4:2:0", 5, 0, JpegPlanes{{r.data(), g.data(), b.data()}}, JpegEncStrides{{w, w, w}}, 44},
        {"packed RGB 4:2:2", 16, 1, JpegPlanes{{packed.data()}}, JpegEncStrides{{3 * w}}, 44},
        {"packed RGB grey", 16, 4, JpegPlanes{{packed.data()}}, JpegEncStrides{{3 * w}}, 44},
        {"RGB565 4:2:0", 23, 0, JpegPlanes{{rgb565.data()}}, JpegEncStrides{{2 * w}}, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enc_test::Settings s;
        s.quality = 100;
        s.sampling = c.layout;
        s.band = 16;
        const enc_test::Encoded e = enc_test::encode(w, h, c.format, c.planes, c.strides, s);
        ASSERT_EQ(e.rc, 0);
        Planar out;
        int sampling = -1;
        ASSERT_TRUE(enc_test::turbo_decode(e.bytes, out, sampling));
        EXPECT_GT(enc_test::psnr(out.y, expected.y), c.min_psnr);
        // Chroma is compared only at 4:4:4, because the expected planes are full resolution and
        // subsampled output chroma has fewer samples.
        if (c.layout == 3) {
            EXPECT_GT(enc_test::psnr(out.u, expected.u), 44);
            EXPECT_GT(enc_test::psnr(out.v, expected.v), 44);
        }
    }
}

}  // namespace
