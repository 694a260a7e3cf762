// Nadir logo: band heights, the unwrap of a logo picture and of the built-in
// disc, and the overlays at rotations 0 and 180.
#include <gtest/gtest.h>

#include <vector>

#include "calibration/stitch/nadir_logo.h"

namespace {

TEST(NadirBand, Heights) {
    EXPECT_EQ(nadir_band_rows(3840, 0.0f, false, true), 192);
    EXPECT_EQ(nadir_band_rows(3860, 0.0f, false, true), 192);    // 193 lowered to even
    EXPECT_EQ(nadir_band_rows(3860, 0.0f, false, false), 193);   // packed keeps it
    EXPECT_EQ(nadir_band_rows(3840, 0.1f, true, true), 384);
    EXPECT_EQ(nadir_band_rows(3840, 0.0999f, true, true), 384);
    EXPECT_EQ(nadir_band_rows(3850, 0.1f, true, false), 384);    // 385 lowered to even
    EXPECT_EQ(nadir_band_rows(3840, 3.0f, true, true), 1920);    // clamped to the picture
    EXPECT_EQ(nadir_band_rows(3840, -1.0f, true, true), 0);
    EXPECT_EQ(nadir_band_rows(3840, 1e30f, true, true), 1920);
}

// A square logo of one colour with the given alpha.
std::vector<uint8_t> flat_logo(int side, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> v(static_cast<size_t>(side) * side * 4);
    for (size_t i = 0; i < v.size(); i += 4) {
        v[i] = r; v[i + 1] = g; v[i + 2] = b; v[i + 3] = a;
    }
    return v;
}

TEST(NadirBand, PictureBandUsesTheConversionAndIsTransparentOutside) {
    const int W = 64, J = 16, side = 32;
    auto logo = flat_logo(side, 200, 100, 50, 255);
    std::vector<uint8_t> band(W * J * 3 / 2), alpha(W * J);
    nadir_logo_from_image_planar(band.data(), alpha.data(), W, J, logo.data(), side, 0.0f);
    const uint8_t Y = (66 * 200 + 129 * 100 + 25 * 50 + 4224) >> 8;
    const uint8_t U = (-38 * 200 - 74 * 100 + 112 * 50 + 32896) >> 8;
    const uint8_t V = (112 * 200 - 94 * 100 - 18 * 50 + 32896) >> 8;
    // Row 0 is the circle through the corners: the diagonal columns (45
    // degrees, W / 8) touch the picture, the axis columns fall outside.
    EXPECT_EQ(alpha[0], 0);
    EXPECT_EQ(band[0], 0);
    EXPECT_EQ(band[W * J + 0], 128);
    // The last rows lie near the centre: inside, the logo's colour.
    const int k = J - 2;
    EXPECT_EQ(band[k * W + 5], Y);
    EXPECT_EQ(alpha[k * W + 5], 255);
    EXPECT_EQ(band[W * J + (k / 2) * (W / 2) + 2], U);
    EXPECT_EQ(band[W * J + (W / 2) * (J / 2) + (k / 2) * (W / 2) + 2], V);

    std::vector<uint8_t> packed(W * J * 4);
    nadir_logo_from_image_packed(packed.data(), W, J, logo.data(), side, 0.0f);
    EXPECT_EQ(packed[0], 0);
    EXPECT_EQ(packed[3], 0);
    const uint8_t* p = &packed[(k * W + 5) * 4];
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 50);
    EXPECT_EQ(p[3], 255);
}

TEST(NadirOverlay, PackedBlendKeepsOrCopiesAndSetsTheFourthByte) {
    const int W = 8, H = 4, J = 2;
    std::vector<uint8_t> frame(W * H * 4, 77);
    std::vector<uint8_t> band(W * J * 4, 0);
    band[0] = 10; band[1] = 20; band[2] = 30; band[3] = 255;   // opaque
    band[4] = 10; band[5] = 20; band[6] = 30; band[7] = 0;     // transparent
    band[8] = 255; band[9] = 0; band[10] = 0; band[11] = 128;  // half
    nadir_logo_overlay_image_packed(frame.data(), band.data(), W, H, 4, J, 0);
    const uint8_t* row = &frame[(H - J) * W * 4];
    EXPECT_EQ(row[0], 10); EXPECT_EQ(row[1], 20); EXPECT_EQ(row[2], 30); EXPECT_EQ(row[3], 255);
    EXPECT_EQ(row[4], 77); EXPECT_EQ(row[5], 77); EXPECT_EQ(row[6], 77); EXPECT_EQ(row[7], 255);
    EXPECT_EQ(row[8], (77 * 127 + 255 * 128) / 255);
    EXPECT_EQ(row[9], (77 * 127) / 255);
    EXPECT_EQ(frame[0], 77);   // rows above the band untouched
    EXPECT_EQ(frame[3], 77);
}

