// The Laplacian pyramid: building and collapsing give back the plane, the
// resamplers match the 25-tap rules they are defined by, and the base tone
// and detail tables hold their listed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "enhance/common/upsample2.h"
#include "enhance/pyramid_boost.h"
#include "tests/enhance/reference_script.h"

namespace {

using namespace enhance;
using enhance_test::textured_plane;

// The free functions take a pointer to the pointer, so these deleters pass the address of their
// local copy.
struct PyramidFree {
    void operator()(laplacian_pyramid* p) const { laplacian_pyramid_free(&p); }
};
using PyramidPtr = std::unique_ptr<laplacian_pyramid, PyramidFree>;
struct ImageFree {
    void operator()(pyramid_image* p) const { pyramid_image_free(&p); }
};
using ImagePtr = std::unique_ptr<pyramid_image, ImageFree>;

// stride may exceed w, giving source rows with padding bytes the pyramid must step over.
struct SizeCase { int w, h, stride; };

class RoundTrip : public ::testing::TestWithParam<SizeCase> {};

// Collapsing an unchanged pyramid gives the plane back exactly, rows at the
// width rounded up to 4, the bytes between rows untouched.
TEST_P(RoundTrip, CollapseGivesThePlaneBack) {
    const auto [w, h, stride] = GetParam();
    // Random bytes fill the whole strided buffer, padding included; the top half of the rows is
    // then overwritten with textured content, so the plane has both noise and smooth shading.
    auto src = enhance_test::random_plane(static_cast<size_t>(stride) * h, w * 7 + h);
    const auto textured = textured_plane(w, h, 3);
    for (int y = 0; y < h / 2; ++y) std::copy_n(textured.begin() + y * w, w, src.begin() + y * stride);
    PyramidPtr p(laplacian_pyramid_build(src.data(), w, h, stride, 5));
    ASSERT_TRUE(p);
    const int out_stride = pyramid_destination_stride(w);
    // The 0xA5 fill shows whether collapse writes anything past the width in each destination row.
    std::vector<uint8_t> out(static_cast<size_t>(out_stride) * h, 0xA5);
    laplacian_pyramid_collapse(p.get(), out.data());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < out_stride; ++x) {
            const uint8_t want = x < w ? src[static_cast<size_t>(y) * stride + x] : 0xA5;
            ASSERT_EQ(out[static_cast<size_t>(y) * out_stride + x], want) << x << "," << y;
        }
    }
}

// Cases include strides wider than the width (33/40, 7/9, 101/128), a 1x1 plane, and odd sizes in
// both directions.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(SizeCase{64, 48, 64}, SizeCase{33, 31, 40}, SizeCase{31, 45, 31},
                                           SizeCase{7, 5, 9}, SizeCase{1, 1, 1}, SizeCase{101, 67, 128},
                                           SizeCase{640, 360, 640}, SizeCase{30, 200, 30}));

TEST(Pyramid, LevelCountsAndSizes) {
    struct Case { int w, h, requested, levels; };
    // In every case the coarsest level's smaller side is at least 2 unless the plane is smaller
    // than that, and never more levels than asked, nor fewer than one: 31x100 stops at 3x12, since
    // a fifth level would be 1 wide.
    const Case cases[] = {{32, 32, 5, 5}, {31, 100, 5, 4}, {1000, 64, 5, 5}, {1000, 64, 9, 6},
                          {2, 2, 5, 1},   {3, 3, 5, 1},    {4, 4, 5, 2},     {16, 17, 5, 4},
                          {64, 64, 0, 1}, {1, 1, 5, 1}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> src(static_cast<size_t>(c.w) * c.h, 9);
        PyramidPtr p(laplacian_pyramid_build(src.data(), c.w, c.h, c.w, c.requested));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->levels, c.levels) << c.w << "x" << c.h << " asking " << c.requested;
        for (int k = 0; k < p->levels; ++k) {
            EXPECT_EQ(p->level[k]->width, c.w >> k);
            EXPECT_EQ(p->level[k]->height, c.h >> k);
            // Level strides are the width rounded up to even, e.g. 31 gives 32.
            EXPECT_EQ(p->level[k]->stride, ((c.w >> k) + 1) & ~1);
        }
    }
    EXPECT_EQ(laplacian_pyramid_build(nullptr, 0, 5, 0, 5), nullptr);
    // Destination strides round up to a multiple of 4, so even a 1-wide plane gets 4.
    EXPECT_EQ(pyramid_destination_stride(30), 32);
    EXPECT_EQ(pyramid_destination_stride(32), 32);
    EXPECT_EQ(pyramid_destination_stride(1), 4);
}

