// A lens map's per-column and per-row terms, and its rows.
#include "calibration/stitch/rows/lens_rows.h"

#include <algorithm>
#include <cmath>

#include "calibration/lens_model.h"
#include "calibration/seam_lines.h"

namespace {

constexpr double kCosineFloor = 1e-4;
// The lens curve is tabulated from angle 0 over a whole turn (rays the
// seam lines carry past the half turn included) in cells of equal angle;
// a quadratic per cell stays within 1e-9 of the curve's radius.
constexpr int kCurveCells = 4096;
constexpr double kCurveSpan = 2.0 * M_PI;
// The parallax correction's near distance and the sideways offset of the
// across-the-axis correction.
constexpr double kNearDistance = 250.0;
constexpr double kSidewaysOffset = 12.5;

// Interpolated maps are made in cells of 8 x 8 entries, with nodes at their
// corners and the midpoints of their sides and centres. A cell whose five
// midpoint nodes lie within kSmooth pixels of the points its corners
// interpolate is made from its nodes, in steps of kNodeStep; the others are
// made ray by ray. Where the map is smooth, the error of the steps is about
// a quarter of what the midpoints show; across a single bend or step of the
// map, at most twice. Maps of a lens with seam lines bend along every line,
// often twice within a cell, which the midpoints need not show: there a cell
// is also made ray by ray unless all its nodes lie in one seam interval.
constexpr int kCell = 2 * kNodeStep;
constexpr float kSmooth = 1.0f / 32.0f;

// The cells [c0, c1) of a block whose nodes are not all alike (`alike`) or
// not smooth get a 1 in rough[c]; the others keep theirs. v holds three
// node rows `stride` apart, cell j's nodes at 2 j .. 2 j + 2. A cell is
// smooth when its five midpoint nodes lie within kSmooth of what its
// corners interpolate; undefined nodes are not. The tests combine without
// branches, so that the loops run in vector registers.
void mark_unlike(const float* v, size_t stride, int c0, int c1, uint8_t* rough) {
    const float *top = v, *mid = v + stride, *bottom = mid + stride;
    for (int j = c0; j < c1; ++j) {
        const size_t i = 2 * static_cast<size_t>(j);
        const float n = top[i];
        const bool alike = (top[i + 1] == n) & (top[i + 2] == n) & (mid[i] == n) &
                           (mid[i + 1] == n) & (mid[i + 2] == n) & (bottom[i] == n) &
                           (bottom[i + 1] == n) & (bottom[i + 2] == n);
        rough[j] = static_cast<uint8_t>(rough[j] | !alike);
    }
}

void mark_rough(const float* v, size_t stride, int c0, int c1, uint8_t* rough) {
    const float *top = v, *mid = v + stride, *bottom = mid + stride;
    for (int j = c0; j < c1; ++j) {
        const size_t i = 2 * static_cast<size_t>(j);
        const float a = top[i], b = top[i + 2], c = bottom[i], d = bottom[i + 2];
        const bool smooth = (std::abs(top[i + 1] - (a + b) * 0.5f) <= kSmooth) &
                            (std::abs(bottom[i + 1] - (c + d) * 0.5f) <= kSmooth) &
                            (std::abs(mid[i] - (a + c) * 0.5f) <= kSmooth) &
                            (std::abs(mid[i + 2] - (b + d) * 0.5f) <= kSmooth) &
                            (std::abs(mid[i + 1] - (a + b + c + d) * 0.25f) <= kSmooth);
        rough[j] = static_cast<uint8_t>(rough[j] | !smooth);
    }
}

// Keeps a sine or cosine used as a divisor or a direction away from zero.
double away_from_zero(double v) {
    if (v >= 0.0 && v < kCosineFloor) return kCosineFloor;
    if (v < 0.0 && v > -kCosineFloor) return -kCosineFloor;
    return v;
}

// v sized to `padded` entries, the ones past `count` repeating the last.
void pad(std::vector<float>& v, size_t count, size_t padded) {
    const float last = count > 0 ? v[count - 1] : 0.0f;
    v.resize(padded, last);
}

}  // namespace