TEST(NadirOverlay, PlanarPictureOverlay) {
    const int W = 8, H = 4, J = 2;
    std::vector<uint8_t> frame(W * H * 3 / 2, 90);
    std::vector<uint8_t> band(W * J * 3 / 2, 200), alpha(W * J, 0);
    alpha[0] = 1;     // any alpha above 0 is opaque at rotation 0
    alpha[W + 1] = 255;
    std::vector<uint8_t> f0 = frame;
    nadir_logo_overlay_image_planar(f0.data(), band.data(), alpha.data(), W, H, J, 0);
    EXPECT_EQ(f0[(H - J) * W + 0], 200);
    EXPECT_EQ(f0[(H - J) * W + 1], 90);
    EXPECT_EQ(f0[(H - J + 1) * W + 1], 200);
    EXPECT_EQ(f0[W * H + (H - J) / 2 * (W / 2)], 200);       // U of the block: top-left alpha 1
    EXPECT_EQ(f0[W * H + (H - J) / 2 * (W / 2) + 1], 90);
    // Rotation 180: blended over the bottom rows, chroma by the lower-right alpha.
    std::vector<uint8_t> f1 = frame;
    nadir_logo_overlay_image_planar(f1.data(), band.data(), alpha.data(), W, H, J, 180);
    EXPECT_EQ(f1[(H - J) * W + 0], (90 * 254 + 200 * 1) / 255);
    EXPECT_EQ(f1[(H - J + 1) * W + 1], 200);
    EXPECT_EQ(f1[W * H + (H - J) / 2 * (W / 2)], 200);
    // Rotations 90 and 270: nothing.
    std::vector<uint8_t> f2 = frame;
    nadir_logo_overlay_image_planar(f2.data(), band.data(), alpha.data(), W, H, J, 90);
    EXPECT_EQ(f2, frame);
}

TEST(NadirOverlay, GeneratedBandAtRotation180IsTheBandTurned) {
    const int W = 3840, H = 1920, J = nadir_band_rows(W, 0, false, true);
    ASSERT_EQ(J, 192);
    std::vector<uint8_t> band(static_cast<size_t>(W) * J * 3 / 2);
    nadir_logo_generate_planar(band.data(), W, J);
    std::vector<uint8_t> f0(static_cast<size_t>(W) * H * 3 / 2, 7), f180(f0);
    nadir_logo_overlay_generated_planar(f0.data(), band.data(), W, H, J, 0);
    nadir_logo_overlay_generated_planar(f180.data(), band.data(), W, H, J, 180);
    const size_t luma = static_cast<size_t>(W) * H;
    for (size_t i = 0; i < static_cast<size_t>(W) * J; i += 997) {
        EXPECT_EQ(f180[i], f0[luma - 1 - i]) << i;
    }
    EXPECT_EQ(f0[0], 7);
    EXPECT_EQ(f180[luma - 1], 7);
    // The built-in disc: the last band row lies at the hub, the first on the
    // disc's outer edge; the ring lies between.
    const uint8_t* y = nadir_logo_builtin_i420();
    EXPECT_EQ(band[static_cast<size_t>(J - 1) * W], y[128 * 256 + 128 + 1]);
    std::vector<uint8_t> packed(static_cast<size_t>(W) * J * 4);
    nadir_logo_generate_packed(packed.data(), W, J);
    std::vector<uint8_t> p0(static_cast<size_t>(W) * H * 4, 3), p180(p0);
    nadir_logo_overlay_generated_packed(p0.data(), packed.data(), W, H, J, 0);
    nadir_logo_overlay_generated_packed(p180.data(), packed.data(), W, H, J, 180);
    const size_t last = static_cast<size_t>(W) * H - 1;
    for (size_t i = 0; i < static_cast<size_t>(W) * J; i += 1009) {
        for (int b = 0; b < 4; ++b) EXPECT_EQ(p180[i * 4 + b], p0[(last - i) * 4 + b]);
    }
}

TEST(NadirLogo, BuiltinPictureIsADiscWithARing) {
    const uint8_t* rgba = nadir_logo_builtin_rgba();
    auto at = [&](int r, int c) { return rgba + (static_cast<size_t>(r) * 256 + c) * 4; };
    EXPECT_EQ(at(0, 0)[3], 0);            // corner: transparent
    EXPECT_EQ(at(128, 128)[3], 255);      // centre: opaque hub
    EXPECT_GT(at(128, 128 + 102)[0], at(128, 128 + 60)[0]);   // the light ring
    const uint8_t* i420 = nadir_logo_builtin_i420();
    const uint8_t* p = at(128, 128);
    EXPECT_EQ(i420[128 * 256 + 128], (66 * p[0] + 129 * p[1] + 25 * p[2] + 4224) >> 8);
}

}  // namespace
