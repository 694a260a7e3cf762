// Map sizes, the map geometry, rotations, layouts and refused records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "calibration/stitch_map.h"
#include "tests/support/stitch_records.h"

namespace {

using stitch_records::make_record;

// Builds both maps for an input of in_w x in_h and an output of out_w x out_w / 2, so 960 gives
// 960 x 480. When rc_out is given, the result code is handed back unchecked, so a caller can look
// at a refusal without a test failure; otherwise anything but STITCH_OK fails the test.
StitchMaps build(const DualLensRecord& rec, int in_w, int in_h, int out_w, int rotation,
                 int* rc_out = nullptr) {
    StitchGeometry g = stitch_geometry(in_w, in_h, out_w, out_w / 2, rotation);
    StitchMaps m;
    int rc = stitch_maps_create(&rec, g, &m);
    if (rc_out) *rc_out = rc;
    else EXPECT_EQ(rc, STITCH_OK);
    return m;
}

// Upright, the rows equal the given 1920 and the columns come from 1920 x 200 / 180. At rotation
// 90 the output turns: 1066 rows, half of 2132, and 3840 columns, twice 1920. Fields of view 179
// and 361, the odd size 1921 and rotation 45 each get their own refusal code.
TEST(StitchMapSize, FieldOfView200At3840) {
    MapSize s;
    ASSERT_EQ(stitch_map_size(1920, 200.0f, 0, &s), STITCH_OK);
    EXPECT_EQ(s.rows, 1920);
    EXPECT_EQ(s.columns, 2132);   // 2133.3 truncated and made even
    ASSERT_EQ(stitch_map_size(1920, 200.0f, 90, &s), STITCH_OK);
    EXPECT_EQ(s.rows, 1066);
    EXPECT_EQ(s.columns, 3840);
    EXPECT_EQ(stitch_map_size(1920, 179.0f, 0, &s), STITCH_ERR_FOV);
    EXPECT_EQ(stitch_map_size(1920, 361.0f, 270, &s), STITCH_ERR_FOV);
    EXPECT_EQ(stitch_map_size(1921, 200.0f, 0, &s), STITCH_ERR_SIZE);
    EXPECT_EQ(stitch_map_size(1920, 200.0f, 45, &s), STITCH_ERR_ROTATION);
}

// Small maps keep these tests quick; the geometry does not depend on size.
constexpr int kIn = 960, kOut = 960;   // input 960 x 480, output 960 x 480

// An entry's sample position is its integer x or y plus the right or lower weight over 255, so x +
// wx1 / 255 recovers the fractional column the map asks for.
TEST(StitchMap, UprightFirstLensCentreAndEdges) {
    DualLensRecord rec = make_record(200.0f, 2);   // curve A, no azimuth correction
    StitchMaps m = build(rec, kIn, kIn / 2, kOut, 0);
    const int C = m.size.columns, R = m.size.rows;
    // Scale 960 / 1920 = 0.5: first circle centre (240, 240), radius 235.
    const RemapEntry& centre = m.a[static_cast<size_t>(R / 2) * C + C / 2];
    EXPECT_NEAR(centre.x + centre.wx1 / 255.0, 240.0, 0.01);
    EXPECT_NEAR(centre.y + centre.wy1 / 255.0, 240.0, 0.01);
    // Middle row, first and last columns: half the field of view, at the
    // circle radius times the profile, left and right of the centre.
    const RemapEntry& left = m.a[static_cast<size_t>(R / 2) * C];
    const RemapEntry& right = m.a[static_cast<size_t>(R / 2) * C + C - 1];
    // The first and last columns sit half the field of view from the centre, so their distance
    // from it is the circle radius scaled by the profile value of column 0.
    double p = m.profile[0];
    EXPECT_NEAR(left.x + left.wx1 / 255.0, 240.0 - 235.0 * p, 1.5);
    EXPECT_NEAR(right.x + right.wx1 / 255.0, 240.0 + 235.0 * p, 1.5);
    EXPECT_NEAR(left.y + left.wy1 / 255.0, 240.0, 0.01);
}

// With a radius of 700 on the small frame, many samples fall outside the lens area and must be
// clamped. At every rotation and in both maps, each weight pair must still sum to 255, and the
// sample must stay inside its lens's half of the input.
TEST(StitchMap, WeightsSumTo255AndStayInsideTheirArea) {
    DualLensRecord rec = make_record(230.0f, 1300, 12);
    rec.radius1 = rec.radius2 = 700.0f;   // samples beyond the area get clamped
    for (int rotation : {0, 90, 180, 270}) {
        StitchMaps m = build(rec, kIn, kIn / 2, kOut, rotation);
        for (int lens = 0; lens < 2; ++lens) {
            const auto& map = lens == 0 ? m.a : m.b;
            // The upper bound is two below the end of the half, so the right neighbour x + 1 used
            // in the blend is still inside. For the second lens that gives x from 480 to 958; y
            // likewise stays at most 478.
            int x_lo = lens == 0 ? 0 : kIn / 2, x_hi = x_lo + kIn / 2 - 2;
            for (const RemapEntry& e : map) {
                ASSERT_EQ(e.wx0 + e.wx1, 255);
                ASSERT_EQ(e.wy0 + e.wy1, 255);
                ASSERT_GE(e.x, x_lo);
                ASSERT_LE(e.x, x_hi);
                ASSERT_GE(e.y, 0);
                ASSERT_LE(e.y, kIn / 2 - 2);
            }
        }
    }
}

// A half turn only reverses the order of the entries: map 0 reversed equals map 180, and map 270
// reversed equals map 90.
TEST(StitchMap, HalfTurnsAreReversedMaps) {
    DualLensRecord rec = make_record(200.0f, 1301, 10);
    StitchMaps m0 = build(rec, kIn, kIn / 2, kOut, 0);
    StitchMaps m180 = build(rec, kIn, kIn / 2, kOut, 180);
    StitchMaps m270 = build(rec, kIn, kIn / 2, kOut, 270);
    StitchMaps m90 = build(rec, kIn, kIn / 2, kOut, 90);
    // The first vector is taken by value, so reversing it leaves the caller's map alone. Only wx0
    // and wy0 are compared, since wx1 and wy1 follow from the sums of 255.
    auto same = [](std::vector<RemapEntry> a, const std::vector<RemapEntry>& b) {
        std::reverse(a.begin(), a.end());
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](const RemapEntry& x, const RemapEntry& y) {
                   return x.x == y.x && x.y == y.y && x.wx0 == y.wx0 && x.wy0 == y.wy0;
               });
    };
    EXPECT_TRUE(same(m0.a, m180.a));
    EXPECT_TRUE(same(m0.b, m180.b));
    EXPECT_TRUE(same(m270.a, m90.a));
    EXPECT_TRUE(same(m270.b, m90.b));
}

