// Upright two-lens grids: the ray of every equirectangular cell, through the
// lens's corrections, to its point in the lens picture.
#include "calibration/grid/dual_grid_upright.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "calibration/lens_model.h"
#include "calibration/seam_profile.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Smallest magnitude away_from_zero lets through.
constexpr double kFloor = 1e-4;

// Keeps a sine or cosine away from zero, as the upright maps do.
double away_from_zero(double v) {
    // Worked case: cos(pi / 2) is about 6e-17 and becomes 1e-4; -3e-5 becomes -1e-4.
    if (v >= 0.0 && v < kFloor) return kFloor;
    if (v < 0.0 && v > -kFloor) return -kFloor;
    return v;
}

// Limits are 4096 columns by 2048 rows.
bool grid_size_ok(int columns, int rows) {
    return columns >= 1 && rows >= 1 && columns <= kUprightGridMaxColumns &&
           rows <= kUprightGridMaxRows;
}

// Copies the first `rows` rows of `columns` pairs out of a raw grid whose
// rows hold raw_columns pairs.
void keep_corner(const std::vector<float>& raw, int raw_columns, int columns, int rows, float* grid) {
    for (int r = 0; r < rows; ++r) {
        const float* from = raw.data() + 2 * static_cast<size_t>(r) * raw_columns;
        std::copy(from, from + 2 * static_cast<size_t>(columns), grid + 2 * static_cast<size_t>(r) * columns);
    }
}

// Sets the spec to each lens in turn (the second with the seam lines) and
// calls build(spec, lens index).
template <typename Build>
void for_each_lens(LensGridSpec& spec, const LensCircleSpec& first, const LensCircleSpec& second,
                   const SeamLines* seam, Build build) {
    const LensCircleSpec* circles[2] = {&first, &second};
    for (int lens = 0; lens < 2; ++lens) {
        spec.cx = circles[lens]->cx;
        spec.cy = circles[lens]->cy;
        spec.radius = circles[lens]->radius;
        spec.first_lens = lens == 0;
        spec.seam = lens == 0 ? nullptr : seam;
        build(spec, lens);
    }
}

}  // namespace

// For each cell the ray is x = sin(lambda) sin(mu), z = cos(lambda) sin(mu), y = cos(mu); angle =
// acos z off the lens axis, azimuth from y / rho, mirrored for x < 0 and wrapped into [-pi, pi).
// On a bad argument it returns with raw untouched.
void lens_grid_build_upright(const LensGridSpec& s, int columns, int rows, float* raw) {
    if (raw == nullptr || s.curve == nullptr || s.profile.empty() || !grid_size_ok(columns, rows)) return;
    const double step = kPi / rows;
    const double scale = lens_grid_scale(s);
    const double distance = azimuth_reference_distance(s.seam_mode == 0 ? 0 : 1);
    const double offset = lens_offset(s.lens_model);
    // Flipped or portrait lenses run rows from the top with mu = r x step instead of pi - r x
    // step.
    const bool turned = s.flipped || s.frame.portrait;
    const int last_entry = static_cast<int>(s.profile.size()) - 1;
    const int cells_per_row = columns + 1;

    // Longitude depends only on the column, so its sine and cosine are worked out once per row
    // width.
    std::vector<double> sin_l(cells_per_row), cos_l(cells_per_row);
    for (int c = 0; c <= columns; ++c) {
        const double lambda = -kPi + c * step;
        sin_l[c] = std::sin(lambda);
        cos_l[c] = away_from_zero(std::cos(lambda));
    }
    for (int r = 0; r <= rows; ++r) {
        const double mu = turned ? r * step : kPi - r * step;
        const double cos_m = std::cos(mu);
        const double sin_m = away_from_zero(std::sin(mu));
        float* out = raw + 2 * static_cast<size_t>(r) * cells_per_row;
        for (int c = 0; c <= columns; ++c) {
            const double x = sin_l[c] * sin_m;
            const double z = cos_l[c] * sin_m;
            const double y = cos_m;
            double angle = std::acos(std::clamp(z, -1.0, 1.0));
            const double rho = std::sqrt(x * x + y * y);
            // A ray on the lens axis (rho 0) gets azimuth 0.
            const double psi = rho > 0.0 ? std::asin(std::clamp(y / rho, -1.0, 1.0)) : 0.0;
            // Worked case: x = -0.5, y = 0.5 gives psi = pi / 4 and azimuth 3pi / 4; y = -0.5
            // gives 5pi / 4, wrapped to -3pi / 4.
            double azimuth = x < 0.0 ? kPi - psi : psi;
            if (azimuth >= kPi) azimuth -= 2.0 * kPi;
            // As in the polar builder, only the second lens is corrected and seamed.
            if (!s.first_lens) {
                azimuth = azimuth_correct(s.shift_variant, azimuth, distance, offset);
                if (s.seam != nullptr) {
                    s.seam->correct(static_cast<float>(angle), static_cast<float>(azimuth), &azimuth,
                                    &angle);
                }
            }
            int entry = 0;
            if (last_entry > 0) {
                // With rows 4 the step is pi / 4: azimuth 0 gives 4.5, entry 4; -pi gives 0.5,
                // entry 0; near pi gives about 8.5, capped at the last entry of a 9-entry profile.
                const double at = (azimuth + kPi) / step + 0.5;
                entry = at >= 0.0 ? static_cast<int>(std::min(at, double(last_entry))) : 0;
            }
            lens_grid_place(s, azimuth, angle, scale, s.profile[entry], out + 2 * c);
        }
    }
}

