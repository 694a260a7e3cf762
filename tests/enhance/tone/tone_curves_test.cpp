// The fixed tone curves, their apply operations, the contrast curve and the
// histogram tone curves against the values and edge cases that define them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "enhance/tone_curves.h"

namespace {

using namespace enhance;

using Builder = void (*)(int32_t*);
struct CurveCase {
    const char* name;
    Builder build;
    int at16, at64, at128, at192;  // -1: no listed value
};

const CurveCase kCurves[] = {
    {"A", tone_curve_build_a, 58, 112, 152, 185}, {"B", tone_curve_build_b, 42, 115, 160, 185},
    {"C", tone_curve_build_c, 27, 95, 142, 191},  {"D", tone_curve_build_d, 24, 86, 145, 188},
    {"E", tone_curve_build_e, 13, 53, 119, 188},  {"F", tone_curve_build_f, -1, -1, -1, -1},
    {"G", tone_curve_build_g, 27, 84, 129, 175}};

std::array<int32_t, 256> build(Builder b) {
    std::array<int32_t, 256> c{};
    c.fill(-1);
    b(c.data());
    return c;
}

TEST(ToneCurves, ListedValuesAndShape) {
    for (const auto& k : kCurves) {
        SCOPED_TRACE(k.name);
        const auto c = build(k.build);
        if (k.at16 >= 0) {
            EXPECT_EQ(c[16], k.at16);
            EXPECT_EQ(c[64], k.at64);
            EXPECT_EQ(c[128], k.at128);
            EXPECT_EQ(c[192], k.at192);
        }
        EXPECT_EQ(c[0], 0);
        EXPECT_EQ(c[255], 255);
        for (int i = 1; i < 256; ++i) ASSERT_LE(c[i - 1], c[i]) << "at " << i;
        EXPECT_LE(*std::max_element(c.begin(), c.end()), 255);
    }
}

TEST(ToneCurves, ALiftsDarkLevelsMostAndELeast) {
    const auto a = build(tone_curve_build_a), e = build(tone_curve_build_e);
    for (const auto& k : kCurves) {
        const auto c = build(k.build);
        for (int i : {8, 16, 32}) {
            EXPECT_GE(a[i], c[i]) << k.name << " at " << i;
            EXPECT_LE(e[i], c[i]) << k.name << " at " << i;
        }
    }
}

// Curve F follows its segments up to entry 99 (v = 80 at 40, step 4/3) and is
// capped at 255 from there, where its last segment would reach 368.
TEST(ToneCurves, FIsCappedBeyondEntryHundred) {
    const auto f = build(tone_curve_build_f);
    EXPECT_EQ(f[19], 43);   // trunc(19 x 2.25 + 0.5)
    EXPECT_EQ(f[40], 80);
    EXPECT_EQ(f[99], 159);  // 80 + 59 x 4/3, rounded
    EXPECT_EQ(f[100], 160);
    EXPECT_EQ(f[129], 166);
    EXPECT_EQ(f[200], 255);
}

struct Plane {
    int w, h;
    std::vector<uint8_t> src, base, dst;
    Plane(int w_, int h_) : w(w_), h(h_), src(w_ * h_), base(w_ * h_), dst(w_ * h_, 0) {}
};

// Curve by level and the detail gain 1.2 for dark frames (levels to 50) and
// 0.5 .. 1.0 by curve output above: a detail of +10 on a base whose curve
// output is T gives T + 12, or T + 5 below output 180.
TEST(ToneCurveApplyByLevel, CurveAndGainFromTheLevel) {
    struct Case { int64_t level; Builder curve; float gain_low; };
    const Case cases[] = {{34, tone_curve_build_a, 1.2f}, {35, tone_curve_build_b, 1.2f},
                          {51, tone_curve_build_c, 0.5f}, {110, tone_curve_build_d, 0.5f},
                          {161, tone_curve_build_e, 0.5f}};
    for (const auto& c : cases) {
        const auto curve = build(c.curve);
        Plane p(256, 1);
        for (int i = 0; i < 256; ++i) {
            p.base[i] = static_cast<uint8_t>(i);
            p.src[i] = static_cast<uint8_t>(std::min(i + 10, 255));
        }
        int64_t level = c.level;
        tone_curve_apply_by_level(p.src.data(), p.dst.data(), p.base.data(), &level, 256, 1, 256);
        for (int i = 0; i < 246; ++i) {
            const int t = curve[i];
            const float gain = c.gain_low > 1.0f ? 1.2f : t < 180 ? 0.5f : t >= 200 ? 1.0f : -1.0f;
            if (gain < 0) continue;  // the rising part is covered by the reference
            const float out = 10.0f * gain + static_cast<float>(t);
            EXPECT_EQ(p.dst[i], std::min(255, static_cast<int>(out))) << "level " << c.level << " base " << i;
        }
    }
}

TEST(ToneCurveApply, EqualSourceAndBaseGiveTheCurve) {
    Plane p(256, 2);
    for (int i = 0; i < 512; ++i) p.src[i] = p.base[i] = static_cast<uint8_t>(i & 255);
    std::array<uint8_t, 256> curve;
    for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(255 - i / 2);
    for (int64_t start : {20, 60, 100, 200}) {
        int64_t level = start;
        tone_curve_apply_gain(p.src.data(), p.dst.data(), p.base.data(), &level, curve.data(), 256, 2, 256);
        for (int i = 0; i < 512; ++i) ASSERT_EQ(p.dst[i], curve[i & 255]) << i;
        level = start;
        tone_curve_apply_by_level(p.src.data(), p.dst.data(), p.base.data(), &level, 256, 2, 256);
        int32_t wide[256];
        (start <= 34 ? tone_curve_build_a : start <= 50 ? tone_curve_build_b : start <= 109 ? tone_curve_build_c
                                                         : tone_curve_build_e)(wide);
        for (int i = 0; i < 512; ++i) ASSERT_EQ(p.dst[i], wide[i & 255]) << i;
    }
}

// out = T + k (s - b) within T/2 .. min(1.5 T, 255), k from the level.
TEST(ToneCurveApplyGain, DetailGainByLevelAndLimits) {
    struct Case { int64_t level; int t, detail, want; };
    const Case cases[] = {
        {200, 200, 100, 255},  // 1.5 x 200 = 300 is above 255
        {200, 100, -100, 50},  // T/2
        {130, 100, 10, 120},   // k = 2
        {100, 100, 10, 125},   // k = 2 + 20/40
        {60, 100, 10, 130},    // k = 3
        {30, 100, 10, 140},    // k = 3 + 2 x 10/20
        {5, 100, 6, 130},      // k = 5 below level 20
        {5, 0, 50, 0},         // T = 0 allows nothing
    };
    for (const auto& c : cases) {
        Plane p(1, 1);
        p.base[0] = 128;
        p.src[0] = static_cast<uint8_t>(128 + c.detail);
        std::array<uint8_t, 256> curve{};
        curve[128] = static_cast<uint8_t>(c.t);
        int64_t level = c.level;
        tone_curve_apply_gain(p.src.data(), p.dst.data(), p.base.data(), &level, curve.data(), 1, 1, 1);
        EXPECT_EQ(p.dst[0], c.want) << "level " << c.level << " T " << c.t << " detail " << c.detail;
    }
}

// The level written back is the source's mean (the destination differs).
TEST(ToneCurveApply, LevelBecomesTheSourceMean) {
    Plane p(3, 2);
    p.src = {10, 20, 30, 40, 50, 61};  // 211 / 6 = 35
    p.base = p.src;
    std::array<uint8_t, 256> curve;
    curve.fill(200);
    int64_t level = 5;
    tone_curve_apply_gain(p.src.data(), p.dst.data(), p.base.data(), &level, curve.data(), 3, 2, 3);
    EXPECT_EQ(level, 35);
    level = 100;
    tone_curve_apply_by_level(p.src.data(), p.dst.data(), p.base.data(), &level, 3, 2, 3);
    EXPECT_EQ(level, 35);
}

// The local forms measure the detail against the mean of the base's corners
// at (x -+ 4, y -+ 4) when they spread by at most 20, else the base at (x, y).
TEST(ToneCurveApplyLocal, CornerMeanOrCentre) {
    const int w = 9, h = 9;
    std::array<uint8_t, 256> identity;
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
    struct Case { int corners[4]; int centre; int want_g; };
    const Case cases[] = {{{0, 10, 20, 20}, 77, 12}, {{0, 10, 21, 20}, 77, 77}, {{40, 40, 40, 40}, 0, 40}};
    for (const auto& c : cases) {
        Plane p(w, h);
        std::fill(p.base.begin(), p.base.end(), 99);
        p.base[0] = static_cast<uint8_t>(c.corners[0]);
        p.base[8] = static_cast<uint8_t>(c.corners[1]);
        p.base[72] = static_cast<uint8_t>(c.corners[2]);
        p.base[80] = static_cast<uint8_t>(c.corners[3]);
        p.base[40] = static_cast<uint8_t>(c.centre);
        std::fill(p.src.begin(), p.src.end(), 100);
        tone_curve_apply_local(p.src.data(), p.dst.data(), p.base.data(), nullptr, identity.data(), w, h, w);
        // T = 100; out = 100 + 0.8 (100 - g), within 50 .. 150.
        const float out = 100.0f + 0.8f * static_cast<float>(100 - c.want_g);
        EXPECT_EQ(p.dst[40], static_cast<int>(std::clamp(out, 50.0f, 150.0f)));
        tone_curve_apply_local_soft(p.src.data(), p.dst.data(), p.base.data(), nullptr, identity.data(), w, h, w);
        EXPECT_EQ(p.dst[40], static_cast<int>(std::clamp(100.0f + 0.4f * static_cast<float>(100 - c.want_g), 50.0f, 150.0f)));
    }
    // Near the left edge the corner columns clamp to 0: at (1, 4) the corners
    // are (0, 0), (5, 0), (0, 8), (5, 8).
    Plane p(w, h);
    std::fill(p.base.begin(), p.base.end(), 50);
    p.base[5] = 70;  // (5, 0): spread 20 with the others at 50
    std::fill(p.src.begin(), p.src.end(), 60);
    tone_curve_apply_local(p.src.data(), p.dst.data(), p.base.data(), nullptr, identity.data(), w, h, w);
    EXPECT_EQ(p.dst[4 * w + 1], static_cast<int>(60.0f + 0.8f * (60 - 55)));
}

TEST(ContrastCurve, BreakPointsByLevel) {
    uint8_t c[256];
    contrast_curve_build(c, 35.0f);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[90], 40);
    EXPECT_EQ(c[165], 215);
    EXPECT_EQ(c[255], 255);
    EXPECT_EQ(c[89], 40);  // 89 x 40/90 = 39.6, rounded
    for (float level : {100.0f, 180.0f}) {
        contrast_curve_build(c, level);
        EXPECT_EQ(c[60], 40);
        EXPECT_EQ(c[195], 215);
        EXPECT_EQ(c[255], 255);
    }
    for (float level : {-40.0f, 0.0f, 35.0f, 70.0f, 99.5f, 140.0f}) {
        contrast_curve_build(c, level);
        for (int i = 1; i < 256; ++i) ASSERT_LE(c[i - 1], c[i]) << level << " at " << i;
    }
}