// With no seam pairs, at rotations 0 and 270 map b reads only the right half of the input, x >=
// 480, and map a only the left half.
TEST(StitchMap, WithoutSeamPairsTheSecondMapReadsTheSecondLens) {
    DualLensRecord rec = make_record(200.0f, 1300, 0);
    for (int rotation : {0, 270}) {
        StitchMaps m = build(rec, kIn, kIn / 2, kOut, rotation);
        EXPECT_TRUE(std::all_of(m.b.begin(), m.b.end(),
                                [](const RemapEntry& e) { return e.x >= kIn / 2; }));
        EXPECT_TRUE(std::all_of(m.a.begin(), m.a.end(),
                                [](const RemapEntry& e) { return e.x < kIn / 2; }));
    }
}

// The extremes below include the right and lower neighbours (e.x + 1, e.y + 1). 1 << 20 and -1 are
// starting values that any sample replaces.
TEST(StitchMap, PaddedPortraitFrame) {
    // 1088 x 2160: lens areas of 1080 after an 8-column margin, one above the other.
    DualLensRecord rec = make_record(200.0f, 1300, 6);
    StitchMaps m = build(rec, 1088, 2160, 1080, 0);
    int min_x = 1 << 20, max_x = -1, min_yb = 1 << 20, max_yb = -1, max_ya = -1;
    for (const RemapEntry& e : m.a) {
        min_x = std::min<int>(min_x, e.x);
        max_x = std::max<int>(max_x, e.x + 1);
        max_ya = std::max<int>(max_ya, e.y + 1);
    }
    for (const RemapEntry& e : m.b) {
        min_x = std::min<int>(min_x, e.x);
        max_x = std::max<int>(max_x, e.x + 1);
        min_yb = std::min<int>(min_yb, e.y);
        max_yb = std::max<int>(max_yb, e.y + 1);
    }
    // Columns stay between the 8-column margin and 1087, so the neighbour stays in the 1088-wide
    // frame. The first lens reads only rows up to 1079, and the second only rows 1080 to 2159.
    EXPECT_GE(min_x, 8);
    EXPECT_LE(max_x, 1087);
    EXPECT_LE(max_ya, 1079);
    EXPECT_GE(min_yb, 1080);
    EXPECT_LE(max_yb, 2159);
}

