// The encoder writes the same stream whichever kernels run: every vector
// level of the forward transform, the block symbols and the colour
// conversion against the scalar twins, over odd sizes, every layout, packed
// input (pixel steps other than 1), RGB input, both quantisers and the
// qualities the photo converter uses.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "photo/jpeg/blockcode/block_symbols.h"
#include "photo/jpeg/colour/colour_convert.h"
#include "photo/jpeg/fdct/fdct_kernels.h"
#include "photo/jpeg_encoder.h"
#include "tests/photo/jpeg/encoder/encoder_test_util.h"

namespace {

// One kernel level per family; `colour` defaults to scalar, so two-member initialisers also run
// the scalar colour conversion.
struct Levels {
    jpeg_fdct::Simd fdct;
    jpeg_blockcode::Simd symbols;
    jpeg_colour::Simd colour = jpeg_colour::Simd::kScalar;
};

// The kernels are chosen when an encoder is created.
enc_test::Encoded encode_at(const Levels& levels, int w, int h, uint32_t format, const JpegPlanes& planes,
                            const JpegEncStrides& strides, const enc_test::Settings& settings) {
    jpeg_fdct::simd_level().force(levels.fdct);
    jpeg_blockcode::simd_level().force(levels.symbols);
    jpeg_colour::simd_level().force(levels.colour);
    enc_test::Encoded e = enc_test::encode(w, h, format, planes, strides, settings);
    // Afterwards each family is reset to its best available level, so later encodes and tests do
    // not inherit a forced level.
    jpeg_fdct::simd_level().force(jpeg_fdct::simd_level().available());
    jpeg_blockcode::simd_level().force(jpeg_blockcode::simd_level().available());
    jpeg_colour::simd_level().force(jpeg_colour::simd_level().available());
    return e;
}

// Noise over the test plane, so that every quantiser sees large and small
// values and every run length.
std::vector<uint8_t> noisy(int w, int h, int seed, int noise) {
    return enc_test::make_plane(w, h, seed, noise);
}

TEST(EncoderKernelLevels, EveryLevelWritesTheScalarStream) {
    const Levels scalar{jpeg_fdct::Simd::kScalar, jpeg_blockcode::Simd::kScalar};
    // SSE2 forward transform is always compared; the AVX2 entries are added only when the
    // processor reports them.
    std::vector<Levels> vector_levels = {{jpeg_fdct::Simd::kSse2, jpeg_blockcode::Simd::kScalar}};
    if (jpeg_fdct::simd_level().available() == jpeg_fdct::Simd::kAvx2)
        vector_levels.push_back({jpeg_fdct::Simd::kAvx2, jpeg_blockcode::Simd::kScalar});
    if (jpeg_blockcode::simd_level().available() == jpeg_blockcode::Simd::kAvx2)
        vector_levels.push_back(
            {jpeg_fdct::simd_level().available(), jpeg_blockcode::Simd::kAvx2, jpeg_colour::simd_level().available()});
    struct Size {
        int w, h;
    };
    int compared = 0;
    // Sizes cover a single pixel, odd sizes with edge MCUs, whole 64 × 64 MCUs and a wide, short
    // picture.
    for (const Size size : {Size{1, 1}, Size{37, 29}, Size{77, 45}, Size{64, 64}, Size{130, 19}}) {
        for (int layout = 0; layout < 5; ++layout) {
            // Layouts 0–3 map to consecutive planar formats from I420; layout 4 is grey.
            const uint32_t format = layout == 4 ? JPEG_ENC_FORMAT_GREY : JPEG_ENC_FORMAT_I420 + layout;
            enc_test::Planar p = enc_test::make_planar(size.w, size.h, layout, size.w * 3 + layout);
            // The Y plane is replaced by noise (120 for layout 1, 30 otherwise) so the quantisers
            // see both large and small coefficients.
            p.y = noisy(size.w, size.h, layout + 1, layout == 1 ? 120 : 30);
            JpegPlanes planes;
            JpegEncStrides strides;
            enc_test::planar_view(p, planes, strides);
            for (int64_t quality : {50, 90, 100}) {
                for (int64_t dct_mode : {0, 1}) {
                    enc_test::Settings s;
                    s.quality = quality;
                    s.dct_mode = dct_mode;
                    // Only the 77-wide picture uses a restart interval of 3.
                    s.restart = size.w == 77 ? 3 : 0;
                    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " layout " << layout << " quality "
                                                    << quality << " mode " << dct_mode);
                    // The scalar stream is the reference, and every vector level must match it
                    // byte for byte.
                    const enc_test::Encoded want = encode_at(scalar, size.w, size.h, format, planes, strides, s);
                    ASSERT_EQ(want.rc, 0);
                    for (const Levels& levels : vector_levels) {
                        const enc_test::Encoded got = encode_at(levels, size.w, size.h, format, planes, strides, s);
                        ASSERT_EQ(got.rc, 0);
                        ASSERT_EQ(got.bytes, want.bytes) << "levels " << static_cast<int>(levels.fdct) << "/"
                                                         << static_cast<int>(levels.symbols);
                        ++compared;
                    }
                }
            }
        }
    }
    // Packed input: the transform gathers its samples.
    const int w = 45, h = 33;
    // 4 × ((45 + 1) / 2) gives 92 bytes per row of packed Y0 U Y1 V pairs, filled with noise so
    // every byte is a plausible sample.
    std::vector<uint8_t> packed = noisy(4 * ((w + 1) / 2), h, 9, 60);
    const JpegPlanes planes{{packed.data()}};
    const JpegEncStrides strides{{4 * ((w + 1) / 2)}};
    for (int64_t quality : {90, 100}) {
        enc_test::Settings s;
        s.quality = quality;
        s.sampling = 1;
        const enc_test::Encoded want = encode_at(scalar, w, h, JPEG_ENC_FORMAT_YUYV, planes, strides, s);
        ASSERT_EQ(want.rc, 0);
        for (const Levels& levels : vector_levels) {
            const enc_test::Encoded got = encode_at(levels, w, h, JPEG_ENC_FORMAT_YUYV, planes, strides, s);
            ASSERT_EQ(got.bytes, want.bytes) << "packed input, quality " << quality;
            ++compared;
        }
    }
    // RGB input, packed and planar, 4:2:0 (whole MCUs go through the MCU
    // kernel) and 4:4:4.
    for (const Size size : {Size{61, 35}, Size{32, 48}, Size{7, 9}}) {
        const size_t n = static_cast<size_t>(size.w) * size.h;
        const std::vector<uint8_t> r = noisy(size.w, size.h, 31, 90), g = noisy(size.w, size.h, 32, 20),
                                   b = noisy(size.w, size.h, 33, 5);
        std::vector<uint8_t> rgb(3 * n);
        for (size_t i = 0; i < n; ++i) rgb[3 * i] = r[i], rgb[3 * i + 1] = g[i], rgb[3 * i + 2] = b[i];
        // R, G and B planes are placed back to back in one buffer, each w samples per row, so only
        // the first stride is set.
        std::vector<uint8_t> planar(r);
        planar.insert(planar.end(), g.begin(), g.end());
        planar.insert(planar.end(), b.begin(), b.end());
        for (uint32_t format : {JPEG_ENC_FORMAT_RGB_PACKED, JPEG_ENC_FORMAT_RGB_PLANAR}) {
            const bool packed = format == JPEG_ENC_FORMAT_RGB_PACKED;
            const JpegPlanes rgb_planes = packed
                                              ? JpegPlanes{{rgb.data()}}
                                              : JpegPlanes{{planar.data(), planar.data() + n, planar.data() + 2 * n}};
            const JpegEncStrides rgb_strides{{packed ? 3 * size.w : size.w}};
            for (int32_t sampling : {0, 3}) {
                enc_test::Settings s;
                s.quality = 95;
                s.sampling = sampling;
                SCOPED_TRACE(testing::Message() << "RGB " << size.w << "x" << size.h << (packed ? " packed" : " planar")
                                                << " layout " << sampling);
                const enc_test::Encoded want = encode_at(scalar, size.w, size.h, format, rgb_planes, rgb_strides, s);
                ASSERT_EQ(want.rc, 0);
                for (const Levels& levels : vector_levels) {
                    const enc_test::Encoded got =
                        encode_at(levels, size.w, size.h, format, rgb_planes, rgb_strides, s);
                    ASSERT_EQ(got.bytes, want.bytes);
                    ++compared;
                }
            }
        }
    }
    // The skip comes after all comparisons have run, so every available level is still checked,
    // and any mismatch has already failed the test through ASSERT_EQ.
    if (vector_levels.size() < 3) GTEST_SKIP() << "no AVX2 on this processor: " << compared << " streams compared";
}