TEST(LutApplyPlane, MapsEveryRowAtTheStrideAndNothingForNoWidth) {
    std::vector<uint8_t> src = {1, 2, 9, 3, 4, 9}, dst(6, 0);
    uint8_t curve[256];
    for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(i * 2);
    lut_apply_plane(src.data(), dst.data(), curve, 2, 3, 2);
    EXPECT_EQ(dst, (std::vector<uint8_t>{2, 4, 0, 6, 8, 0}));
    std::fill(dst.begin(), dst.end(), 7);
    lut_apply_plane(src.data(), dst.data(), curve, 0, 3, 2);
    EXPECT_EQ(dst, std::vector<uint8_t>(6, 7));
}

TEST(HistogramToneCurve, NoPixelsGiveTheIdentityAndMean128) {
    int32_t hist[256] = {};
    uint8_t table[256];
    int mean = -1;
    histogram_tone_curve(hist, &mean, table, 64, 64);
    EXPECT_EQ(mean, 128);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
    histogram_tone_curve(hist, &mean, table, 0, 0);
    EXPECT_EQ(mean, 128);
}

// A spread-out histogram reaching level 255 takes branch A, whose tail has no
// length: the tail steps by 0 and level 255 still maps to 255.
TEST(HistogramToneCurve, ZeroLengthTailEndsAt255) {
    int32_t hist[256];
    for (int i = 0; i < 256; ++i) hist[i] = 40 + (i % 3);
    uint8_t table[256];
    int mean = 0;
    histogram_tone_curve(hist, &mean, table, 256 * 41, 1);
    EXPECT_GE(mean, 61);
    EXPECT_EQ(table[255], 255);
    for (int i = 1; i < 256; ++i) ASSERT_LE(table[i - 1], table[i]) << i;
}

