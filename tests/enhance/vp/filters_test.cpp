// The guided and bilateral filters: window sums against direct sums for any
// radius, the filters' defining edge cases, and the region variants.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "enhance/guided_bilateral.h"
#include "tests/enhance/vp/vp_test_util.h"

namespace {

using Plane = std::vector<uint8_t>;
using vp_test::Bilateral;
using vp_test::Guided;
using vp_test::noisy_scene;
using vp_test::random_plane;

// Runs a freshly created guided filter over one plane; if creation fails, the failure is recorded
// and the all-zero output is returned, so the caller's comparison fails instead of dereferencing
// null.
Plane guided(const Plane& in, int w, int h, int r, float eps) {
    Guided g(guided_filter_create(w, h, r, eps));
    EXPECT_NE(g.f, nullptr);
    Plane out(in.size(), 0);
    if (g.f) guided_filter_apply(in.data(), out.data(), g.f);
    return out;
}

// Same pattern for the bilateral filter; R and both sigmas go to bilateral_filter_create
// unchanged, and a null filter leaves the output all zero.
Plane bilateral(const Plane& in, int w, int h, int R, float ss, float sr) {
    Bilateral b(bilateral_filter_create(w, h, R, ss, sr));
    EXPECT_NE(b.f, nullptr);
    Plane out(in.size(), 0);
    if (b.f) bilateral_filter_apply(in.data(), out.data(), b.f);
    return out;
}

// ---- window sums ----

struct BoxCase { int w, h, r; };
class BoxSums : public ::testing::TestWithParam<BoxCase> {};

// Compares box_sum with a brute-force sum over the window of radius r clipped to the plane, first
// out of place and then in place.
TEST_P(BoxSums, EqualDirectSumsOverTheClippedWindow) {
    const auto [w, h, r] = GetParam();
    const size_t n = static_cast<size_t>(w) * h;
    // Each case gets a fixed seed so failures repeat; for {7, 5, 1} it is (700 + 50) ^ 1 = 751.
    std::mt19937 rng(static_cast<uint32_t>(w * 100 + h * 10) ^ static_cast<uint32_t>(r));
    std::vector<float> in(n), out(n), scratch(n);
    // The largest window here, 21 by 21, sums to at most 441 * 255 = 112455, far below 2^24, so
    // ASSERT_EQ can compare exactly.
    for (auto& v : in) v = static_cast<float>(rng() % 256);  // sums stay exact in float
    box_sum(w, h, r, in.data(), out.data(), scratch.data());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double want = 0;
            // The radius is widened to 64 bits so y - r and y + r cannot overflow in the
            // 2147483647 case, where the clipped window is the whole 6 by 6 plane.
            const int64_t rr = r;
            for (int64_t v = std::max<int64_t>(0, y - rr); v <= std::min<int64_t>(h - 1, y + rr); ++v)
                for (int64_t u = std::max<int64_t>(0, x - rr); u <= std::min<int64_t>(w - 1, x + rr); ++u)
                    want += in[v * w + u];
            ASSERT_EQ(out[y * w + x], want) << "at " << x << "," << y;
        }
    }
    // In place gives the same sums.
    std::vector<float> same = in;
    // Input and output share one buffer and only the scratch is separate, so equal sums show that
    // no overwritten sample is read again.
    box_sum(w, h, r, same.data(), same.data(), scratch.data());
    EXPECT_EQ(same, out);
}

// Radius 0 must return the input itself; radii at or past the plane's size clip to whole rows or
// columns; the 1-wide and 1-tall planes clip in one direction only.
INSTANTIATE_TEST_SUITE_P(Sizes, BoxSums,
                         ::testing::Values(BoxCase{7, 5, 1}, BoxCase{64, 33, 5}, BoxCase{5, 5, 0},
                                           BoxCase{7, 5, 3},    // window taller than the plane
                                           BoxCase{13, 4, 20},  // wider and taller
                                           BoxCase{1, 1, 0}, BoxCase{1, 9, 2}, BoxCase{9, 1, 4},
                                           BoxCase{6, 6, 2147483647}, BoxCase{50, 40, 3},
                                           BoxCase{31, 29, 10},   // the streamed form at its limit
                                           BoxCase{31, 28, 10}));