TEST(ColourKernel, VectorMcuMatchesTheScalarTwin) {
    if (jpeg_colour::simd_level().available() != jpeg_colour::Simd::kAvx2) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(41);
    // 48 bytes hold 16 packed RGB pixels; the 5 extra bytes make rows longer than the pixel data.
    const int stride = 3 * 16 + 5;
    std::vector<uint8_t> rgb(static_cast<size_t>(stride) * 16);
    for (int trial = 0; trial < 3000; ++trial) {
        // The trials cycle through four inputs: random bytes, only 0 and 255, all 255, and values
        // 0–2. These test rounding and clamping at both ends of the range.
        const int kind = trial % 4;
        for (auto& v : rgb) v = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? (rng() & 1 ? 255 : 0)
                                           : kind == 2 ? 255 : static_cast<uint8_t>(rng() % 3);
        for (int step : {3, 1}) {
            const uint8_t* r = rgb.data();
            // With step 3 the three channels interleave at offsets 0, 1 and 2. With step 1 each
            // row holds 16 R samples, then 16 G, then 16 B, all within the same row of `stride`
            // bytes.
            const uint8_t* g = step == 3 ? r + 1 : r + 16;
            const uint8_t* b = step == 3 ? r + 2 : r + 32;
            // 384 = 256 + 2 × 64: a 16 × 16 block of samples plus two 8 × 8 blocks.
            uint8_t want[384], got[384];
            jpeg_colour::mcu_420_scalar(r, g, b, step, stride, want);
            jpeg_colour::mcu_420_avx2(r, g, b, step, stride, got);
            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "trial " << trial << " step " << step;
        }
    }
}

}  // namespace