// A histogram that squeezes to nothing (every pixel at level 0) has an empty
// scale: the curve still starts at 0 and ramps to 255 without dividing by it.
TEST(HistogramToneCurve, SingleBlackLevel) {
    int32_t hist[256] = {};
    hist[0] = 1000;
    uint8_t table[256];
    int mean = -1;
    histogram_tone_curve(hist, &mean, table, 1000, 1);
    EXPECT_EQ(mean, 0);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[255], 255);
    for (int i = 1; i < 256; ++i) ASSERT_LE(table[i - 1], table[i]) << i;
}

// The curve applied to a plane comes from the histogram of the previous call;
// the histogram then holds this plane's counts.
TEST(HistogramCurveApply, UsesThePreviousHistogram) {
    const int w = 32, h = 32;
    std::vector<uint8_t> dark(w * h), bright(w * h), out(w * h);
    for (int i = 0; i < w * h; ++i) {
        dark[i] = static_cast<uint8_t>(10 + i % 40);
        bright[i] = static_cast<uint8_t>(150 + i % 100);
    }
    int32_t hist[256] = {};
    uint8_t curve[256];
    int mean = 0;
    histogram_curve_apply(dark.data(), out.data(), hist, &mean, curve, w, h, w);
    EXPECT_EQ(mean, 128);  // nothing counted yet: the identity
    EXPECT_EQ(out, dark);
    EXPECT_EQ(std::accumulate(hist, hist + 256, 0), w * h);
    EXPECT_EQ(hist[10], w * h / 40 + 1);

    uint8_t from_dark[256];
    int dark_mean = 0;
    histogram_tone_curve(hist, &dark_mean, from_dark, w, h);
    histogram_curve_apply(bright.data(), out.data(), hist, &mean, curve, w, h, w);
    EXPECT_EQ(mean, dark_mean);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[i], from_dark[bright[i]]);
    EXPECT_EQ(hist[10], 0);
    EXPECT_GT(hist[150], 0);
}

