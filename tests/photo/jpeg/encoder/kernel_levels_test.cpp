// The encoder writes the same stream whichever kernels run: every vector
// level of the forward transform and of the block symbols against the
// scalar twins, over odd sizes, every layout, packed input (pixel steps
// other than 1), both quantisers and the qualities the photo converter uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "photo/jpeg/blockcode/block_symbols.h"
#include "photo/jpeg/fdct/fdct_kernels.h"
#include "photo/jpeg_encoder.h"
#include "tests/photo/jpeg/encoder/encoder_test_util.h"

namespace {

struct Levels {
    jpeg_fdct::Simd fdct;
    jpeg_blockcode::Simd symbols;
};

// The kernels are chosen when an encoder is created.
enc_test::Encoded encode_at(const Levels& levels, int w, int h, uint32_t format, const JpegPlanes& planes,
                            const JpegEncStrides& strides, const enc_test::Settings& settings) {
    jpeg_fdct::force_simd(levels.fdct);
    jpeg_blockcode::force_simd(levels.symbols);
    enc_test::Encoded e = enc_test::encode(w, h, format, planes, strides, settings);
    jpeg_fdct::force_simd(jpeg_fdct::simd_available());
    jpeg_blockcode::force_simd(jpeg_blockcode::simd_available());
    return e;
}

// Noise over the test plane, so that every quantiser sees large and small
// values and every run length.
std::vector<uint8_t> noisy(int w, int h, int seed, int noise) {
    return enc_test::make_plane(w, h, seed, noise);
}

TEST(EncoderKernelLevels, EveryLevelWritesTheScalarStream) {
    const Levels scalar{jpeg_fdct::Simd::kScalar, jpeg_blockcode::Simd::kScalar};
    std::vector<Levels> vector_levels = {{jpeg_fdct::Simd::kSse2, jpeg_blockcode::Simd::kScalar}};
    if (jpeg_fdct::simd_available() == jpeg_fdct::Simd::kAvx2)
        vector_levels.push_back({jpeg_fdct::Simd::kAvx2, jpeg_blockcode::Simd::kScalar});
    if (jpeg_blockcode::simd_available() == jpeg_blockcode::Simd::kAvx2)
        vector_levels.push_back({jpeg_fdct::simd_available(), jpeg_blockcode::Simd::kAvx2});
    struct Size {
        int w, h;
    };
    int compared = 0;
    for (const Size size : {Size{1, 1}, Size{37, 29}, Size{77, 45}, Size{64, 64}, Size{130, 19}}) {
        for (int layout = 0; layout < 5; ++layout) {
            const uint32_t format = layout == 4 ? JPEG_ENC_FORMAT_GREY : JPEG_ENC_FORMAT_I420 + layout;
            enc_test::Planar p = enc_test::make_planar(size.w, size.h, layout, size.w * 3 + layout);
            p.y = noisy(size.w, size.h, layout + 1, layout == 1 ? 120 : 30);
            JpegPlanes planes;
            JpegEncStrides strides;
            enc_test::planar_view(p, planes, strides);
            for (int64_t quality : {50, 90, 100}) {
                for (int64_t dct_mode : {0, 1}) {
                    enc_test::Settings s;
                    s.quality = quality;
                    s.dct_mode = dct_mode;
                    s.restart = size.w == 77 ? 3 : 0;
                    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " layout " << layout << " quality "
                                                    << quality << " mode " << dct_mode);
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
    if (vector_levels.size() < 3) GTEST_SKIP() << "no AVX2 on this processor: " << compared << " streams compared";
}

}  // namespace