TEST(Pyramid, FreeClearsThePointer) {
    // A 5-wide single-channel image has stride 6, its width rounded up to even.
    pyramid_image* image = pyramid_image_create(5, 3, 1);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->stride, 6);
    pyramid_image_free(&image);
    EXPECT_EQ(image, nullptr);
    // Freeing an already cleared pointer, or passing null, must be accepted.
    pyramid_image_free(&image);
    pyramid_image_free(nullptr);
    laplacian_pyramid* p = nullptr;
    laplacian_pyramid_free(&p);
    EXPECT_EQ(pyramid_image_create(0, 3, 1), nullptr);
}

// a - b over every sample of the rows, the padding column of an odd width
// included; other channel counts are left to the resamplers' callers.
TEST(Pyramid, SubtractAndOneChannelOnly) {
    // 3x2 images have stride 4, so 8 samples span both rows including the padding column, which
    // subtract also fills.
    ImagePtr a(pyramid_image_create(3, 2, 1)), b(pyramid_image_create(3, 2, 1)), d(pyramid_image_create(3, 2, 1));
    for (int i = 0; i < 8; ++i) {
        a->samples[i] = static_cast<int16_t>(10 * i);
        b->samples[i] = static_cast<int16_t>(i * i);
    }
    pyramid_image_subtract(a.get(), b.get(), d.get());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(d->samples[i], 10 * i - i * i);
    // Strides count samples, so 4 pixels of 3 channels give 12.
    ImagePtr rgb(pyramid_image_create(4, 4, 3)), small(pyramid_image_create(2, 2, 1));
    EXPECT_EQ(rgb->stride, 12);
    small->samples[0] = 42;
    pyramid_downsample(rgb.get(), small.get());
    // The 42 left in place shows that downsampling a three-channel source writes nothing.
    EXPECT_EQ(small->samples[0], 42);
}

// Brute force of the two 25-tap rules on int16 samples: each output (i, j)
// sums K(u) K(v) source(index(i, u), index(j, v)), indices clamped, >> 8.
template <typename Index>
std::vector<int> direct(const std::vector<int>& src, int sw, int sh, int w, int h, Index index) {
    // The binomial weights sum to 16 in each direction, 256 over both, hence the shift by 8.
    static const int k[5] = {1, 4, 6, 4, 1};
    std::vector<int> out(static_cast<size_t>(w) * h);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            int sum = 0;
            for (int u = -2; u <= 2; ++u)
                for (int v = -2; v <= 2; ++v)
                    sum += k[u + 2] * k[v + 2] *
                           src[std::clamp(index(i, u), 0, sh - 1) * sw + std::clamp(index(j, v), 0, sw - 1)];
            out[i * w + j] = sum >> 8;
        }
    return out;
}

std::vector<int> down_direct(const std::vector<int>& large, int lw, int lh, int sw, int sh) {
    // Output i is centred on source sample 2i, so the small grid takes every other large sample
    // after smoothing.
    return direct(large, lw, lh, sw, sh, [](int i, int u) { return 2 * i + u; });
}