// With a 180-degree record of model 2, the centre of the map falls exactly on a pixel. By the
// entry rule, the fraction is 0, so the left and upper weights are the full 255 and the right
// weight is 0.
TEST(StitchMap, SampleOnAPixelHasFullLeftWeight) {
    RemapEntry e{};
    // The entry rule: x = (int)column, fx = (int)((column - x) x 255 + 0.5).
    DualLensRecord rec = make_record(180.0f, 2, 0);
    StitchMaps m = build(rec, kIn, kIn / 2, kOut, 0);
    e = m.a[static_cast<size_t>(m.size.rows / 2) * m.size.columns + m.size.columns / 2];
    EXPECT_EQ(e.wx0, 255);
    EXPECT_EQ(e.wx1, 0);
    EXPECT_EQ(e.wy0, 255);
}

// Each refused case has a name for messages and test names, a function that spoils a fresh record,
// the geometry arguments, and the result code expected.
struct Hostile {
    const char* name;
    void (*damage)(DualLensRecord&);
    int in_w, in_h, out_w, rotation;
    int want;
};

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class HostileRecords : public ::testing::TestWithParam<Hostile> {};

// Besides the expected code, a refusal must leave map a empty, so no half-built map reaches the
// caller.
TEST_P(HostileRecords, AreRefusedWithAResult) {
    const Hostile& h = GetParam();
    DualLensRecord rec = make_record();
    h.damage(rec);
    StitchGeometry g = stitch_geometry(h.in_w, h.in_h, h.out_w, h.out_w / 2, h.rotation);
    StitchMaps m;
    EXPECT_EQ(stitch_maps_create(&rec, g, &m), h.want) << h.name;
    EXPECT_TRUE(m.a.empty());
}

// Does nothing to the record, for cases where only the sizes or the rotation are bad.
void keep(DualLensRecord&) {}

