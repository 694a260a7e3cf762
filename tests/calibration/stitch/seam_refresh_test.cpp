// The stitcher's seam refresh: the measured profile rebuilds the rotated
// maps, the upright maps stay, and lens layouts the measurement does not
// know are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "calibration/lens_model.h"
#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitch_map.h"
#include "calibration/stitcher.h"
#include "tests/support/stitch_records.h"

namespace {

// Input and output share one size; the portrait stitcher below swaps only the input's width and
// height to 960 x 1920.
constexpr int kInW = 1920, kInH = 960, kOutW = 1920, kOutH = 960;

// Owns a context and calls stitcher_free on it when the scope ends, so a failed ASSERT that
// returns early still releases the stitcher.
struct Stitcher {
    StitcherContext* ctx;
    explicit Stitcher(StitcherContext* c) : ctx(c) {}
    ~Stitcher() { stitcher_free(ctx); }
};

// The caller must pass the output size for the stitcher's format: four bytes per pixel when
// packed, three halves of a byte per pixel for I420.
std::vector<uint8_t> stitch(StitcherContext* ctx, const std::vector<uint8_t>& src, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    stitcher_process(ctx, src.data(), out.data());
    return out;
}

// The count rises once for each refresh the stitcher accepts; a refused refresh leaves it as it
// was.
int refresh_count(const StitcherContext* ctx) {
    StitcherInfo info;
    EXPECT_EQ(stitcher_info(ctx, &info), 0);
    return info.refresh_count;
}

// On a flat frame no factor is better than another: every sector keeps the
// search's first factor, min(seam, 0.968), and the rotated maps become those
// of that constant profile.
TEST(SeamRefresh, FlatFrameGivesTheFirstFactorToTheRotatedMaps) {
    const DualLensRecord r = stitch_records::make_record(200.0f, 1300, 12);
    // The argument in the rotation slot is 270, a quarter-turn layout, so the refresh has rotated
    // maps to rebuild.
    Stitcher s(stitcher_create(&r, kInW, kInH, kOutW, kOutH, STITCH_FORMAT_PACKED4, 0, 0, 270, 1, 0,
                               nullptr, 0));
    ASSERT_NE(s.ctx, nullptr);
    const size_t in_bytes = static_cast<size_t>(kInW) * kInH * 4;
    const size_t out_bytes = static_cast<size_t>(kOutW) * kOutH * 4;
    // A random source makes any change in the maps show up as a change in the stitched bytes.
    const std::vector<uint8_t> src = stitch_records::random_bytes(in_bytes, 3);
    const std::vector<uint8_t> before = stitch(s.ctx, src, out_bytes);

    const std::vector<uint8_t> grey(in_bytes, 128);
    ASSERT_EQ(stitcher_refresh_seam(s.ctx, grey.data()), 0);
    EXPECT_EQ(refresh_count(s.ctx), 1);
    const std::vector<uint8_t> after = stitch(s.ctx, src, out_bytes);
    EXPECT_NE(after, before);

    // The expected result is built apart from the stitcher: a profile holding this one factor for
    // all kOutW output columns, turned into maps and applied with the packed rotated applier.
    const float first = std::min(seam_value_adjust(r.lens_model, r.seam_value), 0.968f);
    const std::vector<float> flat(kOutW, first);
    StitchGeometry g = stitch_geometry(kInW, kInH, kOutW, kOutH, 270, 1);
    g.profile_override = flat;
    StitchMaps maps;
    ASSERT_EQ(stitch_maps_create(&r, g, &maps), STITCH_OK);
    std::vector<uint8_t> want(out_bytes);
    remap_apply_packed_rotated(src.data(), 4 * kInW, 4, want.data(), maps.a.data(), maps.b.data(),
                               kOutW, maps.size.rows);
    // Byte equality holds only if the refresh rebuilt the maps exactly as stitch_maps_create does
    // from that profile.
    EXPECT_EQ(after, want);

    // A second refresh mixes the same measurement in: the maps stay.
    ASSERT_EQ(stitcher_refresh_seam(s.ctx, grey.data()), 0);
    EXPECT_EQ(refresh_count(s.ctx), 2);
    EXPECT_EQ(stitch(s.ctx, src, out_bytes), want);
}

struct KeepCase {
    const char* name;
    int rotation;
    // Whether the stitched output must differ from the output before the refresh.
    bool changes;
};

class SeamRefreshPlanar : public ::testing::TestWithParam<KeepCase> {};

// I420 stitchers: rotation 90 is rebuilt, the upright layout keeps its maps.
TEST_P(SeamRefreshPlanar, RebuildsOnlyTheRotatedLayout) {
    const KeepCase& c = GetParam();
    const DualLensRecord r = stitch_records::make_record(200.0f, 1300, 12);
    Stitcher s(stitcher_create(&r, kInW, kInH, kOutW, kOutH, STITCH_FORMAT_I420, 0, 0, c.rotation, 1, 0,
                               nullptr, 0));
    ASSERT_NE(s.ctx, nullptr);
    const size_t in_bytes = static_cast<size_t>(kInW) * kInH * 3 / 2;
    const size_t out_bytes = static_cast<size_t>(kOutW) * kOutH * 3 / 2;
    const std::vector<uint8_t> src = stitch_records::random_bytes(in_bytes, 5);
    const std::vector<uint8_t> before = stitch(s.ctx, src, out_bytes);
    const std::vector<uint8_t> grey(in_bytes, 100);
    ASSERT_EQ(stitcher_refresh_seam(s.ctx, grey.data()), 0);
    EXPECT_EQ(refresh_count(s.ctx), 1);
    // For the upright case, equal output means the refresh was counted but the maps were left as
    // they were.
    EXPECT_EQ(stitch(s.ctx, src, out_bytes) != before, c.changes);
}

INSTANTIATE_TEST_SUITE_P(Rotations, SeamRefreshPlanar,
                         ::testing::Values(KeepCase{"upright", 0, false}, KeepCase{"quarter", 90, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SeamRefresh, RefusesWhatItCannotMeasure) {
    const std::vector<uint8_t> grey(static_cast<size_t>(kInW) * kInH * 3 / 2, 128);
    // A null context and, below, a null frame must both be refused.
    EXPECT_LT(stitcher_refresh_seam(nullptr, grey.data()), 0);
    const DualLensRecord r = stitch_records::make_record();
    Stitcher s(stitcher_create(&r, kInW, kInH, kOutW, kOutH, 0, 0, 0, 270, 1, 0, nullptr, 0));
    ASSERT_NE(s.ctx, nullptr);
    EXPECT_LT(stitcher_refresh_seam(s.ctx, nullptr), 0);
    // Portrait frames and flipped lenses.
    Stitcher portrait(stitcher_create(&r, 960, 1920, kOutW, kOutH, 0, 0, 0, 270, 1, 0, nullptr, 0));
    const DualLensRecord flipped = stitch_records::make_record(200.0f, 6);
    Stitcher turned(stitcher_create(&flipped, kInW, kInH, kOutW, kOutH, 0, 0, 0, 270, 1, 0, nullptr, 0));
    // Both stitchers must be created; only the refresh is refused, and it must not raise the
    // count.
    for (StitcherContext* ctx : {portrait.ctx, turned.ctx}) {
        ASSERT_NE(ctx, nullptr);
        EXPECT_LT(stitcher_refresh_seam(ctx, grey.data()), 0);
        EXPECT_EQ(refresh_count(ctx), 0);
    }
}

}  // namespace