// ---- guided filter ----

TEST(GuidedFilter, InverseCountsOfClippedWindows) {
    // inverse_count holds one over each clipped window's pixel count; with r = 2, pixel (4, 0)
    // sees columns 2 to 6 and rows 0 to 2, 5 * 3 = 15 pixels, while (5, 4) sees all 25.
    const int w = 10, h = 9, r = 2;
    Guided g(guided_filter_create(w, h, r, 4.0f));
    ASSERT_NE(g.f, nullptr);
    EXPECT_FLOAT_EQ(g.f->inverse_count[0], 1.0f / 9);                 // corner: (r + 1)^2
    EXPECT_FLOAT_EQ(g.f->inverse_count[w * h - 1], 1.0f / 9);
    EXPECT_FLOAT_EQ(g.f->inverse_count[4], 1.0f / 15);                // top edge: (r + 1)(2r + 1)
    EXPECT_FLOAT_EQ(g.f->inverse_count[4 * w], 1.0f / 15);            // left edge
    EXPECT_FLOAT_EQ(g.f->inverse_count[4 * w + 5], 1.0f / 25);        // inside: (2r + 1)^2
}

TEST(GuidedFilter, RadiusZeroIsTheIdentity) {
    // At radius 0 each window is the pixel alone, so the input must come back byte for byte
    // whatever eps is.
    const Plane in = random_plane(31, 17, 1);
    EXPECT_EQ(guided(in, 31, 17, 0, 25.0f), in);
}

TEST(GuidedFilter, ConstantPlanesStayConstant) {
    // Zero variance everywhere; levels 0 and 255 check that no output drifts past the byte range,
    // and eps 0 covers the flat-window case.
    for (int level : {0, 1, 128, 254, 255}) {
        for (float eps : {0.0f, 1.0f, 400.0f}) {
            const Plane in(40 * 30, static_cast<uint8_t>(level));
            EXPECT_EQ(guided(in, 40, 30, 4, eps), in) << "level " << level << " eps " << eps;
        }
    }
}

// eps 0 (the processor's default strength): windows with variance keep
// gain 1, so a plane without flat windows comes back unchanged; flat windows
// get gain 0 instead of 0 / 0.
TEST(GuidedFilter, ZeroEpsIsDefined) {
    const Plane noisy = random_plane(33, 21, 2);
    EXPECT_EQ(guided(noisy, 33, 21, 2, 0.0f), noisy);
    // Columns 0 to 15 become flat at 90, while columns 16 to 32 stay noisy.
    Plane half = noisy;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 16; ++x) half[y * 33 + x] = 90;
    const Plane out = guided(half, 33, 21, 2, 0.0f);
    // Only columns 0 to 11 are checked, 16 minus 2r = 4: at x = 11, windows centred up to column
    // 13 reach column 15 at most, so they stay in the flat block.
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(out[y * 33 + x], 90);
}

TEST(GuidedFilter, InPlaceMatchesAndSmooths) {
    const int w = 48, h = 36;
    const Plane in = noisy_scene(w, h, 3);
    const Plane out = guided(in, w, h, 3, 100.0f);
    Guided g(guided_filter_create(w, h, 3, 100.0f));
    // Filtering a copy in place must give exactly the out-of-place result.
    Plane same = in;
    guided_filter_apply(same.data(), same.data(), g.f);
    EXPECT_EQ(same, out);
    // Without this, a filter that changed nothing would pass the in-place equality trivially.
    EXPECT_NE(out, in);
}

TEST(GuidedFilter, RefusesSizesOutOfRange) {
    // Zero width, negative height and one past EDGE_FILTER_MAX_DIMENSION are all refused with
    // null.
    EXPECT_EQ(guided_filter_create(0, 10, 1, 1.0f), nullptr);
    EXPECT_EQ(guided_filter_create(10, -1, 1, 1.0f), nullptr);
    EXPECT_EQ(guided_filter_create(EDGE_FILTER_MAX_DIMENSION + 1, 1, 1, 1.0f), nullptr);
    guided_filter* none = nullptr;
    // Freeing must accept both a pointer to null and a null pointer.
    guided_filter_free(&none);
    guided_filter_free(nullptr);
}

// ---- bilateral filter ----

