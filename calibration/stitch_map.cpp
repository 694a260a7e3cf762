// Two-lens map builders: per output pixel the ray, its angle and azimuth
// around the lens axis, the image radius from the lens curve and the seam
// profile, and the source position with its weights.
#include "calibration/stitch_map.h"

#include <algorithm>
#include <cmath>

#include "calibration/dual_lens_check.h"
#include "calibration/lens_model.h"
#include "calibration/remap_entry.h"
#include "calibration/seam_lines.h"
#include "calibration/seam_profile.h"

namespace {

// Smallest magnitude away_from_zero lets a sine or cosine keep, about 0.0057 degrees of arc.
constexpr double kCosineFloor = 1e-4;

// Only the four quarter turns pass; check_spec, stitch_map_size and stitch_maps_create return
// STITCH_ERR_ROTATION for anything else.
bool is_quarter_turn(int rotation) {
    return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

// Rotations 0 and 180 take the upright builder; 90 and 270 take the rotated one.
bool upright(int rotation) {
    return rotation == 0 || rotation == 180;
}

// Keeps a sine or cosine used as a divisor or a direction away from zero.
double away_from_zero(double v) {
    // The sign is kept and exact zero counts as positive, so cos(pi/2) becomes +1e-4 and -3e-5
    // becomes -1e-4.
    if (v >= 0.0 && v < kCosineFloor) return kCosineFloor;
    if (v < 0.0 && v > -kCosineFloor) return -kCosineFloor;
    return v;
}

// Clears the low bit: 7 gives 6, 6 stays 6, and in two's complement -3 gives -4.
int even_down(int v) {
    return v - (v & 1);
}

// Where one lens's image coordinates (X, Y) land in the whole frame, with the
// clamps that keep both bilinear samples inside that lens's own area.
struct AreaLayout {
    // Selects the turned storage in position.
    bool portrait;
    int width;       // lens picture width (1080 in a padded portrait frame)
    int height;
    // Non-zero only for the padded portrait width, where area_layout sets it to kPortraitMargin.
    int margin;      // columns left of a padded portrait picture
    // Adds one area width (landscape) or one area height (portrait), so the second lens's pixels
    // sit right of or below the first lens's.
    bool second;

    // Landscape: column X (plus W for the second lens), row Y. Portrait: the
    // pictures are stored turned, column W - 1 - Y, row X (plus H).
    void position(double X, double Y, double* column, double* row) const {
        // The clamps keep x and x + 1 inside this lens's area. In portrait, Y is clamped to 1 ..
        // width - 1, so the column W - 1 - Y lies in 0 .. W - 2. Example: width 1080, Y = 2000
        // becomes 1079, giving column 0 + margin.
        if (!portrait) {
            *column = clamp(X, 0.0, width - 2.0) + (second ? width : 0);
            *row = clamp(Y, 0.0, height - 2.0);
        } else {
            *column = width - 1 - clamp(Y, 1.0, width - 1.0) + margin;
            *row = clamp(X, 0.0, height - 2.0) + (second ? height : 0);
        }
    }
    // A NaN fails v >= lo, so it goes to lo instead of reaching the entry as an undefined
    // conversion.
    static double clamp(double v, double lo, double hi) {
        if (!(v >= lo)) return lo;     // NaN lands on the low edge
        return v > hi ? hi : v;
    }
};

// Only the 1088-wide portrait area is narrowed, to 1080 columns with an 8-column margin; every
// other size is used as given.
AreaLayout area_layout(const LensMapSpec& s) {
    AreaLayout a{s.portrait, s.area_width, s.area_height, 0, s.second_lens};
    if (s.portrait && s.area_width == kPortraitPaddedWidth) {
        a.width = kPortraitPaddedWidth - kPortraitMargin;
        a.margin = kPortraitMargin;
    }
    return a;
}

// What every entry of one map shares.
struct LensFrame {
    // Held by reference, so the spec, its curve and its seam sets must outlive the frame.
    const LensMapSpec& spec;
    AreaLayout area;
    // The circle centre is truncated toward zero before use: 959.7 becomes 959.
    double cx, cy;
    double scale;              // circle radius / curve radius at half the field of view
    bool corrected;            // second lens with seam pairs
    SeamLines seam;
    double distance, offset;

    // r_edge is the curve at half the field of view in radians (fov 200 gives 100 degrees, about
    // 1.745 rad). scale is the truncated radius over r_edge, so a ray at the field edge lands on
    // the circle. This relies on check_spec having required r_edge > 1e-6. The seam lines are
    // built only for a corrected lens.
    explicit LensFrame(const LensMapSpec& s)
        : spec(s), area(area_layout(s)),
          cx(static_cast<int>(s.center_x)), cy(static_cast<int>(s.center_y)) {
        double r_edge = lens_curve_lookup(*s.curve, s.fov * M_PI / 360.0, 1.0);
        scale = static_cast<int>(s.radius) / r_edge;
        corrected = s.second_lens && s.pair_count > 0;
        if (corrected) seam.build(s.first_set, s.second_set, s.pair_count);
        distance = azimuth_reference_distance(s.seam_mode);
        offset = lens_offset(s.lens_model);
    }

    // Image position of the ray (theta, phi) with profile entry `p`.
    RemapEntry entry(double theta, double phi, float p, WeightRounding rounding) const {
        // The profile value multiplies the curve radius per azimuth. The polar position (k, phi)
        // around the centre gives X and Y; phi = 0 gives X = cx + k, Y = cy.
        double k = p * lens_curve_lookup(*spec.curve, theta, scale);
        double X = std::cos(phi) * k + cx;
        double Y = std::sin(phi) * k + cy;
        double column, row;
        area.position(X, Y, &column, &row);
        return remap_entry(column, row, rounding);
    }
};

// Checks run in a fixed order and the first failure's code is returned. The output height comes
// back from the map shape: upright maps have rows of it, rotated maps columns / 2. Example:
// rotated 3840 columns gives 1920.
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
    int output_height = upright(s.rotation) ? rows : columns / 2;
    MapSize want;
    int rc = stitch_map_size(output_height, s.fov, s.rotation, &want);
    if (rc != STITCH_OK) return rc;
    if (want.columns != columns || want.rows != rows) return STITCH_ERR_SIZE;
    // The upright builder reads the profile up to index 2 * rows - 1, and the rotated builder
    // reads it by column, below 2 * output height.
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
    // The constructor of LensFrame divides by this value. It must be positive and finite; a NaN
    // fails the first test.
    double r_edge = lens_curve_lookup(*s.curve, s.fov * M_PI / 360.0, 1.0);
    if (!(r_edge > 1e-6) || !std::isfinite(r_edge)) return STITCH_ERR_FOV;
    if (s.pair_count < 0 || s.pair_count > kDualSeamSlots) return STITCH_ERR_SEAM;
    // The seam pairs are checked under the same condition that sets LensFrame::corrected, so
    // uncorrected lenses may pass null sets.
    if (s.second_lens && s.pair_count > 0) {
        if (s.first_set == nullptr || s.second_set == nullptr ||
            !seam_pairs_finite(s.first_set, s.pair_count) || !seam_pairs_finite(s.second_set, s.pair_count)) {
            return STITCH_ERR_SEAM;
        }
    }
    return STITCH_OK;
}

}  // namespace