LensRows::LensRows(const LensMapSpec& s, int columns, int rows)
    : columns_(columns), rows_(rows) {
    const bool upright = s.rotation == 0 || s.rotation == 180;
    reversed_ = s.rotation == 180 || s.rotation == 90;
    // Kernels read a vector past the last column they are asked for.
    const size_t padded = static_cast<size_t>(padded_columns(columns) + kRowLanesMax);
    LensRowTables& t = tables_;
    t.rotated = !upright;
    t.nearest = upright;
    t.columns = columns;

    // The curve radius at the angle, times the circle's scale.
    const CurvePolynomials curve(*s.curve);
    const double r_edge = lens_curve_lookup(*s.curve, s.fov * M_PI / 360.0, 1.0);
    const double scale = static_cast<int>(s.radius) / r_edge;
    const double cell = kCurveSpan / kCurveCells;
    // 31 spare cells past the last: vector kernels read up to 32 cells from
    // the least they need.
    curve_a_.resize(kCurveCells + 32);
    curve_b_.resize(kCurveCells + 32);
    curve_c_.resize(kCurveCells + 32);
    for (int j = 0; j <= kCurveCells; ++j) {
        const double at = j * cell;
        const double l0 = curve(at, scale), lm = curve(at + cell / 2, scale),
                     l1 = curve(at + cell, scale);
        const double c = 2.0 * (l1 - 2.0 * lm + l0);
        curve_a_[j] = static_cast<float>(l0);
        curve_b_[j] = static_cast<float>(l1 - l0 - c);
        curve_c_[j] = static_cast<float>(c);
    }
    t.curve_a = curve_a_.data();
    t.curve_b = curve_b_.data();
    t.curve_c = curve_c_.data();
    t.curve_cells_per_radian = static_cast<float>(kCurveCells / kCurveSpan);
    t.curve_last_cell = static_cast<float>(kCurveCells);

    // The second lens with seam pairs: the model's azimuth correction and
    // the seam lines.
    t.corrected = s.second_lens && s.pair_count > 0;
    const double D = azimuth_reference_distance(s.seam_mode), d = lens_offset(s.lens_model);
    if (t.corrected) {
        SeamLines seam;
        seam.build(s.first_set, s.second_set, s.pair_count);
        const size_t n = static_cast<size_t>(seam.count);
        first_slope_ = seam.first_slopes;
        first_intercept_ = seam.first_intercepts;
        second_slope_ = seam.second_slopes;
        second_intercept_ = seam.second_intercepts;
        first_angle2_.resize(n);
        second_angle1_.resize(n);
        for (size_t k = 0; k < n; ++k) {
            first_angle2_[k] = seam.first[k].y2;
            second_angle1_[k] = seam.second[k].y1;
        }
        for (auto* v : {&first_slope_, &first_intercept_, &second_slope_, &second_intercept_,
                        &first_angle2_, &second_angle1_}) {
            v->resize(kLineSlots, 0.0f);
        }
        t.pairs = seam.count;
        t.first_slope = first_slope_.data();
        t.first_intercept = first_intercept_.data();
        t.second_slope = second_slope_.data();
        t.second_intercept = second_intercept_.data();
        t.first_angle2 = first_angle2_.data();
        t.second_angle1 = second_angle1_.data();
        t.variant = s.shift_variant;
        t.parallax_cross = static_cast<float>(d * (D - kNearDistance));
        t.parallax_near = static_cast<float>(kNearDistance * D + d * d);
        t.parallax_along = static_cast<float>(d * (D + kNearDistance));
        t.distance = static_cast<float>(D);
        t.offset = static_cast<float>(d);
        t.sideways = static_cast<float>(kSidewaysOffset);
    }

    // The lens picture within the frame.
    t.portrait = s.portrait;
    t.width = s.area_width;
    t.height = s.area_height;
    int margin = 0;
    if (s.portrait && s.area_width == kPortraitPaddedWidth) {
        t.width = kPortraitPaddedWidth - kPortraitMargin;
        margin = kPortraitMargin;
    }
    t.center_x = static_cast<float>(static_cast<int>(s.center_x));
    t.center_y = static_cast<float>(static_cast<int>(s.center_y));
    t.column_offset = s.portrait ? margin : (s.second_lens ? t.width : 0);
    t.row_offset = s.portrait && s.second_lens ? t.height : 0;

    col0_.resize(static_cast<size_t>(columns));
    col1_.resize(static_cast<size_t>(columns));
    terms_.resize(static_cast<size_t>(rows));
    if (upright) {
        // Column c looks along longitude lambda_c, row r along latitude mu_r.
        const double step = M_PI / rows;
        for (int c = 0; c < columns; ++c) {
            const double lambda = -columns * step / 2 + c * step;
            col0_[c] = static_cast<float>(std::sin(lambda));
            const double cosine = std::cos(lambda);
            col1_[c] = static_cast<float>(away_from_zero(cosine));
            if (away_from_zero(cosine) != cosine) kept_columns_.push_back(c);
        }
        const bool turned = s.flipped || s.portrait;
        for (int r = 0; r < rows; ++r) {
            const double mu = turned ? r * step : M_PI - r * step;
            const double sine = std::sin(mu);
            terms_[r].sin_mu = static_cast<float>(away_from_zero(sine));
            terms_[r].cos_mu = static_cast<float>(std::cos(mu));
            if (away_from_zero(sine) != sine) kept_rows_.push_back(r);
        }
        profile_.assign(s.profile.begin(), s.profile.begin() + 2 * rows);
        profile_.resize(profile_.size() + 31, profile_.back());
        t.profile_per_radian = static_cast<float>(rows / M_PI);
        t.profile_last = static_cast<float>(2 * rows - 1);
    } else {
        // Column i looks along the azimuth phi_i (the first lens turning one
        // way from 0, the second the other way from -pi), row t along the
        // ray angle of its output row.
        const double step = 2.0 * M_PI / columns;
        col2_.resize(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            double phi;
            if (!s.second_lens) {
                phi = s.flipped ? i * step : -i * step;
            } else {
                phi = s.flipped ? -M_PI - i * step : -M_PI + i * step;
            }
            if (t.corrected) phi = azimuth_correct(s.shift_variant, phi, D, d);
            col0_[i] = static_cast<float>(phi);
            col1_[i] = static_cast<float>(std::cos(phi));
            col2_[i] = static_cast<float>(std::sin(phi));
        }
        const int first_row = s.second_lens ? columns / 2 - rows : 0;
        for (int r = 0; r < rows; ++r) {
            const int out_row = first_row + r;
            const double theta = s.second_lens ? M_PI - out_row * step : out_row * step;
            terms_[r].theta = static_cast<float>(theta);
            terms_[r].radius = static_cast<float>(curve(theta, scale));
        }
        profile_.assign(s.profile.begin(), s.profile.begin() + columns);
        pad(profile_, static_cast<size_t>(columns), padded);
        pad(col2_, static_cast<size_t>(columns), padded);
        t.col2 = col2_.data();
    }
    pad(col0_, static_cast<size_t>(columns), padded);
    pad(col1_, static_cast<size_t>(columns), padded);
    t.col0 = col0_.data();
    t.col1 = col1_.data();
    t.profile = profile_.data();
    prepare_nodes(upright);
}