TEST(BilateralFilter, RadiusOneWindowHoldsFiveOffsetsInOrder) {
    // At radius 1 the window is a plus shape: the diagonals lie at distance sqrt(2), beyond the
    // radius, which leaves five offsets.
    const int w = 6, h = 4;
    Bilateral b(bilateral_filter_create(w, h, 1, 2.0f, 20.0f));
    ASSERT_NE(b.f, nullptr);
    ASSERT_EQ(b.f->offset_count, 5);
    // Offsets step through the padded plane, whose rows are w + 2 = 8 wide with one padding column
    // on each side; they run row by row, then left to right.
    const int pw = w + 2;
    const int want[] = {-pw, -1, 0, 1, pw};  // (0,-1), (-1,0), (0,0), (1,0), (0,1)
    for (int k = 0; k < 5; ++k) EXPECT_EQ(b.f->offsets[k], want[k]);
    // index_map gives each pixel's padded position: (0, 0) sits one row and one column in, at 9,
    // and (5, 3) lands at 4 * 8 + 6 = 38.
    EXPECT_EQ(b.f->index_map[0], pw + 1);
    EXPECT_EQ(b.f->index_map[w * h - 1], h * pw + w);
    // The centre weighs 1 for every difference 0.
    EXPECT_EQ(b.f->weights[2 * 511 + 255], 1.0f);
}

TEST(BilateralFilter, PaddingMirrorsWithTheEdgeSampleRepeated) {
    const int w = 5, h = 3, R = 2, pw = w + 2 * R;
    const Plane in = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'};
    std::vector<uint8_t> padded(static_cast<size_t>(pw) * (h + 2 * R));
    bilateral_pad_plane(in.data(), padded.data(), w, h, R);
    auto row = [&](int y) { return std::string(padded.begin() + y * pw, padded.begin() + (y + 1) * pw); };
    // With pw = 5 + 2 * 2 = 9, padded row 2 is plane row 0, mirrored as "ba" on the left and "ed"
    // on the right.
    EXPECT_EQ(row(2), "baabcdeed");
    EXPECT_EQ(row(3), "gffghijji");
    EXPECT_EQ(row(1), row(2));  // row -1 is row 0
    EXPECT_EQ(row(0), row(3));  // row -2 is row 1
    EXPECT_EQ(row(5), row(4));  // row h is row h - 1
    EXPECT_EQ(row(6), row(3));  // row h + 1 is row h - 2
}

TEST(BilateralFilter, PaddingBeyondThePlaneKeepsMirroring) {
    // The 3-column padding is wider than the 2-column plane, so the mirror reflects back and forth
    // with period 4; since h = 1, every padded row is that same row.
    const int w = 2, h = 1, R = 3, pw = w + 2 * R;
    const Plane in = {'a', 'b'};
    std::vector<uint8_t> padded(static_cast<size_t>(pw) * (h + 2 * R));
    bilateral_pad_plane(in.data(), padded.data(), w, h, R);
    for (int y = 0; y < h + 2 * R; ++y)
        EXPECT_EQ(std::string(padded.begin() + y * pw, padded.begin() + (y + 1) * pw), "bbaabbaa");
}

TEST(BilateralFilter, NeighboursBeyondTheRangeWeightsLeaveThePlane) {
    const int w = 20, h = 14;
    // A checkerboard of 0 and 255, so each of a pixel's four plus-shape neighbours differs from it
    // by 255.
    Plane board(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) board[y * w + x] = ((x + y) & 1) ? 255 : 0;
    // Same-coloured diagonal neighbours lie outside the radius-1 window.
    EXPECT_EQ(bilateral(board, w, h, 1, 3.0f, 10.0f), board);
}

TEST(BilateralFilter, ZeroSigmaIsTheIdentity) {
    const Plane in = random_plane(29, 11, 4);
    // A zero first or second sigma, or a NaN one, must return the input byte for byte.
    EXPECT_EQ(bilateral(in, 29, 11, 3, 0.0f, 30.0f), in);
    EXPECT_EQ(bilateral(in, 29, 11, 3, 2.0f, 0.0f), in);
    EXPECT_EQ(bilateral(in, 29, 11, 3, NAN, 30.0f), in);
}

