// The stitcher's life cycle: refusals, what one frame gets, and the logo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "calibration/stitch/nadir_logo.h"
#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitch_map.h"
#include "calibration/stitcher.h"
#include "tests/support/stitch_records.h"

namespace {

using stitch_records::make_record;
using stitch_records::random_bytes;

// Both frames use 4:2:0 planar sizes of kW x kH x 3 / 2 bytes unless a test says otherwise.
constexpr int kW = 960, kH = 480;   // input and output 960 x 480

// Wraps stitcher_create with a 960 x 480 input and a 2 * out_h x out_h output, with the other
// numeric arguments fixed as written. With the default out_h, the output is also 960 x 480.
StitcherContext* create(const DualLensRecord* rec, int format = 0, int rotation = 0,
                        int logo = 0, const uint8_t* picture = nullptr, int side = 0,
                        int out_h = kH) {
    return stitcher_create(rec, kW, kH, 2 * out_h, out_h, format, 0.1f, 0.0f, rotation, 1, logo,
                           picture, side);
}

// Creation is refused with null for a null record and an odd output height of 1921. It is also
// refused for rotation 45, a seam count of 75 (above the 50 the map builder accepts) and a logo
// picture of side 1. stitcher_free is then called with null, and the test expects it to return.
TEST(Stitcher, Refusals) {
    DualLensRecord rec = make_record();
    EXPECT_EQ(stitcher_create(nullptr, 3840, 1920, 3840, 1920, 0, 0, 0, 0, 1, 0, nullptr, 0), nullptr);
    EXPECT_EQ(stitcher_create(&rec, 3840, 1920, 3840, 1921, 0, 0, 0, 0, 1, 0, nullptr, 0), nullptr);
    EXPECT_EQ(create(&rec, 0, 45), nullptr);
    DualLensRecord bad = rec;
    bad.seam_count = 75;
    EXPECT_EQ(create(&bad), nullptr);
    std::vector<uint8_t> picture(16, 255);
    EXPECT_EQ(create(&rec, 0, 0, 1, picture.data(), 1), nullptr);   // a 1 x 1 logo
    stitcher_free(nullptr);
}

// Without a logo, stitcher_process must give byte for byte what remap_apply_planar gives with maps
// from stitch_maps_create for the same geometry. Map b is passed before map a, as the stitcher
// does.
TEST(Stitcher, ProcessRunsTheAppliersAndTheLogo) {
    DualLensRecord rec = make_record();
    StitchMaps m;
    ASSERT_EQ(stitch_maps_create(&rec, stitch_geometry(kW, kH, kW, kW / 2, 0), &m),
              STITCH_OK);
    auto src = random_bytes(size_t{kW} * kH * 3 / 2, 5);
    std::vector<uint8_t> want(size_t{kW} * (kW / 2) * 3 / 2), got(want.size());
    remap_apply_planar(src.data(), kW, kH, want.data(), m.b.data(), m.a.data(), m.size.columns,
                       m.size.rows);
    StitcherContext* ctx = create(&rec, 0, 0, 0, nullptr, 0, kW / 2);
    ASSERT_NE(ctx, nullptr);
    stitcher_process(ctx, src.data(), got.data());
    EXPECT_EQ(got, want);
    stitcher_free(ctx);

    // With the built-in logo the bottom 960 / 20 = 48 rows are the band.
    ctx = create(&rec, 0, 0, 1, nullptr, 0, kW / 2);
    ASSERT_NE(ctx, nullptr);
    stitcher_process(ctx, src.data(), got.data());
    std::vector<uint8_t> band(size_t{kW} * 48 * 3 / 2);
    nadir_logo_generate_planar(band.data(), kW, 48);
    // top is the offset of the first band row in the luma plane: 960 x 432. Only luma is checked:
    // the band's 960 x 48 luma bytes at the bottom, and every luma byte above the band unchanged
    // from the plain stitch.
    const size_t top = size_t{kW} * (kW / 2 - 48);
    EXPECT_TRUE(std::equal(band.begin(), band.begin() + kW * 48, got.begin() + top));
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + top, got.begin()));
    stitcher_free(ctx);
}

