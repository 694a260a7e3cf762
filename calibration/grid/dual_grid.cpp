// Two-lens viewer grids: one raw grid per lens in the polar layout, rotated
// by three quarters of a turn into grid A and grid B.
#include "calibration/dual_grid.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>
#include <vector>

#include "calibration/lens/dual_lens_check.h"
#include "calibration/lens_model.h"
#include "calibration/seam_profile.h"
#include "calibration/stitch_map.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// True when model equals one of the listed codes.
bool listed(int32_t model, std::initializer_list<int32_t> codes) {
    return std::find(codes.begin(), codes.end(), model) != codes.end();
}

}  // namespace

void dual_grid_profile(int32_t model, int seam_mode, float s, std::span<float> profile) {
    // The subtraction is done in double and then narrowed to float.
    auto minus = [s](double d) { return static_cast<float>(static_cast<double>(s) - d); };
    if (seam_mode == 1 && model == 3) {
        seam_profile_model3(s, profile);
    } else if (seam_mode == 0 &&
               listed(model, {300, 301, 400, 401, 700, 701, 703, 704, 705, 1300, 1301})) {
        seam_profile_default(minus(0.003), profile);
    } else if (model == 1302 || model == 1305) {
        seam_profile_default(seam_mode == 0 ? minus(0.004) : s, profile);
    } else if (seam_mode == 1 && listed(model, {401, 1301})) {
        seam_profile_shifted(s, profile);
    } else {
        seam_profile_default(model == 1000 ? minus(0.004) : s, profile);
    }
}


// Places each lens's square area. Landscape puts them side by side at w / 2 each (3840 x 1920
// gives 1920); the padded portrait width gives half = width minus margin, shifted right by the
// margin; other portraits stack them at h / 2.
DualGridFrame dual_grid_frame(int w, int h) {
    DualGridFrame f;
    f.portrait = w < h;
    if (!f.portrait) {
        f.half = w / 2;
    } else if (w == kPortraitPaddedWidth) {
        f.half = kPortraitPaddedWidth - kPortraitMargin;
        f.x_offset = kPortraitMargin;
    } else {
        f.half = h / 2;
    }
    return f;
}

bool dual_grid_frame_fits(int w, int h) {
    // The lower bound of 2 keeps half at least 1.
    if (w < 2 || h < 2 || w > 2 * kLensAreaMax || h > 2 * kLensAreaMax) return false;
    const DualGridFrame f = dual_grid_frame(w, h);
    // 3840 x 1920 fits (1920 <= 1920), 3840 x 1800 does not.
    if (!f.portrait) return f.half <= h;                       // square lens areas side by side
    return f.half + f.x_offset <= w && 2 * f.half <= h;        // one above the other
}

// Turns a ray (azimuth, off-axis angle) into a picture point: radius from the lens curve times
// scale and the profile factor, around the circle centre, bounded by 0 and top, then moved by half
// for the second lens. Portrait swaps the axes and mirrors x as top - Y plus the offset.
void lens_grid_place(const LensGridSpec& s, double azimuth, double angle, double scale,
                     float factor, float* out) {
    const DualGridFrame& f = s.frame;
    const double top = f.half - 1.0;
    const double rho = lens_curve_lookup(*s.curve, angle, scale) * factor;
    const double X = clamp_low_first(std::cos(azimuth) * rho + s.cx, 0.0, top);
    const double Y = clamp_low_first(std::sin(azimuth) * rho + s.cy, 0.0, top);
    const int second = s.first_lens ? 0 : f.half;
    if (!f.portrait) {
        out[0] = static_cast<float>(X + second);
        out[1] = static_cast<float>(Y);
    } else {
        out[0] = static_cast<float>(top - Y + f.x_offset);
        out[1] = static_cast<float>(X + second);
    }
}

// Scale makes half the field of view land on the recorded radius: fov x pi / 360 is half the fov
// in radians, so 200 degrees gives about 1.745.
double lens_grid_scale(const LensGridSpec& s) {
    return s.radius / lens_curve_lookup(*s.curve, s.fov * kPi / 360.0, 1.0);
}