// Example: output height 1920 with fov 200 gives, upright, rows 1920 and columns even_down(2133) =
// 2132. Rotated, it gives rows even_down(1066) = 1066 and columns 3840.
int stitch_map_size(int output_height, float fov, int rotation, MapSize* out) {
    if (!is_quarter_turn(rotation)) return STITCH_ERR_ROTATION;
    if (output_height <= 0 || (output_height & 1) || output_height > 2 * kLensAreaMax) {
        return STITCH_ERR_SIZE;
    }
    // Written negated so that a NaN field of view is refused.
    if (!(fov >= 180.0f && fov <= 360.0f)) return STITCH_ERR_FOV;
    MapSize m;
    if (upright(rotation)) {
        m.rows = output_height;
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

void lens_map_build(const LensMapSpec& s, RemapEntry* map, int columns, int rows) {
    LensFrame lens(s);
    // Rows span a half turn of mu in steps of pi / rows. Columns span columns x step of lambda,
    // centred on zero.
    const double step = M_PI / rows;
    std::vector<double> sin_l(columns), cos_l(columns), sin_m(rows), cos_m(rows);
    for (int c = 0; c < columns; ++c) {
        // Example: 2132 columns and 1920 rows run lambda from about -1.744 rad (-99.9 degrees) up
        // to just under +1.744.
        double lambda = -columns * step / 2 + c * step;
        sin_l[c] = std::sin(lambda);
        // The floored cosine here and sine below are factors of z and x; the floor keeps these
        // table values from being zero.
        cos_l[c] = away_from_zero(std::cos(lambda));
    }
    // A flipped or portrait lens runs mu upward from 0. This negates y = cos(mu) and mirrors the
    // map vertically.
    const bool turned = s.flipped || s.portrait;
    for (int r = 0; r < rows; ++r) {
        double mu = turned ? r * step : M_PI - r * step;
        cos_m[r] = std::cos(mu);
        sin_m[r] = away_from_zero(std::sin(mu));
    }
    // Last profile index; check_spec guaranteed at least 2 x rows entries.
    const int profile_last = 2 * rows - 1;
    for (int r = 0; r < rows; ++r) {
        RemapEntry* out = map + static_cast<size_t>(r) * columns;
        for (int c = 0; c < columns; ++c) {
            double x = sin_l[c] * sin_m[r];
            double z = cos_l[c] * sin_m[r];
            double y = cos_m[r];
            // The ray is (x, y, z) with z along the lens axis. theta is its angle from the axis,
            // and phi its azimuth from psi = asin(y / rho), mirrored when x < 0.
            double theta = std::acos(std::clamp(z, -1.0, 1.0));
            double rho = std::sqrt(x * x + y * y);
            // A ray on the axis has rho 0 and no azimuth, so 0 is used.
            double psi = rho > 0.0 ? std::asin(std::clamp(y / rho, -1.0, 1.0)) : 0.0;
            double phi = x < 0.0 ? M_PI - psi : psi;
            // Maps phi into [-pi, pi): x < 0 with psi = -0.2 gives pi + 0.2, which becomes -pi +
            // 0.2.
            if (phi >= M_PI) phi -= 2.0 * M_PI;
            // The model's azimuth correction comes first. The seam correction then rewrites both
            // phi and theta from their float values.
            if (lens.corrected) {
                phi = azimuth_correct(s.shift_variant, phi, lens.distance, lens.offset);
                lens.seam.correct(static_cast<float>(theta), static_cast<float>(phi), &phi, &theta);
            }
            // Rounds the azimuth to a profile index. phi = -pi gives 0. With 1920 rows, phi = 0
            // gives index 1920, and phi near pi is clamped to 3839. A negative or NaN position
            // gives 0.
            double at = (phi + M_PI) / step + 0.5;
            int i = at >= 0.0 ? static_cast<int>(std::min(at, double(profile_last))) : 0;
            out[c] = lens.entry(theta, phi, s.profile[i], WeightRounding::nearest);
        }
    }
    // Reversing the whole row-major map flips both rows and columns, which is the half turn.
    if (s.rotation == 180) std::reverse(map, map + static_cast<size_t>(columns) * rows);
}

void lens_map_build_rotated(const LensMapSpec& s, RemapEntry* map, int columns, int rows) {
    LensFrame lens(s);
    // Columns span a full turn of azimuth, and rows step theta by the same angle; check_spec has
    // made columns twice the output height.
    const double step = 2.0 * M_PI / columns;
    const int output_height = columns / 2;
    std::vector<double> azimuth(columns);
    // The azimuth depends on the column alone, so the model's correction runs once per column. The
    // second lens starts at -pi, going the other way when flipped.
    for (int i = 0; i < columns; ++i) {
        double phi;
        if (!s.second_lens) {
            phi = s.flipped ? i * step : -i * step;
        } else {
            phi = s.flipped ? -M_PI - i * step : -M_PI + i * step;
        }
        if (lens.corrected) phi = azimuth_correct(s.shift_variant, phi, lens.distance, lens.offset);
        azimuth[i] = phi;
    }
    // The second lens fills the last rows of the output, with theta measured back from pi.
    // Example: 3840 columns and 1066 rows start it at row 854; theta there is pi - 854 x 2pi/3840,
    // about 1.744 rad, half a 200-degree field.
    const int first_row = s.second_lens ? output_height - rows : 0;
    for (int t = 0; t < rows; ++t) {
        int out_row = first_row + t;
        double theta_row = s.second_lens ? M_PI - out_row * step : out_row * step;
        RemapEntry* out = map + static_cast<size_t>(t) * columns;
        for (int i = 0; i < columns; ++i) {
            double theta = theta_row, phi = azimuth[i];
            if (lens.corrected) {
                lens.seam.correct(static_cast<float>(theta), static_cast<float>(phi), &phi, &theta);
            }
            // The rotated maps index the profile by output column and truncate their weights.
            out[i] = lens.entry(theta, phi, s.profile[i], WeightRounding::truncate);
        }
    }
    // Rotation 90 stores the 270 map reversed.
    if (s.rotation == 90) std::reverse(map, map + static_cast<size_t>(columns) * rows);
}

// Nothing is written to the map when the check fails.
int lens_maps_build(const LensMapSpec& spec, std::span<RemapEntry> map, int columns, int rows) {
    int rc = check_spec(spec, map.size(), columns, rows);
    if (rc != STITCH_OK) return rc;
    if (upright(spec.rotation)) {
        lens_map_build(spec, map.data(), columns, rows);
    } else {
        lens_map_build_rotated(spec, map.data(), columns, rows);
    }
    return STITCH_OK;
}

// The result is built in a local StitchMaps and moved into out only after both maps succeed, so
// out is untouched on any error.
int stitch_maps_create(const DualLensRecord* record, const StitchGeometry& g, StitchMaps* out) {
    if (record == nullptr || out == nullptr) return STITCH_ERR_RECORD;
    // Input sizes must be even and positive, and the output must be exactly twice as wide as it is
    // high.
    if (g.input_width <= 0 || g.input_height <= 0 || (g.input_width & 1) || (g.input_height & 1) ||
        g.output_width != 2 * g.output_height) {
        return STITCH_ERR_SIZE;
    }
    if (!is_quarter_turn(g.rotation)) return STITCH_ERR_ROTATION;
    if (record->seam_count < 0 || record->seam_count > kDualSeamSlots) return STITCH_ERR_SEAM;
    MapSize size;
    int rc = stitch_map_size(g.output_height, record->fov, g.rotation, &size);
    if (rc != STITCH_OK) return rc;

    const int32_t model = record->lens_model;
    LensModel lm = lens_model_lookup(model);
    // A portrait frame stacks the lens areas (full width, half height); otherwise they sit side by
    // side (half width, full height).
    const bool portrait = g.input_width < g.input_height;
    // The record's circle is multiplied by the longer input side over 1920; a 3840 x 1920 input
    // gives 2.0.
    const float scale = static_cast<float>(std::max(g.input_width, g.input_height)) / 1920.0f;
    const float seam = seam_value_adjust(model, record->seam_value);
    if (!std::isfinite(seam)) return STITCH_ERR_SEAM;

    StitchMaps m;
    m.size = size;
    m.rotation = g.rotation;
    // The profile is used only when it has at least output-width entries; otherwise the model's
    // profile fills it.
    m.profile.assign(static_cast<size_t>(g.output_width), 0.0f);
    if (g.profile_override.size() >= m.profile.size()) {
        std::copy_n(g.profile_override.begin(), m.profile.size(), m.profile.begin());
    } else {
        seam_profile_choose(model, g.seam_mode, seam, m.profile);
    }
    const size_t entries = static_cast<size_t>(size.columns) * static_cast<size_t>(size.rows);
    m.a.resize(entries);
    m.b.resize(entries);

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
    // The spec views m.profile, so that vector must not be resized before both maps are built.
    spec.profile = m.profile;

    // The first lens uses circle 1 with no seam pairs, so it is never corrected.
    spec.center_x = record->center_x1 * scale;
    spec.center_y = record->center_y1 * scale;
    spec.radius = record->radius1 * scale;
    rc = lens_maps_build(spec, m.a, size.columns, size.rows);
    if (rc != STITCH_OK) return rc;

    // The second build reuses the spec with circle 2 and the seam pairs. A seam count of 0 leaves
    // this lens uncorrected too.
    spec.second_lens = true;
    spec.center_x = record->center_x2 * scale;
    spec.center_y = record->center_y2 * scale;
    spec.radius = record->radius2 * scale;
    spec.first_set = record->seam1;
    spec.second_set = record->seam2;
    spec.pair_count = record->seam_count;
    rc = lens_maps_build(spec, m.b, size.columns, size.rows);
    if (rc != STITCH_OK) return rc;
    *out = std::move(m);
    return STITCH_OK;
}