std::vector<int> up_direct(const std::vector<int>& small, int sw, int sh, int lw, int lh) {
    // Each tap reads small sample (i + u) >> 1; for i = 3 the taps read 0, 1, 1, 2, 2, weighting
    // sample 1 by 4 + 6 and sample 2 by 4 + 1.
    return direct(small, sw, sh, lw, lh, [](int i, int u) { return (i + u) >> 1; });
}

// image_of copies packed values into an image's strided rows and values_of reads them back without
// the padding, so results compare with plain vectors.
ImagePtr image_of(const std::vector<int>& values, int w, int h) {
    ImagePtr image(pyramid_image_create(w, h, 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->samples[y * image->stride + x] = static_cast<int16_t>(values[y * w + x]);
    return image;
}

std::vector<int> values_of(const pyramid_image& image) {
    std::vector<int> out;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) out.push_back(image.samples[y * image.stride + x]);
    return out;
}

// The separable forms against the 25-tap rules, signed samples (detail
// levels are negative too), odd and tiny sizes.
TEST(PyramidResample, MatchesTheTwentyFiveTapRules) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-300, 300);
    for (const auto& [lw, lh] : std::vector<std::pair<int, int>>{{2, 2}, {3, 2}, {5, 7}, {9, 4}, {31, 17}, {64, 33}, {1, 6}}) {
        // The small side is at least 1, so a 1-wide large image still has a 1-wide target.
        const int sw = std::max(lw >> 1, 1), sh = std::max(lh >> 1, 1);
        std::vector<int> large(static_cast<size_t>(lw) * lh), small(static_cast<size_t>(sw) * sh);
        for (auto& v : large) v = d(rng);
        for (auto& v : small) v = d(rng);
        auto li = image_of(large, lw, lh);
        auto si = image_of(small, sw, sh);
        pyramid_downsample(li.get(), si.get());
        EXPECT_EQ(values_of(*si), down_direct(large, lw, lh, sw, sh)) << lw << "x" << lh;
        // Rebuilt because the downsample above overwrote the small image's values.
        si = image_of(small, sw, sh);
        pyramid_upsample(si.get(), li.get());
        EXPECT_EQ(values_of(*li), up_direct(small, sw, sh, lw, lh)) << lw << "x" << lh;
    }
}

// The 8-bit upsampler of the shared primitive, the same rule; and the listed
// row: (0, 255) upsampled to four columns gives 15, 79, 175, 239.
TEST(PyramidResample, ByteUpsamplerAndListedRow) {
    // Both rows are the same, so every output row equals the horizontal result; in column 1 the
    // 255 sample gets weight 4 + 1 of 16, and 255 * 5 / 16 truncates to 79.
    const std::vector<uint8_t> two = {0, 255, 0, 255};
    std::vector<uint8_t> four(16);
    // Scratch holds three times the destination width in int32, the size both calls here use.
    std::vector<int32_t> scratch(3 * 4);
    upsample2_binomial(two.data(), 2, 2, 2, four.data(), 4, 4, 4, scratch.data());
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(std::vector<uint8_t>(four.begin() + 4 * y, four.begin() + 4 * y + 4),
                  (std::vector<uint8_t>{15, 79, 175, 239}));
    }
    for (const auto& [sw, sh] : std::vector<std::pair<int, int>>{{3, 5}, {17, 9}, {40, 2}}) {
        // The destination is 2 * sw + 1 wide and 2 * sh - 1 high, not exactly double, and its
        // stride adds 3 bytes of row padding.
        const int dw = 2 * sw + 1, dh = 2 * sh - 1, stride = dw + 3;
        const auto src = enhance_test::random_plane(static_cast<size_t>(sw) * sh, sw * sh);
        std::vector<uint8_t> out(static_cast<size_t>(stride) * dh, 0);
        std::vector<int32_t> scratch(3 * dw);
        upsample2_binomial(src.data(), sw, sw, sh, out.data(), dw, stride, dh, scratch.data());
        const auto want = up_direct(std::vector<int>(src.begin(), src.end()), sw, sh, dw, dh);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) ASSERT_EQ(out[y * stride + x], want[y * dw + x]) << sw << " " << x << "," << y;
    }
}