// Builds rows from first_row, clipped to 0 and half_rows, writing row r at raw row r - first_row.
// With 361 columns u is one degree; row r lies r x u off axis for the first lens and pi - r x u
// for the second.
void lens_grid_build(const LensGridSpec& s, float* raw) {
    const int row_begin = std::max(s.first_row, 0);
    const int row_end = std::min(s.half_rows, s.first_row + s.row_count);
    const double u = 2.0 * kPi / (s.columns - 1);
    const double scale = lens_grid_scale(s);
    const double distance = azimuth_reference_distance(s.seam_mode == 0 ? 0 : 1);
    const double offset = lens_offset(s.lens_model);

    for (int r = row_begin; r < row_end; ++r) {
        const double row_angle = s.first_lens ? r * u : kPi - r * u;
        float* out = raw + 2 * static_cast<size_t>(r - s.first_row) * s.columns;
        for (int i = 0; i < s.columns; ++i) {
            double azimuth;
            if (s.first_lens) {
                // The first lens's azimuth starts at 0; the second starts at -pi and goes through
                // azimuth_correct.
                azimuth = i * (s.flipped ? u : -u);
            } else {
                azimuth = -kPi + i * (s.flipped ? -u : u);
                azimuth = azimuth_correct(s.shift_variant, azimuth, distance, offset);
            }
            double angle = row_angle;
            // Seam lines change both azimuth and angle; stitch_grid_pair sets them only for the
            // second lens.
            if (s.seam != nullptr) {
                s.seam->correct(static_cast<float>(row_angle), static_cast<float>(azimuth), &azimuth,
                                &angle);
            }
            // The radius factor is taken per column, so profile needs at least columns entries.
            lens_grid_place(s, azimuth, angle, scale, s.profile[i], out + 2 * i);
        }
        // The last column is overwritten with the first, closing the ring so both ends of a row
        // meet.
        out[2 * (s.columns - 1)] = out[0];
        out[2 * (s.columns - 1) + 1] = out[1];
    }
}

// Checks the record and the frame, fills the spec's lens fields and scales both circles by m =
// max(w, h) / 1920: on 3840 x 1920 a centre of 960 becomes 1920. seam_count is limited to
// 0..kDualSeamSlots, and seam lines are built only when it is above 0.
int dual_grid_setup(const DualLensRecord* record, int w, int h, int seam_mode, DualGridSetup* out) {
    if (record == nullptr || out == nullptr) return DUAL_GRID_ERR_ARGUMENT;
    if (!dual_grid_frame_fits(w, h)) return DUAL_GRID_ERR_FRAME;
    const int32_t model = record->lens_model;
    const LensModel lens = lens_model_lookup(model);
    const float m = static_cast<float>(std::max(w, h)) / 1920.0f;
    const float seam = seam_value_adjust(model, record->seam_value);
    const int pair_count = std::clamp(record->seam_count, 0, kDualSeamSlots);
    // On this or any later error `out` may be partly filled; callers go by the return code only.
    if (!std::isfinite(seam) || !dual_lens_values_usable(*record, pair_count)) {
        return DUAL_GRID_ERR_RECORD;
    }
    try {
        if (pair_count > 0) out->seam_lines.build(record->seam1, record->seam2, pair_count);
    } catch (const std::bad_alloc&) {
        return DUAL_GRID_ERR_MEMORY;
    }
    out->seam = seam;
    out->has_pairs = pair_count > 0;
    LensGridSpec& spec = out->spec;
    spec.curve = &lens_curve(lens.curve);
    spec.fov = record->fov;
    spec.shift_variant = lens.shift_variant;
    spec.seam_mode = seam_mode;
    spec.lens_model = model;
    spec.flipped = lens.flipped;
    spec.frame = dual_grid_frame(w, h);
    // Centres are cut to whole pixels after scaling, while radii stay float.
    out->first = {static_cast<int>(record->center_x1 * m), static_cast<int>(record->center_y1 * m),
                  record->radius1 * m};
    out->second = {static_cast<int>(record->center_x2 * m), static_cast<int>(record->center_y2 * m),
                   record->radius2 * m};
    return DUAL_GRID_OK;
}