// A context created with 8 threads must stitch the same frame identically to the default one at 0
// and 270. The threaded creator also refuses a null record.
TEST(Stitcher, ThreadedCreationStitchesTheSameFrames) {
    DualLensRecord rec = make_record();
    auto src = random_bytes(size_t{kW} * kH * 3 / 2, 11);
    for (int rotation : {0, 270}) {
        std::vector<uint8_t> one(size_t{kW} * kH * 3 / 2), eight(one.size());
        StitcherContext* a = create(&rec, 0, rotation);
        StitcherContext* b = stitcher_create_threaded(&rec, kW, kH, kW, kH, 0, 0.1f, 0.0f,
                                                      rotation, 1, 0, nullptr, 0, 8);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        stitcher_process(a, src.data(), one.data());
        stitcher_process(b, src.data(), eight.data());
        EXPECT_EQ(one, eight) << rotation;
        stitcher_free(a);
        stitcher_free(b);
    }
    EXPECT_EQ(stitcher_create_threaded(nullptr, kW, kH, kW, kH, 0, 0, 0, 0, 1, 0, nullptr, 0, 4),
              nullptr);
}

// Frames as planes with padded rows, each thread with its own scratch, get
// what stitcher_process gives, logo included; other formats are refused.
TEST(Stitcher, PlanesWithStridesOnSeveralThreads) {
    // Copies the packed frame into three planes, each row followed by 24 padding bytes of 0xcc.
    // Output read from the padding would therefore differ from stitcher_process's output on the
    // packed source.
    DualLensRecord rec = make_record();
    auto src = random_bytes(size_t{kW} * kH * 3 / 2, 13);
    constexpr int pad = 24;
    std::vector<uint8_t> padded(size_t{kW + pad} * kH * 2, 0xcc);
    PlanarSource planes;
    const uint8_t* from = src.data();
    uint8_t* to = padded.data();
    // Plane 0 is the full-size luma, and planes 1 and 2 are half-size chroma. from advances by the
    // row width, and to by width plus pad.
    for (int k = 0; k < 3; ++k) {
        const int w = k ? kW / 2 : kW, h = k ? kH / 2 : kH;
        planes.planes[k] = to;
        planes.strides[k] = w + pad;
        for (int y = 0; y < h; ++y, from += w, to += w + pad) std::copy(from, from + w, to);
    }
    for (int rotation : {0, 270}) {
        StitcherContext* ctx = create(&rec, 0, rotation, 1, nullptr, 0, kW / 2);
        ASSERT_NE(ctx, nullptr);
        std::vector<uint8_t> want(size_t{kW} * (kW / 2) * 3 / 2);
        stitcher_process(ctx, src.data(), want.data());
        std::vector<std::vector<uint8_t>> got(3, std::vector<uint8_t>(want.size()));
        std::vector<StitchScratch> scratch(3);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 3; ++t) {
            // Each thread's scratch is prepared before its thread starts. Each thread stitches
            // three times into its own buffer, so repeated and concurrent calls on one context are
            // both checked against want.
            ASSERT_TRUE(stitcher_scratch_prepare(ctx, &scratch[t]));
            threads.emplace_back([&, t] {
                for (int n = 0; n < 3; ++n) stitcher_process_planes(ctx, planes, got[t].data(), &scratch[t]);
            });
        }
        for (std::thread& t : threads) t.join();
        for (const auto& g : got) EXPECT_EQ(g, want) << rotation;
        stitcher_free(ctx);
    }
    // For a context of format 2, scratch preparation returns false.
    StitcherContext* packed = create(&rec, 2);
    ASSERT_NE(packed, nullptr);
    StitchScratch scratch;
    EXPECT_FALSE(stitcher_scratch_prepare(packed, &scratch));
    stitcher_free(packed);
}