// Because the weights sum to 256, a constant plane keeps its value through both resamplers, edges
// included.
TEST(PyramidResample, ConstantStaysConstant) {
    auto large = image_of(std::vector<int>(40 * 30, 77), 40, 30);
    auto small = image_of(std::vector<int>(20 * 15, 0), 20, 15);
    pyramid_downsample(large.get(), small.get());
    EXPECT_EQ(values_of(*small), std::vector<int>(20 * 15, 77));
    pyramid_upsample(small.get(), large.get());
    EXPECT_EQ(values_of(*large), std::vector<int>(40 * 30, 77));
}

TEST(PyramidDetailLut, ListedCoefficients) {
    struct Case { float gain; int in, want; };
    // With gain 1, small coefficients double (10 to 20), those near 30 become 30, and 100 is
    // unchanged; gain 0 leaves 10 as it is; signs are kept.
    const Case cases[] = {{1.0f, 10, 20},  {1.0f, 14, 28},  {1.0f, 15, 30},  {1.0f, 29, 30},
                          {1.0f, 30, 30},  {1.0f, 100, 100}, {1.0f, -5, -10}, {1.0f, -20, -30},
                          {1.0f, -30, -30}, {1.0f, 0, 0},    {0.5f, 3, 4},    {-0.5f, 5, 2},
                          {-0.5f, -5, -2}, {0.0f, 10, 10},  {5.0f, 9, 27},   {5.0f, 10, 30}};
    for (const auto& c : cases) {
        int16_t plane[3] = {static_cast<int16_t>(c.in), 1, 2};
        // Width 1 and stride 3 in a one-row plane, so only plane[0] is inside the image.
        pyramid_detail_lut(plane, 1, 3, 1, c.gain);
        EXPECT_EQ(plane[0], c.want) << "gain " << c.gain << " coefficient " << c.in;
        EXPECT_EQ(plane[1], 1);  // outside the width
    }
}

TEST(PyramidBaseTone, ListedTableValues) {
    int32_t t[256];
    // At strength 0 the table is the identity except at level 0, per the comment beside the check.
    pyramid_base_tone_table(0, 50, 0.0f, t);
    EXPECT_EQ(t[0], 1);  // exp(-0.5) + 0.5
    for (int i = 1; i < 256; ++i) ASSERT_EQ(t[i], i);
    pyramid_base_tone_table(0, 50, 1.0f, t);
    EXPECT_EQ(t[0], 9);
    EXPECT_EQ(t[10], 38);
    EXPECT_EQ(t[50], 83);
    EXPECT_EQ(t[100], 120);
    EXPECT_EQ(t[150], 156);
    for (int i = 179; i < 256; ++i) ASSERT_EQ(t[i], i);
    pyramid_base_tone_table(0, 10, 1.0f, t);
    EXPECT_EQ(t[0], 17);
    EXPECT_EQ(t[10], 52);
    pyramid_base_tone_table(0, 120, 1.0f, t);
    EXPECT_EQ(t[0], 3);
    EXPECT_EQ(t[10], 23);
    // Entry 89 is 112 at strength 1 whatever the mean, the darker entries depending on it.
    for (int mean : {0, 10, 25, 50, 89, 90, 200}) {
        pyramid_base_tone_table(0, mean, 1.0f, t);
        EXPECT_EQ(t[89], 112) << mean;
    }
}