namespace {

// Node arrays: past the last node, room for a kernel's vector and the
// interpolation's reads.
size_t node_stride(int node_columns) {
    return static_cast<size_t>(padded_columns(node_columns) + 64);
}

}  // namespace

void LensRows::prepare_nodes(bool upright) {
    // Upright maps, and quarter-turn maps of a lens with seam lines: the
    // other quarter-turn maps cost a multiply-add an entry already.
    interpolated_ = (upright || tables_.corrected) && lens_row_nodes_in_use();
    if (!interpolated_) return;
    node_columns_ = (columns_ - 1) / kNodeStep + 1;
    // A column or row whose sine or cosine was kept from zero is not on the
    // smooth surface of its neighbours: the cells and blocks holding it (as
    // a node too) are made ray by ray.
    exact_cells_.assign(static_cast<size_t>((columns_ + kCell - 1) / kCell), 0);
    for (int c : kept_columns_) {
        exact_cells_[static_cast<size_t>(c / kCell)] = 1;
        if (c % kCell == 0 && c > 0) exact_cells_[static_cast<size_t>(c / kCell - 1)] = 1;
    }
    exact_blocks_.assign(static_cast<size_t>(rows_ / kCell + 1), 0);
    for (int r : kept_rows_) {
        exact_blocks_[static_cast<size_t>(r / kCell)] = 1;
        if (r % kCell == 0 && r > 0) exact_blocks_[static_cast<size_t>(r / kCell - 1)] = 1;
    }
    const size_t count = static_cast<size_t>(node_columns_);
    const size_t padded = static_cast<size_t>(padded_columns(node_columns_) + kRowLanesMax);
    auto every = [&](const std::vector<float>& from, std::vector<float>& to) {
        to.resize(count);
        for (size_t j = 0; j < count; ++j) to[j] = from[j * kNodeStep];
        pad(to, count, padded);
        return to.data();
    };
    node_tables_ = tables_;
    node_tables_.columns = node_columns_;
    node_tables_.col0 = every(col0_, node_col0_);
    node_tables_.col1 = every(col1_, node_col1_);
    if (!upright) {   // quarter-turn rows read a sine and a profile entry per column
        node_tables_.col2 = every(col2_, node_col2_);
        node_tables_.profile = every(profile_, node_profile_);
    }
}

void LensRows::stored_row(int r, RemapEntry* out, LensRowWork& work) const {
    const RemapEntry* row = stored_columns(r, 0, columns_, work);
    std::copy_n(row, columns_, out);
}