// The cases cover NaN, infinite and out-of-range fields of view, radii and centres. They also
// cover seam pair counts below 0 or above 50, NaN seam values, rotations 45 and -90, odd, empty or
// negative sizes, and an input width of 65536.
INSTANTIATE_TEST_SUITE_P(
    Records, HostileRecords,
    ::testing::Values(
        Hostile{"fov NaN", [](DualLensRecord& r) { r.fov = kNan; }, 960, 480, 960, 0, STITCH_ERR_FOV},
        Hostile{"fov narrow", [](DualLensRecord& r) { r.fov = 120; }, 960, 480, 960, 0, STITCH_ERR_FOV},
        Hostile{"fov huge", [](DualLensRecord& r) { r.fov = 1e9f; }, 960, 480, 960, 90, STITCH_ERR_FOV},
        Hostile{"fov infinite", [](DualLensRecord& r) { r.fov = kInf; }, 960, 480, 960, 0, STITCH_ERR_FOV},
        Hostile{"radius NaN", [](DualLensRecord& r) { r.radius2 = kNan; }, 960, 480, 960, 0, STITCH_ERR_CIRCLE},
        Hostile{"radius zero", [](DualLensRecord& r) { r.radius1 = 0; }, 960, 480, 960, 0, STITCH_ERR_CIRCLE},
        Hostile{"radius absurd", [](DualLensRecord& r) { r.radius1 = 3e38f; }, 960, 480, 960, 0, STITCH_ERR_CIRCLE},
        Hostile{"centre negative", [](DualLensRecord& r) { r.center_x1 = -40; }, 960, 480, 960, 0, STITCH_ERR_CIRCLE},
        Hostile{"centre infinite", [](DualLensRecord& r) { r.center_y2 = -kInf; }, 960, 480, 960, 270, STITCH_ERR_CIRCLE},
        Hostile{"centre far", [](DualLensRecord& r) { r.center_y2 = 1e7f; }, 960, 480, 960, 0, STITCH_ERR_CIRCLE},
        Hostile{"pairs negative", [](DualLensRecord& r) { r.seam_count = -1; }, 960, 480, 960, 0, STITCH_ERR_SEAM},
        Hostile{"pairs 51", [](DualLensRecord& r) { r.seam_count = 51; }, 960, 480, 960, 0, STITCH_ERR_SEAM},
        Hostile{"pairs huge", [](DualLensRecord& r) { r.seam_count = 0x7fffffff; }, 960, 480, 960, 0, STITCH_ERR_SEAM},
        Hostile{"seam point NaN", [](DualLensRecord& r) { r.seam2[3].y1 = kNan; }, 960, 480, 960, 0, STITCH_ERR_SEAM},
        Hostile{"seam value NaN", [](DualLensRecord& r) { r.seam_value = kNan; }, 960, 480, 960, 0, STITCH_ERR_SEAM},
        Hostile{"rotation 45", keep, 960, 480, 960, 45, STITCH_ERR_ROTATION},
        Hostile{"rotation minus 90", keep, 960, 480, 960, -90, STITCH_ERR_ROTATION},
        Hostile{"odd output", keep, 960, 480, 962, 0, STITCH_ERR_SIZE},
        Hostile{"odd input", keep, 961, 480, 960, 0, STITCH_ERR_SIZE},
        Hostile{"empty input", keep, 0, 480, 960, 0, STITCH_ERR_SIZE},
        Hostile{"negative output", keep, 960, 480, -960, 0, STITCH_ERR_SIZE},
        Hostile{"input beyond 16 bits", keep, 65536, 480, 960, 0, STITCH_ERR_SIZE}),
    [](const ::testing::TestParamInfo<Hostile>& i) {
        // gtest parameter names allow only letters, digits and underscores, so spaces in the case
        // names become underscores.
        std::string n = i.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

// A null record is refused with its own code, before the geometry is looked at.
TEST(HostileRecords, MissingRecord) {
    StitchGeometry g = stitch_geometry(960, 480, 960, 480, 0);
    StitchMaps m;
    EXPECT_EQ(stitch_maps_create(nullptr, g, &m), STITCH_ERR_RECORD);
}

// Compares raw bytes, so every field of every entry must match, both weights included. This is
// stricter than the field comparison in the half-turn test.
bool same_entries(const std::vector<RemapEntry>& a, const std::vector<RemapEntry>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

// The fourth argument of stitch_maps_create is the thread count. Builds with 1 and with 7 threads
// must be identical at 0 and 270.
TEST(StitchMap, ThreadedBuildsAreTheSameBitForBit) {
    // Seven threads split the rows unevenly; a count above the rows is cut.
    DualLensRecord rec = make_record(200.0f, 1300, 12);
    for (int rotation : {0, 270}) {
        StitchGeometry g = stitch_geometry(3840, 1920, 3840, 1920, rotation);
        StitchMaps one, seven;
        ASSERT_EQ(stitch_maps_create(&rec, g, &one, 1), STITCH_OK);
        ASSERT_EQ(stitch_maps_create(&rec, g, &seven, 7), STITCH_OK);
        EXPECT_TRUE(same_entries(one.a, seven.a)) << rotation;
        EXPECT_TRUE(same_entries(one.b, seven.b)) << rotation;
    }
    // The 64 x 32 geometry has far fewer rows than 1000 threads, and the build must still succeed
    // and match the single-threaded one.
    StitchGeometry small = stitch_geometry(64, 32, 64, 32, 90);
    StitchMaps one, many;
    ASSERT_EQ(stitch_maps_create(&rec, small, &one, 1), STITCH_OK);
    ASSERT_EQ(stitch_maps_create(&rec, small, &many, 1000), STITCH_OK);
    EXPECT_TRUE(same_entries(one.b, many.b));
}

// At rotation 270 on a 5376-wide frame, the output keeps 5376 columns, and the profile holds one
// value per column.
TEST(StitchMap, PhotoSizesNeedNoFixedTables) {
    // 5376-wide photos: profile and per-column tables sized by need.
    DualLensRecord rec = make_record(190.0f, 1300, 12);
    StitchMaps m = build(rec, 5376, 2688, 5376, 270);
    EXPECT_EQ(m.size.columns, 5376);
    EXPECT_EQ(m.profile.size(), 5376u);
}

}  // namespace