// A centre pulled down by 0.6 of a level moves down one level, as one pulled
// up by 0.6 moves up one: corrections round to nearest in both directions.
TEST(BilateralFilter, NegativeCorrectionsRoundToNearest) {
    for (int neighbour : {97, 103}) {
        // A flat 3 by 3 plane at 100, with only the pixel below the centre changed; the huge
        // sigmas give the centre's five window samples nearly equal weights.
        const Plane in = {100, 100, 100, 100, 100, 100, 100, static_cast<uint8_t>(neighbour), 100};
        const Plane out = bilateral(in, 3, 3, 1, 1000.0f, 10000.0f);
        // The centre mean is about (400 + 97) / 5 = 99.4 or (400 + 103) / 5 = 100.6, which round
        // to 99 and 101.
        EXPECT_EQ(out[4], neighbour < 100 ? 99 : 101) << neighbour;
    }
}

TEST(BilateralFilter, LargeRadiiAreCutAndSmallPlanesServed) {
    // A radius of 1000 is cut to BILATERAL_MAX_WINDOW_RADIUS, and a 3 by 2 plane far smaller than
    // that window must still be filtered.
    Bilateral b(bilateral_filter_create(3, 2, 1000, 5.0f, 40.0f));
    ASSERT_NE(b.f, nullptr);
    EXPECT_EQ(b.f->window_radius, BILATERAL_MAX_WINDOW_RADIUS);
    const Plane in = {10, 20, 30, 40, 50, 60};
    Plane out(in.size());
    bilateral_filter_apply(in.data(), out.data(), b.f);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 20);
    // Zero height is refused.
    EXPECT_EQ(bilateral_filter_create(1, 0, 1, 1.0f, 1.0f), nullptr);
}


// ---- regions ----

struct Regions {
    int stride = 40, rows = 30;
    Plane source = noisy_scene(40, 30, 9);
    // The destination starts at 77, so any pixel a region call leaves unwritten stays detectable.
    Plane destination = Plane(40 * 30, 77);
    std::vector<filter_region> rects = {{3, 2, 17, 11}, {22, 14, 15, 12}};
    std::vector<filter_region_params> params = {{2.0f, 10.0f}, {3.0f, 25.0f}};

    // Half-open bounds: x runs from r.x up to, but not including, r.x + r.width, and y likewise.
    bool inside(int x, int y) const {
        for (const auto& r : rects)
            if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
        return false;
    }
    // The rectangle as a plane of its own.
    Plane cut(const filter_region& r, const Plane& p) const {
        Plane out;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) out.push_back(p[(r.y + y) * stride + r.x + x]);
        return out;
    }
};

using RegionFn = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t, const filter_region*,
                          const filter_region_params*, int32_t, const uint8_t*);

class RegionVariants : public ::testing::TestWithParam<bool> {
protected:
    RegionFn fn() const { return GetParam() ? guided_filter_regions : bilateral_filter_regions; }
    // This is the expected result for a rectangle filtered as a plane of its own. The guided
    // radius is the truncated radius and eps is the strength squared. The bilateral window is 1.5
    // times the radius, truncated (radius 3 gives 4), and the radius and strength serve as its two
    // sigmas.
    Plane whole(const Plane& block, const filter_region& r, const filter_region_params& p) const {
        return GetParam() ? guided(block, r.width, r.height, static_cast<int>(p.radius), p.strength * p.strength)
                          : bilateral(block, r.width, r.height, static_cast<int>(1.5f * p.radius), p.radius,
                                      p.strength);
    }
};

TEST_P(RegionVariants, WithoutMaskEachRectangleIsFilteredAsAPlane) {
    Regions t;
    // With a null mask, every pixel of both rectangles is filtered.
    fn()(t.source.data(), t.destination.data(), t.stride, 0, t.rects.data(), t.params.data(), 2, nullptr);
    for (size_t i = 0; i < t.rects.size(); ++i) {
        // Each rectangle must match the plane filter run on that rectangle alone, so no pixel
        // outside it feeds its result.
        EXPECT_EQ(t.cut(t.rects[i], t.destination), whole(t.cut(t.rects[i], t.source), t.rects[i], t.params[i]));
    }
    for (int y = 0; y < t.rows; ++y) {
        for (int x = 0; x < t.stride; ++x) {
            if (!t.inside(x, y)) {
                ASSERT_EQ(t.destination[y * t.stride + x], 77);
            }
        }
    }
}