// Plane members: below the low end levels map to themselves (plane) or to 0
// (plane_b), and a bright wide plane gets the gamma table.
TEST(PlaneToneCurve, BelowTheLowEndAndGamma) {
    const int w = 64, h = 64;
    std::vector<uint8_t> mid(w * h), box(w * h);
    for (int i = 0; i < w * h; ++i) mid[i] = static_cast<uint8_t>(40 + (i * 7) % 120);
    uint8_t table[256];
    int mean = 0;
    plane_tone_curve(mid.data(), box.data(), &mean, table, w, w, h);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(table[i], i);
    plane_tone_curve_b(mid.data(), box.data(), &mean, table, w, w, h);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(table[i], 0);  // e = trunc(0.6 x 40)

    // Levels 0..255 evenly: mean 127, span 255; shares up to the mean sum to
    // 0.5, so the gamma table is the identity; one more dark pixel tips it to
    // the lift 1/1.3.
    std::vector<uint8_t> even(256 * 16);
    for (size_t i = 0; i < even.size(); ++i) even[i] = static_cast<uint8_t>(i % 256);
    std::vector<uint8_t> even_box(even.size());
    plane_tone_curve(even.data(), even_box.data(), &mean, table, 256, 256, 16);
    EXPECT_EQ(mean, 127);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
    even[255] = 0;  // one more pixel at 0: shares up to 127 exceed 0.5
    plane_tone_curve(even.data(), even_box.data(), &mean, table, 256, 256, 16);
    EXPECT_EQ(table[128], static_cast<int>(std::pow(128.0f / 255.0f, 0.76923078) * 255.0 + 0.5));
}

// A plane of level 100 with 0.04 % black pixels: the low end (100) lies above
// the mean (99), so there is no power segment, and the ramp towards H = 200
// over levels 100..180 (E = 180) starts from the identity at the mean.
TEST(PlaneToneCurve, EmptyPowerSegmentRampsFromTheIdentity) {
    const int w = 100, h = 100;
    std::vector<uint8_t> plane(w * h, 100), box(w * h);
    for (int i : {0, 2501, 5002, 7503}) plane[i] = 0;
    uint8_t table[256];
    int mean = 0;
    plane_tone_curve(plane.data(), box.data(), &mean, table, w, w, h);
    EXPECT_EQ(mean, 99);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(table[i], i);
    EXPECT_EQ(table[100], 100);  // 99 + 101/80, rounded
    EXPECT_EQ(table[180], 201);  // levels 100..180 are 81 steps of 101/80
    EXPECT_EQ(table[255], 245);  // the high end is below 245
    for (int i = 1; i < 256; ++i) ASSERT_LE(table[i - 1], table[i]) << i;
}

// The box means are 6 x 6 away from the edges: rows y-2..y+3, columns x-2..x+3.
TEST(PlaneToneCurve, SixBySixBoxMeans) {
    const int w = 16, h = 12, stride = 20;
    std::vector<uint8_t> plane(stride * h, 0), box(stride * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane[y * stride + x] = static_cast<uint8_t>(x * 10);
    uint8_t table[256];
    int mean = 0;
    plane_tone_curve(plane.data(), box.data(), &mean, table, w, stride, h);
    // Columns 4..9 at x = 6: (40 + ... + 90) / 6 = 65.
    EXPECT_EQ(box[5 * stride + 6], 65);
    EXPECT_EQ(box[5 * stride + w], 0xEE);  // bytes between rows untouched
    // At x = 0 the box covers columns 1..3: (10 + 20 + 30) / 3.
    EXPECT_EQ(box[5 * stride + 0], 20);
}

}  // namespace