// One raw buffer serves both lenses; each build overwrites it before keep_corner copies the grid
// out.
int stitch_grid_pair_upright(LensGridSpec spec, const LensCircleSpec& first,
                             const LensCircleSpec& second, const SeamLines* seam, int columns,
                             int rows, float* grid_a, float* grid_b) {
    if (grid_a == nullptr || grid_b == nullptr || !grid_size_ok(columns, rows)) {
        return DUAL_GRID_ERR_ARGUMENT;
    }
    // Worked size: 360 columns by 180 rows need 361 x 181 pairs.
    const size_t raw_pairs = static_cast<size_t>(columns + 1) * static_cast<size_t>(rows + 1);
    std::vector<float> raw;
    try {
        raw.resize(2 * raw_pairs);
    } catch (const std::bad_alloc&) {
        return DUAL_GRID_ERR_MEMORY;
    }
    float* grids[2] = {grid_a, grid_b};
    for_each_lens(spec, first, second, seam, [&](const LensGridSpec& s, int lens) {
        lens_grid_build_upright(s, columns, rows, raw.data());
        keep_corner(raw, columns + 1, columns, rows, grids[lens]);
    });
    return DUAL_GRID_OK;
}

int stitch_grid_pair_upright_plain(LensGridSpec spec, const LensCircleSpec& first,
                                   const LensCircleSpec& second, const SeamLines* seam, int w,
                                   int columns, int rows, float* grid_a, float* grid_b) {
    // Checking columns - 1 and rows - 1 needs columns and rows of at least 2; w of at least 4
    // keeps half at least 2.
    if (grid_a == nullptr || grid_b == nullptr || w < 4 || !grid_size_ok(columns - 1, rows - 1)) {
        return DUAL_GRID_ERR_ARGUMENT;
    }
    spec.flipped = false;
    spec.frame = DualGridFrame{w / 2, 0, false};
    float* grids[2] = {grid_a, grid_b};
    // The lens grids are written straight into the outputs, without a raw buffer.
    for_each_lens(spec, first, second, seam, [&](const LensGridSpec& s, int lens) {
        // Asked for one row and column less, the builder writes exactly
        // columns x rows pairs.
        lens_grid_build_upright(s, columns - 1, rows - 1, grids[lens]);
    });
    return DUAL_GRID_OK;
}

// Uses dual_grid_setup for circles and seam, then a profile of 2 x rows entries plus one repeating
// the first, indexed by azimuth as in lens_grid_build_upright.
int stitch_mark_grids_upright(const DualLensRecord* record, int w, int h, int columns, int rows,
                              float* grid_a, float* grid_b, int seam_mode) {
    if (record == nullptr || grid_a == nullptr || grid_b == nullptr || !grid_size_ok(columns, rows)) {
        return DUAL_GRID_ERR_ARGUMENT;
    }
    DualGridSetup setup;
    const int rc = dual_grid_setup(record, w, h, seam_mode, &setup);
    if (rc != DUAL_GRID_OK) return rc;
    std::vector<float> profile;
    try {
        profile.resize(2 * static_cast<size_t>(rows) + 1);
    } catch (const std::bad_alloc&) {
        return DUAL_GRID_ERR_MEMORY;
    }
    seam_profile_choose(record->lens_model, seam_mode, setup.seam,
                        std::span(profile).first(profile.size() - 1));
    profile.back() = profile.front();
    setup.spec.profile = profile;
    return stitch_grid_pair_upright(setup.spec, setup.first, setup.second,
                                    setup.has_pairs ? &setup.seam_lines : nullptr, columns, rows,
                                    grid_a, grid_b);
}