// Strong strengths and samples outside 0..255 stay within the table.
TEST(PyramidBaseTone, KeptWithinLevels) {
    int32_t t[256];
    for (float strength : {3.0f, 8.0f, -4.0f}) {
        // Strengths above the listed ones and a negative one must still give entries in 0..255.
        pyramid_base_tone_table(0, 10, strength, t);
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(t[i] >= 0 && t[i] <= 255) << strength << " at " << i;
    }
    int16_t plane[4] = {-20, 300, 0, 255};
    // Samples below 0 and above 255 must be looked up as levels 0 and 255.
    pyramid_base_tone(plane, 0, 4, 4, 1, 1.0f);
    // 535 / 4 truncates to 133; the raw samples, out-of-range ones included, make up the mean.
    pyramid_base_tone_table(0, 133, 1.0f, t);  // mean (-20 + 300 + 0 + 255) / 4
    EXPECT_EQ(plane[0], t[0]);
    EXPECT_EQ(plane[1], t[255]);
    EXPECT_EQ(plane[3], t[255]);
}

// Planes whose smaller side is under 32 have fewer levels: the boost maps the
// detail of the middle levels that exist and tones the coarsest, as the steps
// done one by one.
TEST(PyramidDetailBoost, SmallPlanesUseTheLevelsThatExist) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{20, 24}, {5, 9}, {1, 1}, {31, 64}, {40, 40}}) {
        const auto src = textured_plane(w, h, 21, 0, 140);
        const int stride = pyramid_destination_stride(w);
        std::vector<uint8_t> got(static_cast<size_t>(stride) * h, 0), want = got;
        pyramid_detail_boost(src.data(), got.data(), w, h, w, 1.0f, 1.0f);

        // The steps done by hand: a pyramid of up to five levels, detail mapping on levels 1 to
        // min(3, levels - 2), then toning of the coarsest level and collapse.
        PyramidPtr p(laplacian_pyramid_build(src.data(), w, h, w, 5));
        ASSERT_TRUE(p);
        // For 5x9, two levels are built, so no detail level is mapped; for 1x1 the single level is
        // both finest and coarsest and only gets toned.
        for (int k = 1; k <= std::min(3, p->levels - 2); ++k) {
            pyramid_detail_lut(p->level[k]->samples, p->level[k]->width, p->level[k]->stride, p->level[k]->height, 1.0f);
        }
        pyramid_image& base = *p->level[p->levels - 1];
        pyramid_base_tone(base.samples, 0, base.width, base.stride, base.height, 1.0f);
        laplacian_pyramid_collapse(p.get(), want.data());
        EXPECT_EQ(got, want) << w << "x" << h;
    }
}

TEST(PyramidDetailBoost, BrightensADarkPlane) {
    const int w = 160, h = 96;
    const auto src = textured_plane(w, h, 22, 0, 80);
    // 160 is a multiple of 4, so the destination stride equals the width and the buffer needs no
    // padding.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    pyramid_detail_boost(src.data(), out.data(), w, h, w, 1.0f, 1.0f);
    double in_sum = 0, out_sum = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        in_sum += src[i];
        out_sum += out[i];
    }
    // On a 0..80 plane the boost must raise the total level by more than a fifth.
    EXPECT_GT(out_sum, in_sum * 1.2);
}

// One booster over frames of changing sizes gives what a fresh call gives.
TEST(PyramidBooster, ReusedAcrossSizes) {
    PyramidBooster booster;
    // The size goes down and back up, so a reused booster must give results that do not depend on
    // earlier frames.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{64, 48}, {64, 48}, {30, 90}, {64, 48}}) {
        const auto src = textured_plane(w, h, static_cast<uint32_t>(w + h), 10, 200);
        const int stride = pyramid_destination_stride(w);
        std::vector<uint8_t> a(static_cast<size_t>(stride) * h, 0), b = a;
        ASSERT_TRUE(booster.run(src.data(), a.data(), w, h, w, 0.7f, 0.5f));
        pyramid_detail_boost(src.data(), b.data(), w, h, w, 0.7f, 0.5f);
        EXPECT_EQ(a, b) << w << "x" << h;
    }
}

}  // namespace
