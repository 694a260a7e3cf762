// The plane utilities against the NumPy reference
// tests/enhance/planes/planes_reference.py.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "enhance/plane_utils.h"
#include "tests/enhance/reference_script.h"

namespace {

namespace ts = testing_support;
using namespace enhance;
using enhance_test::random_plane;
using enhance_test::textured_plane;

// Each call runs the Python script with the given arguments and returns its exit status, stdout
// and stderr.
const enhance_test::Reference reference("tests/enhance/planes/planes_reference.py");

std::string str(int v) { return std::to_string(v); }

TEST(PlanesReference, UpsampleBilinear) {
    ts::TempDir dir;
    struct Case { int sw, sh, channels, w, h; };
    // The cases mix upscales from 2 x 2, ratios that do not divide evenly (20 to 320 x 193), and
    // one-, two- and three-channel samples.
    for (const Case c : {Case{2, 2, 1, 32, 32}, Case{20, 12, 1, 320, 193}, Case{7, 5, 3, 50, 41}, Case{16, 9, 2, 17, 10}}) {
        const auto small = random_plane(static_cast<size_t>(c.sw) * c.sh * c.channels, c.sw * c.sh);
        ts::write_file(dir.file("in"), small);
        const auto r = reference({"upsample", dir.file("in"), str(c.sw), str(c.sh), str(c.channels), str(c.w),
                                  str(c.h), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        // The output stride is 5 bytes past the row, so the padding is never compared. The
        // reference file holds packed rows of w x channels bytes.
        const int row = c.w * c.channels, stride = row + 5;
        std::vector<uint8_t> out(static_cast<size_t>(stride) * c.h, 0);
        upsample_bilinear(small.data(), c.sw, c.sw * c.channels, c.sh, c.channels, out.data(), c.w, stride, c.h);
        const auto want = ts::read_file(dir.file("out"));
        for (int y = 0; y < c.h; ++y)
            ASSERT_EQ(0, std::memcmp(out.data() + y * stride, want.data() + y * row, row)) << c.sw << " row " << y;
    }
}

TEST(PlanesReference, ResizeBilinearStrided) {
    ts::TempDir dir;
    struct Case { int sw, sh, step, dw, dh; };
    // Steps 1, 2 and 3 are tried, with both shrinking and enlarging sizes.
    for (const Case c : {Case{64, 48, 1, 32, 24}, Case{157, 93, 1, 61, 40}, Case{40, 30, 1, 97, 71},
                         Case{60, 20, 2, 30, 10}, Case{33, 17, 3, 50, 9}}) {
        const auto src = textured_plane(c.sw, c.sh, static_cast<uint32_t>(c.sw));
        ts::write_file(dir.file("in"), src);
        const auto r = reference({"strided", dir.file("in"), str(c.sw), str(c.sh), str(c.step), str(c.dw),
                                  str(c.dh), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        // Source rows padded to a wider stride, output rows too.
        const int sstride = c.sw + 7, dstride = c.dw + 3;
        // The source padding is filled with 0xEE, so any read past c.sw would differ from the
        // reference, which sees packed rows only.
        std::vector<uint8_t> padded(static_cast<size_t>(sstride) * c.sh, 0xEE), out(static_cast<size_t>(dstride) * c.dh, 0);
        for (int y = 0; y < c.sh; ++y) std::memcpy(padded.data() + y * sstride, src.data() + y * c.sw, c.sw);
        resize_bilinear_strided(padded.data(), c.sw, sstride, c.sh, c.step, out.data(), c.dw, dstride, c.dh);
        const auto want = ts::read_file(dir.file("out"));
        for (int y = 0; y < c.dh; ++y)
            ASSERT_EQ(0, std::memcmp(out.data() + y * dstride, want.data() + y * c.dw, c.dw)) << c.sw << " row " << y;
    }
}

TEST(PlanesReference, BoxMeanPlane) {
    ts::TempDir dir;
    const int w = 53, h = 37;
    const auto src = textured_plane(w, h, 3);
    ts::write_file(dir.file("in"), src);
    for (int size : {2, 3, 5, 8, 15}) {
        const auto r = reference({"boxmean", dir.file("in"), str(w), str(h), str(size), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto want = ts::read_file(dir.file("out"));
        std::vector<uint8_t> out(src.size());
        // The mean is returned through the pointer, and the start value of -1 shows whether it was
        // written.
        int mean = -1;
        box_mean_plane(src.data(), out.data(), &mean, w, w, h, size);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin())) << "size " << size;
        int32_t want_mean;
        // The reference file holds the output plane followed by the mean as a 4-byte int32.
        std::memcpy(&want_mean, want.data() + src.size(), 4);
        EXPECT_EQ(mean, want_mean);
    }
}

// Tiles of the plane, windows of odd and even sizes; pixels whose window
// leaves the plane are not written.
TEST(PlanesReference, LocalVarianceAnyWindow) {
    ts::TempDir dir;
    const int w = 70, h = 45;
    const auto src = textured_plane(w, h, 5);
    ts::write_file(dir.file("in"), src);
    // A table of squares from 0 to 255, passed in for the variance sums.
    int32_t squares[256];
    for (int k = 0; k < 256; ++k) squares[k] = k * k;
    for (int c : {3, 4, 5, 7}) {
        const auto r = reference({"variance", dir.file("in"), str(w), str(h), str(c), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto bytes = ts::read_file(dir.file("out"));
        ASSERT_EQ(bytes.size(), static_cast<size_t>(w) * h * 8);
        // The sentinel fills 0xAB and 0xABCD show which pixels the tiles never wrote.
        std::vector<uint8_t> mean(src.size(), 0xAB);
        std::vector<uint16_t> variance(src.size(), 0xABCD);
        VarianceTileScratch scratch;
        // The tiles are 32 x 32, with origins at x = 0, 32, 64 and y = 0, 32, so the last tile in
        // each direction is partial.
        for (int y0 = 0; y0 < h; y0 += 32)
            for (int x0 = 0; x0 < w; x0 += 32)
                local_variance_tile_any(src.data(), mean.data(), variance.data(), w, w, h, c, y0, x0, 32, squares, scratch);
        for (size_t i = 0; i < src.size(); ++i) {
            int32_t want[2];
            // Each pixel takes 8 bytes, an int32 mean then an int32 variance; a negative mean
            // marks a pixel whose window leaves the plane.
            std::memcpy(want, bytes.data() + 8 * i, 8);
            if (want[0] < 0) {
                ASSERT_EQ(mean[i], 0xAB) << "c " << c << " at " << i;
                ASSERT_EQ(variance[i], 0xABCD) << "c " << c << " at " << i;
            } else {
                ASSERT_EQ(mean[i], want[0]) << "c " << c << " at " << i;
                ASSERT_EQ(variance[i], want[1]) << "c " << c << " at " << i;
            }
        }
    }
}

TEST(PlanesReference, SmoothAndNoise) {
    ts::TempDir dir;
    const int w = 331, h = 250;
    const auto src = textured_plane(w, h, 9);
    ts::write_file(dir.file("in"), src);
    auto r = reference({"smooth", dir.file("in"), str(w), str(h), dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> out(src.size());
    // The stride equals the width here, so the rows are packed as in the reference file.
    plane_smooth_121(src.data(), out.data(), w, h, w);
    EXPECT_EQ(out, ts::read_file(dir.file("out")));
    for (const auto& [nw, nh] : std::vector<std::pair<int, int>>{{331, 250}, {640, 400}, {100, 100}}) {
        const auto plane = textured_plane(nw, nh, 10);
        ts::write_file(dir.file("noise"), plane);
        r = reference({"noise", dir.file("noise"), str(nw), str(nh)});
        ASSERT_EQ(r.status, 0) << r.err;
        // The script prints the noise level as a decimal integer followed by a newline, so the
        // strings are compared directly.
        EXPECT_EQ(std::to_string(noise_level_luma_median(plane.data(), nw, nh)) + "\n", r.out) << nw << "x" << nh;
    }
}

}  // namespace
