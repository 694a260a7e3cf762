// Two-lens map builders: the sizes, the checks of a lens spec, and both maps
// of a record, built row by row (lens_rows.h).
#include "calibration/stitch_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "calibration/large_pages.h"
#include "calibration/lens/dual_lens_check.h"
#include "calibration/lens_model.h"
#include "calibration/seam_lines.h"
#include "calibration/seam_profile.h"
#include "calibration/stitch/row_blocks.h"
#include "calibration/stitch/rows/lens_rows.h"
#include "calibration/stitch/stitch_map_ref.h"

namespace {

// Only these four rotations are accepted; any other value makes the callers return
// STITCH_ERR_ROTATION.
bool is_quarter_turn(int rotation) {
    return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

// Rotations 0 and 180 use the upright layout, where map rows equal the output height; 90 and 270
// use the rotated one.
bool upright(int rotation) {
    return rotation == 0 || rotation == 180;
}

// Clears the low bit, so an odd value drops to the even one below it: 1055 gives 1054, and 1054
// stays 1054.
int even_down(int v) {
    return v - (v & 1);
}

// Sizes both maps (their memory is first written then, a page fault per
// page); with threads to spare side by side.
void size_both(std::vector<RemapEntry>& a, std::vector<RemapEntry>& b, size_t entries,
               int threads) {
    // The helper thread sizes b while the calling thread sizes a. helper_sized is read only after
    // the join, so the two threads never touch it at the same time.
    std::thread helper;
    bool helper_sized = false;
    if (threads > 1) {
        try {
            helper = std::thread([&b, &helper_sized, entries] {
                try {
                    assign_on_large_pages(b, entries);
                    helper_sized = true;
                } catch (const std::bad_alloc&) {
                }
            });
        } catch (const std::system_error&) {
        }
    }
    try {
        assign_on_large_pages(a, entries);
    } catch (...) {
        // The join must come before the rethrow: destroying a joinable std::thread calls
        // std::terminate.
        if (helper.joinable()) helper.join();
        throw;
    }
    if (helper.joinable()) helper.join();
    // Covers a failed thread start and a bad_alloc in the helper. Here a second bad_alloc reaches
    // the caller.
    if (!helper_sized) assign_on_large_pages(b, entries);
}

// Builds a map row by row, its rows shared among `threads` threads.
void build_map(const LensMapSpec& s, RemapEntry* map, int columns, int rows, int threads) {
    const LensRows lens(s, columns, rows);
    // Each block gets its own LensRowWork, so no two threads share scratch. Each block's rows
    // write only their own columns-long slice of the map.
    const int blocks = row_blocks(rows, threads);
    std::vector<LensRowWork> work(static_cast<size_t>(blocks));
    for_row_blocks(rows, threads, [&](int block, int begin, int end) {
        LensRowWork& w = work[static_cast<size_t>(block)];
        for (int r = begin; r < end; ++r) {
            lens.stored_row(r, map + static_cast<size_t>(r) * columns, w);
        }
    });
}

// Returns the code of the first failed check, or STITCH_OK.
int check_spec(const LensMapSpec& s, size_t map_entries, int columns, int rows) {
    if (!is_quarter_turn(s.rotation)) return STITCH_ERR_ROTATION;
    if (s.curve == nullptr || s.curve->count < 5) return STITCH_ERR_RECORD;
    if (s.area_width < 4 || s.area_height < 4 || s.area_width > kLensAreaMax ||
        s.area_height > kLensAreaMax) {
        return STITCH_ERR_SIZE;
    }
    if (columns <= 0 || rows <= 0 || (columns & 1) || (rows & 1) ||
        map_entries != static_cast<size_t>(columns) * static_cast<size_t>(rows)) {
        return STITCH_ERR_SIZE;
    }
    // Recovers the output height from the map's shape. Rotated maps are twice the output height
    // wide, so columns / 2 is the height. The size is then recomputed and must match exactly.
    int output_height = upright(s.rotation) ? rows : columns / 2;
    MapSize want;
    int rc = stitch_map_size(output_height, s.fov, s.rotation, &want);
    if (rc != STITCH_OK) return rc;
    if (want.columns != columns || want.rows != rows) return STITCH_ERR_SIZE;
    // The profile needs one entry per output column, and the output width is twice its height.
    if (s.profile.size() < static_cast<size_t>(2 * output_height)) return STITCH_ERR_SIZE;
    for (float p : s.profile.first(2 * output_height)) {
        if (!std::isfinite(p)) return STITCH_ERR_SEAM;
    }
    // The circle: finite, inside its own area, no larger than a few areas.
    int side = std::max(s.area_width, s.area_height);
    if (!std::isfinite(s.center_x) || !std::isfinite(s.center_y) || !std::isfinite(s.radius) ||
        s.center_x < 0 || s.center_y < 0 || s.center_x > side || s.center_y > side ||
        s.radius < 1.0f || s.radius > 4.0f * side) {
        return STITCH_ERR_CIRCLE;
    }
    // fov * pi / 360 is half the field of view in radians: 200 degrees gives about 1.745. The
    // negated comparison also rejects a NaN radius.
    double r_edge = lens_curve_lookup(*s.curve, s.fov * M_PI / 360.0, 1.0);
    if (!(r_edge > 1e-6) || !std::isfinite(r_edge)) return STITCH_ERR_FOV;
    if (s.pair_count < 0 || s.pair_count > kDualSeamSlots) return STITCH_ERR_SEAM;
    // Only the second lens carries seam pairs, and only when pair_count is positive are both sets
    // read.
    if (s.second_lens && s.pair_count > 0) {
        if (s.first_set == nullptr || s.second_set == nullptr ||
            !seam_pairs_finite(s.first_set, s.pair_count) || !seam_pairs_finite(s.second_set, s.pair_count)) {
            return STITCH_ERR_SEAM;
        }
    }
    return STITCH_OK;
}

}  // namespace

int stitch_map_size(int output_height, float fov, int rotation, MapSize* out) {
    if (!is_quarter_turn(rotation)) return STITCH_ERR_ROTATION;
    // The height must be even because the map sizes below halve it or double it.
    if (output_height <= 0 || (output_height & 1) || output_height > 2 * kLensAreaMax) {
        return STITCH_ERR_SIZE;
    }
    // Written as a negated range test so that a NaN fov fails it too.
    if (!(fov >= 180.0f && fov <= 360.0f)) return STITCH_ERR_FOV;
    MapSize m;
    if (upright(rotation)) {
        m.rows = output_height;
        // Example with output_height 1000 and fov 190. Upright: 1000 * 190 / 180 = 1055.5,
        // truncated to 1055, evened to 1054 columns over 1000 rows. Rotated: 1000 * 190 / 360 =
        // 527.7, which gives 526 rows over 2000 columns.
        m.columns = even_down(static_cast<int>(output_height * fov / 180.0f));
        if (m.columns < m.rows) return STITCH_ERR_FOV;
    } else {
        m.rows = even_down(static_cast<int>(output_height * fov / 360.0f));
        m.columns = 2 * output_height;
        if (2 * m.rows < output_height) return STITCH_ERR_FOV;
    }
    *out = m;
    return STITCH_OK;
}

// This path and the next run without check_spec and on one thread. The caller must pass a spec
// that lens_maps_build would accept.
void lens_map_build(const LensMapSpec& s, RemapEntry* map, int columns, int rows) {
    build_map(s, map, columns, rows, 1);
}

void lens_map_build_rotated(const LensMapSpec& s, RemapEntry* map, int columns, int rows) {
    build_map(s, map, columns, rows, 1);
}

int lens_maps_build(const LensMapSpec& spec, std::span<RemapEntry> map, int columns, int rows,
                    int threads) {
    int rc = check_spec(spec, map.size(), columns, rows);
    if (rc != STITCH_OK) return rc;
    // The reference builder works in double precision. The default path uses the single-precision
    // row kernels of LensRows.
    if (spec.reference) {
        lens_map_build_reference(spec, map.data(), columns, rows, threads);
    } else {
        build_map(spec, map.data(), columns, rows, threads);
    }
    return STITCH_OK;
}

// Validates the geometry and fills both lens specs and the shared profile, without allocating any
// maps.
int stitch_specs_prepare(const DualLensRecord* record, const StitchGeometry& g, StitchSpecs* out) {
    if (record == nullptr || out == nullptr) return STITCH_ERR_RECORD;
    if (g.input_width <= 0 || g.input_height <= 0 || (g.input_width & 1) || (g.input_height & 1) ||
        g.output_width != 2 * g.output_height) {
        return STITCH_ERR_SIZE;
    }
    if (!is_quarter_turn(g.rotation)) return STITCH_ERR_ROTATION;
    if (record->seam_count < 0 || record->seam_count > kDualSeamSlots) return STITCH_ERR_SEAM;
    StitchSpecs& m = *out;
    int rc = stitch_map_size(g.output_height, record->fov, g.rotation, &m.size);
    if (rc != STITCH_OK) return rc;

    const int32_t model = record->lens_model;
    LensModel lm = lens_model_lookup(model);
    // A portrait frame stacks the two lens pictures, so each area is half the height. A landscape
    // frame sets them side by side, so each is half the width.
    const bool portrait = g.input_width < g.input_height;
    // Record centres and radii are scaled to the frame's long side over 1920. A 3840-wide frame
    // doubles them: a centre of 480 becomes 960.
    const float scale = static_cast<float>(std::max(g.input_width, g.input_height)) / 1920.0f;
    const float seam = seam_value_adjust(model, record->seam_value);
    if (!std::isfinite(seam)) return STITCH_ERR_SEAM;

    m.rotation = g.rotation;
    m.profile.assign(static_cast<size_t>(g.output_width), 0.0f);
    // The override is used only if it covers every output column; otherwise the profile comes from
    // the model, the seam mode and the adjusted seam value.
    if (g.profile_override.size() >= m.profile.size()) {
        std::copy_n(g.profile_override.begin(), m.profile.size(), m.profile.begin());
    } else {
        seam_profile_choose(model, g.seam_mode, seam, m.profile);
    }

    LensMapSpec spec;
    spec.curve = g.curve_override ? g.curve_override : &lens_curve(lm.curve);
    spec.area_width = portrait ? g.input_width : g.input_width / 2;
    spec.area_height = portrait ? g.input_height / 2 : g.input_height;
    spec.fov = record->fov;
    spec.rotation = g.rotation;
    spec.shift_variant = lm.shift_variant;
    spec.seam_mode = g.seam_mode;
    spec.lens_model = model;
    spec.flipped = lm.flipped;
    spec.portrait = portrait;
    // The spec views m.profile's storage, so that vector must stay unchanged while the specs are
    // in use.
    spec.profile = m.profile;
    spec.reference = g.reference;

    spec.center_x = record->center_x1 * scale;
    spec.center_y = record->center_y1 * scale;
    spec.radius = record->radius1 * scale;
    m.a = spec;

    // b starts as a copy of a's fields, then takes the second circle and the seam pairs.
    spec.second_lens = true;
    spec.center_x = record->center_x2 * scale;
    spec.center_y = record->center_y2 * scale;
    spec.radius = record->radius2 * scale;
    spec.first_set = record->seam1;
    spec.second_set = record->seam2;
    spec.pair_count = record->seam_count;
    m.b = spec;

    const size_t entries = static_cast<size_t>(m.size.columns) * static_cast<size_t>(m.size.rows);
    rc = check_spec(m.a, entries, m.size.columns, m.size.rows);
    // b is checked only when a passes, so the first failure's code is returned.
    if (rc == STITCH_OK) rc = check_spec(m.b, entries, m.size.columns, m.size.rows);
    return rc;
}

int stitch_maps_create(const DualLensRecord* record, const StitchGeometry& g, StitchMaps* out,
                       int threads) {
    // out is assigned only on success; any error leaves it as it was.
    if (out == nullptr) return STITCH_ERR_RECORD;
    StitchSpecs specs;
    int rc = stitch_specs_prepare(record, g, &specs);
    if (rc != STITCH_OK) return rc;
    const MapSize size = specs.size;
    StitchMaps m;
    m.size = size;
    m.rotation = g.rotation;
    const size_t entries = static_cast<size_t>(size.columns) * static_cast<size_t>(size.rows);
    size_both(m.a, m.b, entries, threads);
    rc = lens_maps_build(specs.a, m.a, size.columns, size.rows, threads);
    // b is built only when a succeeded.
    if (rc == STITCH_OK) rc = lens_maps_build(specs.b, m.b, size.columns, size.rows, threads);
    if (rc != STITCH_OK) return rc;
    // The profile is moved only after both builds, since the specs viewed it until then.
    m.profile = std::move(specs.profile);
    *out = std::move(m);
    return STITCH_OK;
}