TEST(Stitcher, FormatsAndRotations) {
    DualLensRecord rec = make_record();
    // Format 1 with the logo on and no picture: no band, frames get no patch.
    StitcherContext* ctx = create(&rec, 1, 0, 1);
    ASSERT_NE(ctx, nullptr);
    // Format 1 frames are packed at 3 bytes a pixel, so a 960-wide row takes 2880 bytes. The
    // output stride comes from stitch_packed_stride, and the expected frame from
    // remap_apply_packed with maps for the 960 x 480 output.
    const int stride = 3 * kW;
    auto src = random_bytes(size_t{stride} * kH, 6);
    std::vector<uint8_t> got(static_cast<size_t>(stitch_packed_stride(kH, 3)) * kH, 0);
    stitcher_process(ctx, src.data(), got.data());
    StitchMaps m;
    ASSERT_EQ(stitch_maps_create(&rec, stitch_geometry(kW, kH, 2 * kH, kH, 0), &m), STITCH_OK);
    std::vector<uint8_t> want(got.size(), 0);
    remap_apply_packed(src.data(), stride, 3, want.data(), m.b.data(), m.a.data(), m.size.columns,
                       m.size.rows);
    EXPECT_EQ(got, want);
    stitcher_free(ctx);

    // Rotation 90 fills every sample; an unknown format writes nothing.
    for (int rotation : {90, 270}) {
        ctx = create(&rec, 0, rotation);
        ASSERT_NE(ctx, nullptr);
        auto planar = random_bytes(size_t{kW} * kH * 3 / 2, 7);
        // a starts all 0 and b all 255. They can only come out equal if the stitch writes every
        // byte of both.
        std::vector<uint8_t> a(size_t{2 * kH} * kH * 3 / 2, 0), b(a.size(), 255);
        stitcher_process(ctx, planar.data(), a.data());
        stitcher_process(ctx, planar.data(), b.data());
        EXPECT_EQ(a, b) << rotation;
        stitcher_free(ctx);
    }
    // With format 7, the buffer of 9s must come back unchanged.
    ctx = create(&rec, 7);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> untouched(size_t{2 * kH} * kH * 4, 9);
    stitcher_process(ctx, src.data(), untouched.data());
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t v) { return v == 9; }));
    stitcher_free(ctx);
}

// A half turn reverses the maps, so the luma of a frame stitched at 180
// degrees is the frame stitched at 0 turned by half a turn (outside the blend
// bands, whose weights run left to right either way).
TEST(Stitcher, HalfTurnTurnsTheOutput) {
    DualLensRecord rec = make_record();
    auto src = random_bytes(size_t{kW} * kH * 3 / 2, 8);
    std::vector<uint8_t> up(size_t{2 * kH} * kH * 3 / 2), down(up.size());
    StitcherContext* c0 = create(&rec, 0, 0);
    StitcherContext* c180 = create(&rec, 0, 180);
    ASSERT_NE(c0, nullptr);
    ASSERT_NE(c180, nullptr);
    stitcher_process(c0, src.data(), up.data());
    stitcher_process(c180, src.data(), down.data());
    stitcher_free(c0);
    stitcher_free(c180);
    const int W = 2 * kH;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < W; ++x) {
            // With W = 960 this skips columns 216 to 264 and 696 to 744, the blend bands around
            // the seams.
            if (std::abs(x - W / 4) <= 24 || std::abs(x - 3 * W / 4) <= 24) continue;
            // Only the luma plane, the first W x kH bytes, is compared. Output pixel (x, y) at 180
            // must equal pixel (W - 1 - x, kH - 1 - y) at 0.
            ASSERT_EQ(down[size_t(y) * W + x], up[size_t(kH - 1 - y) * W + (W - 1 - x)])
                << y << "," << x;
        }
    }
}

// With no pairs, seam_pairs_max_row gives -10006. With the three pairs of a 200-degree model 1300
// record, it gives 194.
TEST(Stitcher, SeamPairsMaxRow) {
    DualLensRecord rec = make_record(200.0f, 1300, 3);
    EXPECT_EQ(seam_pairs_max_row(rec.seam1, 0), -10006.0f);
    EXPECT_EQ(seam_pairs_max_row(rec.seam1, 3), 200.0f - 6.0f);
}

}  // namespace