// columns must be 4k + 1 in 5..4001 so the ring of columns - 1 splits into quarters for the turn;
// rows may reach half_rows, e.g. 361 columns allow 181.
int stitch_mark_grids(const DualLensRecord* record, int w, int h, int columns, int rows,
                      float* grid_a, float* grid_b, int seam_mode) {
    if (record == nullptr || grid_a == nullptr || grid_b == nullptr) return DUAL_GRID_ERR_ARGUMENT;
    if (columns < 5 || columns > 4001 || (columns - 1) % 4 != 0) return DUAL_GRID_ERR_ARGUMENT;
    const int half_rows = (columns - 1) / 2 + 1;
    if (rows < 1 || rows > half_rows) return DUAL_GRID_ERR_ARGUMENT;
    DualGridSetup setup;
    const int rc = dual_grid_setup(record, w, h, seam_mode, &setup);
    if (rc != DUAL_GRID_OK) return rc;

    std::vector<float> profile;
    try {
        profile.resize(static_cast<size_t>(columns));
    } catch (const std::bad_alloc&) {
        return DUAL_GRID_ERR_MEMORY;
    }
    // Factors are filled for the columns - 1 ring entries and the last repeats the first, matching
    // the closed ring.
    dual_grid_profile(record->lens_model, seam_mode, setup.seam,
                      std::span(profile).first(profile.size() - 1));
    profile.back() = profile.front();

    LensGridSpec& spec = setup.spec;
    spec.columns = columns;
    spec.half_rows = half_rows;
    spec.profile = profile;
    spec.row_count = rows;
    return stitch_grid_pair(spec, setup.first, setup.second,
                            setup.has_pairs ? &setup.seam_lines : nullptr, grid_a, grid_b);
}

// Worked rows: with 361 columns and 10 rows, the first lens uses rows 0..9 (0 to 9 degrees off
// axis) and the second rows 171..180, i.e. pi - 171u down to pi - 180u, which is 9 down to 0
// degrees, stored from raw row 0.
int stitch_grid_pair(LensGridSpec spec, const LensCircleSpec& first, const LensCircleSpec& second,
                     const SeamLines* seam, float* grid_a, float* grid_b) {
    const size_t row_pairs = static_cast<size_t>(spec.columns);
    const int rows = spec.row_count;
    std::vector<float> raw_a, raw_b;
    try {
        raw_a.resize(2 * row_pairs * rows);
        raw_b.resize(2 * row_pairs * rows);
    } catch (const std::bad_alloc&) {
        return DUAL_GRID_ERR_MEMORY;
    }
    spec.cx = first.cx;
    spec.cy = first.cy;
    spec.radius = first.radius;
    spec.first_row = 0;
    spec.first_lens = true;
    spec.seam = nullptr;
    lens_grid_build(spec, raw_a.data());

    spec.cx = second.cx;
    spec.cy = second.cy;
    spec.radius = second.radius;
    spec.first_row = spec.half_rows - rows;
    spec.first_lens = false;
    spec.seam = seam;
    lens_grid_build(spec, raw_b.data());

    // Three quarters of a turn: grid column k is raw column k + 135 (of 180).
    const int ring = spec.columns - 1;
    // With 361 columns the ring is 360 and turn 270: grid column 0 reads raw column 270, column 90
    // reads raw 0, and column 360 reads 270 again, so the ends still match.
    const int turn = (ring / 4) * 3;
    for (int r = 0; r < rows; ++r) {
        const size_t row = 2 * row_pairs * r;
        for (int k = 0; k < spec.columns; ++k) {
            const size_t from = row + 2 * static_cast<size_t>((k + turn) % ring);
            const size_t to = row + 2 * static_cast<size_t>(k);
            grid_a[to] = raw_a[from];
            grid_a[to + 1] = raw_a[from + 1];
            grid_b[to] = raw_b[from];
            grid_b[to + 1] = raw_b[from + 1];
        }
    }
    return DUAL_GRID_OK;
}

// Same build with no shift variant, no flip and a landscape frame of half w / 2 with no offset.
void lens_grid_build_plain(LensGridSpec spec, int w, float* raw) {
    spec.shift_variant = 0;
    spec.flipped = false;
    spec.frame = DualGridFrame{w / 2, 0, false};
    lens_grid_build(spec, raw);
}

// Every column gets the same factor; the local profile outlives the build call it is used by.
void lens_grid_build_single_factor(LensGridSpec spec, int w, float factor, float* raw) {
    const std::vector<float> profile(static_cast<size_t>(std::max(spec.columns, 0)), factor);
    spec.profile = profile;
    lens_grid_build_plain(spec, w, raw);
}