const RemapEntry* LensRows::stored_columns(int r, int first, int end, LensRowWork& work) const {
    const size_t entries = static_cast<size_t>(padded_columns(columns_) + kRowLanesMax);
    if (work.scratch.size() < entries) {
        work.scratch.resize(entries);
        work.buffer.resize(entries);
    }
    if (interpolated_ && work.exact.empty()) {
        const size_t stride = node_stride(node_columns_);
        work.nodes.resize(9 * stride);
        work.row_nodes.resize(4 * stride);
        work.exact.resize(static_cast<size_t>((columns_ + kCell - 1) / kCell));
        work.block = -1;
    }
    if (!reversed_) {
        built_columns(r, first, end, work.scratch.data(), work);
        return work.scratch.data();
    }
    // Stored column c is built column columns - 1 - c of built row rows - 1 - r.
    const int built_first = columns_ - end, built_end = columns_ - first;
    built_columns(rows_ - 1 - r, built_first, built_end, work.scratch.data(), work);
    std::reverse_copy(work.scratch.data() + built_first, work.scratch.data() + built_end,
                      work.buffer.data() + first);
    return work.buffer.data();
}

void LensRows::built_columns(int r, int first, int end, RemapEntry* out, LensRowWork& work) const {
    const LensRowTerms& terms = terms_[static_cast<size_t>(r)];
    const int block = r / kCell;
    if (!interpolated_ || (block + 1) * kCell > rows_ - 1 || exact_blocks_[static_cast<size_t>(block)]) {
        lens_row(tables_, terms, first, end, out);
        return;
    }
    const int cell_first = first / kCell, cell_end = (end + kCell - 1) / kCell;
    prepare_block(block, cell_first, cell_end, work);

    // The node rows above and below the row.
    const size_t stride = node_stride(node_columns_);
    const int k = r - block * kCell;
    const float f = static_cast<float>(k % kNodeStep) * (1.0f / kNodeStep);
    const float* x0 = work.nodes.data() + static_cast<size_t>(k / kNodeStep) * stride;
    const float* x1 = x0 + stride;
    const float* y0 = x0 + 3 * stride;
    const float* y1 = y0 + stride;
    lens_between(tables_, LensRowNodes{x0, y0, x1, y1, f, work.row_nodes.data(), stride}, first, end, out);

    // The cells that are not smooth, ray by ray.
    RemapEntry* rays = work.buffer.data();
    for (int c = cell_first; c < cell_end;) {
        if (!work.exact[static_cast<size_t>(c)]) {
            ++c;
            continue;
        }
        int c_end = c + 1;
        while (c_end < cell_end && work.exact[static_cast<size_t>(c_end)]) ++c_end;
        const int from = std::max(first, c * kCell), to = std::min(end, c_end * kCell);
        lens_row(tables_, terms, from, to, rays);
        std::copy(rays + from, rays + to, out + from);
        c = c_end;
    }
}

void LensRows::prepare_block(int block, int cell_first, int cell_end, LensRowWork& work) const {
    if (work.block == block && work.cell_first <= cell_first && work.cell_end >= cell_end) return;
    const size_t stride = node_stride(node_columns_);
    const int node_first = 2 * cell_first;
    const int node_end = std::min(2 * cell_end, node_columns_ - 1) + 1;
    float* xs = work.nodes.data();
    float* ys = xs + 3 * stride;
    float* seams = ys + 3 * stride;
    const int r0 = block * kCell;
    // Going down, the last block's bottom node row is this one's top.
    if (work.block == block - 1 && work.cell_first <= cell_first && work.cell_end >= cell_end) {
        for (float* v : {xs, ys, seams}) {
            std::copy(v + 2 * stride + node_first, v + 2 * stride + node_end, v + node_first);
        }
    } else {
        lens_points(node_tables_, terms_[static_cast<size_t>(r0)], node_first, node_end, xs, ys,
                    seams);
    }
    for (int i = 1; i <= 2; ++i) {
        const size_t at = static_cast<size_t>(i) * stride;
        lens_points(node_tables_, terms_[static_cast<size_t>(r0 + i * kNodeStep)], node_first,
                    node_end, xs + at, ys + at, seams + at);
    }
    uint8_t* exact = work.exact.data();
    for (int c = cell_first; c < cell_end; ++c) {
        exact[c] = 2 * c + 2 >= node_columns_ || exact_cells_[static_cast<size_t>(c)];
    }
    mark_unlike(seams, stride, cell_first, cell_end, exact);
    mark_rough(xs, stride, cell_first, cell_end, exact);
    mark_rough(ys, stride, cell_first, cell_end, exact);
    work.block = block;
    work.cell_first = cell_first;
    work.cell_end = cell_end;
}