TEST_P(RegionVariants, MaskSelectingNothingCopiesTheRectangles) {
    Regions t;
    // An all-zero mask selects nothing: the rectangles receive the source, and everything else
    // keeps 77.
    const Plane mask(t.source.size(), 0);
    fn()(t.source.data(), t.destination.data(), t.stride, 0, t.rects.data(), t.params.data(), 2, mask.data());
    for (int y = 0; y < t.rows; ++y)
        for (int x = 0; x < t.stride; ++x)
            ASSERT_EQ(t.destination[y * t.stride + x], t.inside(x, y) ? t.source[y * t.stride + x] : 77);
}

// Selected pixels see only selected neighbours, so changing the unselected
// ones changes nothing; with everything selected the direct window sums agree
// with the plane filters within a level.
TEST_P(RegionVariants, MaskedWindowsCountOnlySelectedPixels) {
    Regions t;
    Plane mask(t.source.size(), 0);
    for (int y = 0; y < t.rows; ++y)
        for (int x = 0; x < t.stride; ++x) mask[y * t.stride + x] = ((x / 3 + y / 4) % 2) ? 255 : 0;
    Plane other = t.source, out_other(t.destination);
    for (size_t i = 0; i < other.size(); ++i)
        if (!mask[i]) other[i] = static_cast<uint8_t>(255 - other[i]);
    fn()(t.source.data(), t.destination.data(), t.stride, 0, t.rects.data(), t.params.data(), 2, mask.data());
    fn()(other.data(), out_other.data(), t.stride, 0, t.rects.data(), t.params.data(), 2, mask.data());
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i]) {
            // Selected outputs must be identical for both inputs, which shows that unselected
            // samples never enter a selected pixel's window.
            ASSERT_EQ(t.destination[i], out_other[i]);
        } else {
            // Inside a rectangle, an unselected pixel takes its own source sample (here the
            // inverted one); outside, it stays 77.
            ASSERT_EQ(out_other[i], t.inside(i % t.stride, i / t.stride) ? other[i] : 77);
        }
    }

    // The bilateral plane filter mirrors its border where the masked one
    // only sees the rectangle, so they are compared away from the border.
    const Plane all(t.source.size(), 1);
    // Mask value 1 instead of 255 must still select every pixel.
    fn()(t.source.data(), t.destination.data(), t.stride, 0, t.rects.data(), t.params.data(), 2, all.data());
    for (size_t i = 0; i < t.rects.size(); ++i) {
        const filter_region& r = t.rects[i];
        const Plane got = t.cut(r, t.destination);
        const Plane want = whole(t.cut(r, t.source), r, t.params[i]);
        // The bilateral margin equals its window radius, 3 for radius 2 and 4 for radius 3, so
        // only pixels whose whole window lies in the rectangle are compared.
        const int margin = GetParam() ? 0 : static_cast<int>(1.5f * t.params[i].radius);
        for (int y = margin; y < r.height - margin; ++y) {
            for (int x = margin; x < r.width - margin; ++x) {
                ASSERT_NEAR(got[y * r.width + x], want[y * r.width + x], 1) << "rect " << i << " at " << x << "," << y;
            }
        }
    }
}

TEST_P(RegionVariants, RectanglesOutsideTheStrideAreSkipped) {
    Regions t;
    // The first rectangle starts at x = -1, the second ends at 36 + 5 = 41, past the 40-wide
    // stride, and the third has zero width, so each one is skipped.
    t.rects = {{-1, 0, 5, 5}, {36, 0, 5, 5}, {0, 0, 0, 4}};
    t.params = {{2.0f, 10.0f}, {2.0f, 10.0f}, {2.0f, 10.0f}};
    fn()(t.source.data(), t.destination.data(), t.stride, 0, t.rects.data(), t.params.data(), 3, nullptr);
    EXPECT_EQ(t.destination, Plane(t.source.size(), 77));
}

// Names each instance guided or bilateral instead of by number.
INSTANTIATE_TEST_SUITE_P(Filters, RegionVariants, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "guided" : "bilateral"; });

}  // namespace
