// The double-precision map builders: per output pixel the ray, its angle and
// azimuth around the lens axis, the image radius from the lens curve and
// the seam profile, and the source position with its weights, all in double
// precision (the seam lines in single, as they are kept). The stitcher
// builds its maps with the single-precision row kernels of stitch_map.cpp;
// the tests measure those against these.
#include "calibration/stitch/stitch_map_ref.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "calibration/lens_model.h"
#include "calibration/seam_lines.h"
#include "calibration/stitch/remap_entry.h"
#include "calibration/stitch/row_blocks.h"

namespace {
constexpr double kCosineFloor = 1e-4;

// Keeps a sine or cosine used as a divisor or a direction away from zero.
double away_from_zero(double v) {
    if (v >= 0.0 && v < kCosineFloor) return kCosineFloor;
    if (v < 0.0 && v > -kCosineFloor) return -kCosineFloor;
    return v;
}

// Where one lens's image coordinates (X, Y) land in the whole frame, with the
// clamps that keep both bilinear samples inside that lens's own area.
struct AreaLayout {
    bool portrait;
    int width;       // lens picture width (1080 in a padded portrait frame)
    int height;
    int margin;      // columns left of a padded portrait picture
    bool second;

    // Landscape: column X (plus W for the second lens), row Y. Portrait: the
    // pictures are stored turned, column W - 1 - Y, row X (plus H).
    void position(double X, double Y, double* column, double* row) const {
        if (!portrait) {
            *column = clamp(X, 0.0, width - 2.0) + (second ? width : 0);
            *row = clamp(Y, 0.0, height - 2.0);
        } else {
            *column = width - 1 - clamp(Y, 1.0, width - 1.0) + margin;
            *row = clamp(X, 0.0, height - 2.0) + (second ? height : 0);
        }
    }
    static double clamp(double v, double lo, double hi) {
        if (!(v >= lo)) return lo;     // NaN lands on the low edge
        return v > hi ? hi : v;
    }
};

AreaLayout area_layout(const LensMapSpec& s) {
    AreaLayout a{s.portrait, s.area_width, s.area_height, 0, s.second_lens};
    if (s.portrait && s.area_width == kPortraitPaddedWidth) {
        a.width = kPortraitPaddedWidth - kPortraitMargin;
        a.margin = kPortraitMargin;
    }
    return a;
}

// Sine and cosine of angles within a few radians of zero: a table at steps of
// a 1024th of a turn and short series for the remainder (under half a step,
// where the series' first left-out terms are below 1e-17). Other angles go to
// the library functions.
class SinCosTable {
public:
    SinCosTable() : table_(2 * kHalf + 1) {
        for (int j = -kHalf; j <= kHalf; ++j) {
            const double a = j * kStep;
            table_[static_cast<size_t>(j + kHalf)] = {std::cos(a), std::sin(a)};
        }
    }

    void operator()(double angle, double* cos_out, double* sin_out) const {
        if (!(std::abs(angle) <= kRange)) {
            *cos_out = std::cos(angle);
            *sin_out = std::sin(angle);
            return;
        }
        const double steps = angle * kStepsPerRadian;
        const int j = static_cast<int>(steps + (steps >= 0.0 ? 0.5 : -0.5));
        const double e = angle - j * kStep;
        const double e2 = e * e;
        const double ce = 1.0 - e2 * (0.5 - e2 * (1.0 / 24.0));
        const double se = e * (1.0 - e2 * (1.0 / 6.0 - e2 * (1.0 / 120.0)));
        const Point& p = table_[static_cast<size_t>(j + kHalf)];
        *cos_out = p.c * ce - p.s * se;
        *sin_out = p.s * ce + p.c * se;
    }

private:
    struct Point {
        double c, s;
    };
    static constexpr double kStep = 2.0 * M_PI / 1024.0;
    static constexpr double kStepsPerRadian = 1024.0 / (2.0 * M_PI);
    static constexpr double kRange = 8.0;
    static constexpr int kHalf = static_cast<int>(kRange / kStep) + 2;
    std::vector<Point> table_;
};

// atan2(y, x) for the small angles of the parallax correction (|y| under a
// tenth of x): the odd series to the 11th power, whose first left-out term
// is below 1e-13 of the angle. Other arguments go to the library function.
double small_atan2(double y, double x) {
    if (!(x > 0.0) || !(std::abs(y) <= 0.1 * x)) return std::atan2(y, x);
    const double q = y / x, q2 = q * q;
    return q * (1.0 - q2 * (1.0 / 3.0 - q2 * (1.0 / 5.0 - q2 * (1.0 / 7.0 - q2 * (1.0 / 9.0 -
                                                                                  q2 / 11.0)))));
}

// What every entry of one map shares.
struct LensFrame {
    const LensMapSpec& spec;
    AreaLayout area;
    double cx, cy;
    double scale;              // circle radius / curve radius at half the field of view
    bool corrected;            // second lens with seam pairs
    SeamLines seam;
    double distance, offset;
    CurvePolynomials curve;
    SinCosTable sincos;

    explicit LensFrame(const LensMapSpec& s)
        : spec(s), area(area_layout(s)),
          cx(static_cast<int>(s.center_x)), cy(static_cast<int>(s.center_y)), curve(*s.curve) {
        double r_edge = lens_curve_lookup(*s.curve, s.fov * M_PI / 360.0, 1.0);
        scale = static_cast<int>(s.radius) / r_edge;
        corrected = s.second_lens && s.pair_count > 0;
        if (corrected) seam.build(s.first_set, s.second_set, s.pair_count);
        distance = azimuth_reference_distance(s.seam_mode);
        offset = lens_offset(s.lens_model);
    }

    // Entry of the image point at radius k in the direction (cos, sin) of
    // the azimuth.
    [[gnu::always_inline]] RemapEntry entry(double k, double cos_phi, double sin_phi,
                                            WeightRounding rounding) const {
        double column, row;
        area.position(cos_phi * k + cx, sin_phi * k + cy, &column, &row);
        return remap_entry(column, row, rounding);
    }

    // Entry of the ray (theta, phi) of a corrected lens; p is the profile entry.
    RemapEntry entry(double theta, double phi, float p, WeightRounding rounding) const {
        double c, s;
        sincos(phi, &c, &s);
        return entry(p * curve(theta, scale), c, s, rounding);
    }
};

// Where a builder's entries go: rotations 180 and 90 store the map of 0 and
// 270 in reverse entry order.
struct MapWriter {
    RemapEntry* map;
    int columns;
    size_t total;
    bool reversed;

    RemapEntry& at(int row, int column) const {
        const size_t i = static_cast<size_t>(row) * columns + column;
        return map[reversed ? total - 1 - i : i];
    }
};

// Per-row work space of a builder thread, made before the threads start.
struct RowScratch {
    struct Ray {
        double theta, psi, x, y, inverse_rho, k;
    };
    std::vector<Ray> rays;
    std::vector<float> angle, azimuth;          // second lens: rays before the seam lines
    std::vector<double> angle_out, azimuth_out;  // and after
    std::vector<double> turn;                    // parallax turns of a row, for its mirror
    SeamLines::AtAngle lines;                    // the seam lines at a row's angle

    RowScratch(size_t rays_count, size_t columns, int pairs)
        : rays(rays_count), angle(columns), azimuth(columns), angle_out(columns),
          azimuth_out(columns), turn(columns) {
        lines.a.resize(size_t(pairs));
        lines.t.resize(size_t(pairs));
        lines.b.resize(size_t(pairs));
    }
};

// The upright layout. Column c and column columns - c look along mirrored
// directions (lambda and -lambda), and so do row r and row rows - r (mu and
// pi - mu): the rays share the angle from the lens axis, their azimuths are
// mirrored and their directions (x, y) differ only in signs. The builder
// computes the rays of columns 0 .. columns / 2 for rows 0 .. rows / 2 and
// derives the mirror columns and rows from them. A pair whose sines or
// cosines were pushed away from zero differently (rounding decides the side
// next to a right angle) gets two rays of its own. Each output row is then
// made in passes over the whole row (azimuths, seam lines, entries), which
// keeps the work of neighbouring entries independent.
class UprightBuilder {
public:
    UprightBuilder(const LensMapSpec& s, RemapEntry* map, int columns, int rows)
        : s_(s), lens_(s), out_{map, columns, static_cast<size_t>(columns) * rows,
                                s.rotation == 180},
          columns_(columns), rows_(rows), step_(M_PI / rows), inverse_step_(rows / M_PI),
          profile_last_(2 * rows - 1), sin_l_(columns), cos_l_(columns), sin_m_(rows),
          cos_m_(rows), column_ray_(columns), column_flipped_(columns) {
        for (int c = 0; c < columns; ++c) {
            const double lambda = -columns * step_ / 2 + c * step_;
            sin_l_[c] = std::sin(lambda);
            cos_l_[c] = away_from_zero(std::cos(lambda));
        }
        const bool turned = s.flipped || s.portrait;
        for (int r = 0; r < rows; ++r) {
            const double mu = turned ? r * step_ : M_PI - r * step_;
            cos_m_[r] = std::cos(mu);
            sin_m_[r] = away_from_zero(std::sin(mu));
        }
        const int half = columns / 2;
        for (int c = 0; c < columns; ++c) {
            const int mirror = columns - c;
            if (c > half && mirrored(sin_l_[mirror], sin_l_[c], cos_l_[mirror], cos_l_[c])) {
                column_ray_[c] = column_ray_[mirror];
                column_flipped_[c] = 1;
            } else {
                column_ray_[c] = static_cast<int>(ray_column_.size());
                ray_column_.push_back(c);
            }
        }
    }

    // Rows 0 .. rows / 2, each with its mirror row.
    int rows_to_build() const { return rows_ / 2 + 1; }

    RowScratch scratch() const {
        return RowScratch(ray_column_.size(), size_t(columns_), lens_.seam.count);
    }

    void build_rows(RowScratch& w, int begin, int end) const {
        for (int r = begin; r < end; ++r) {
            const int mirror = rows_ - r;
            const bool has_mirror = r > 0 && mirror != r;
            make_rays(r, w);
            build_row(r, false, w);
            if (!has_mirror) continue;
            if (!mirrored(cos_m_[r], cos_m_[mirror], sin_m_[r], sin_m_[mirror])) {
                make_rays(mirror, w);
                build_row(mirror, false, w);
            } else {
                build_row(mirror, true, w);
            }
        }
    }

private:
    // Whether two rays are the mirror images the shared computation assumes:
    // opposite non-zero components a and equal components b, or components b
    // the zero push left alone.
    static bool mirrored(double a, double a_mirror, double b, double b_mirror) {
        const bool opposite = (a < 0.0 && a_mirror > 0.0) || (a > 0.0 && a_mirror < 0.0);
        const bool same = b == b_mirror ||
                          (std::abs(b) > kCosineFloor && std::abs(b_mirror) > kCosineFloor);
        return opposite && same;
    }

    // The profile entry of an azimuth (the output column it faces): the
    // nearest column, (phi + pi) / step rounded. A product with the inverse
    // step stands for the quotient except within rounding of a half column,
    // where the quotient decides.
    int profile_index(double phi) const {
        double at = (phi + M_PI) * inverse_step_ + 0.5;
        if (!(at >= 0.0)) return 0;
        at = std::min(at, double(profile_last_));
        const int i = static_cast<int>(at);
        const double fraction = at - i;
        if (fraction > 1e-9 && fraction < 1.0 - 1e-9) return i;
        at = (phi + M_PI) / step_ + 0.5;
        return at >= 0.0 ? static_cast<int>(std::min(at, double(profile_last_))) : 0;
    }

    // The rays of row r: angle from the axis, azimuth before the mirrors,
    // direction, and for an uncorrected lens its curve radius.
    void make_rays(int r, RowScratch& w) const {
        const double sm = sin_m_[r], y = cos_m_[r];
        for (size_t j = 0; j < ray_column_.size(); ++j) {
            const int c = ray_column_[j];
            const double x = sin_l_[c] * sm;
            const double z = cos_l_[c] * sm;
            RowScratch::Ray& ray = w.rays[j];
            ray.theta = std::acos(std::clamp(z, -1.0, 1.0));
            const double rho = std::sqrt(x * x + y * y);
            // asin(y / rho), the angle of (|x|, y).
            ray.psi = rho > 0.0 ? std::atan(y / std::abs(x)) : 0.0;
            ray.inverse_rho = rho > 0.0 ? 1.0 / rho : 0.0;
            ray.x = x;
            ray.y = y;
            ray.k = lens_.corrected ? 0.0 : lens_.curve(ray.theta, lens_.scale);
        }
    }

    // The azimuth of column c's ray in a row (flipped: the mirror row's),
    // and its direction (x, y) / rho.
    void azimuth(const RowScratch::Ray& ray, bool flip_x, bool flip_y, double* phi, double* c,
                 double* s) const {
        const double xs = flip_x ? -ray.x : ray.x, ys = flip_y ? -ray.y : ray.y;
        const double ps = flip_y ? -ray.psi : ray.psi;
        double p = xs < 0.0 ? M_PI - ps : ps;
        if (p >= M_PI) p -= 2.0 * M_PI;
        *phi = p;
        *c = ray.inverse_rho > 0.0 ? xs * ray.inverse_rho : 1.0;
        *s = ys * ray.inverse_rho;
    }

    void build_row(int row, bool flip_y, RowScratch& w) const {
        if (!lens_.corrected) {
            for (int col = 0; col < columns_; ++col) {
                const RowScratch::Ray& ray = w.rays[size_t(column_ray_[col])];
                double phi, c, s;
                azimuth(ray, column_flipped_[col], flip_y, &phi, &c, &s);
                out_.at(row, col) = lens_.entry(s_.profile[profile_index(phi)] * ray.k, c, s,
                                                WeightRounding::nearest);
            }
            return;
        }
        // The second lens: the model's azimuth correction, then the seam
        // lines, then the entries.
        // The parallax turn is odd in the sine of the azimuth: the mirror
        // row takes the row's turns negated, the values a fresh computation
        // gives. Rays next to the azimuth's cut do not share theirs.
        const bool parallax = s_.shift_variant == 1;
        for (int col = 0; col < columns_; ++col) {
            const RowScratch::Ray& ray = w.rays[size_t(column_ray_[col])];
            double phi, c, s;
            azimuth(ray, column_flipped_[col], flip_y, &phi, &c, &s);
            w.angle[col] = static_cast<float>(ray.theta);
            double corrected;
            if (!parallax) {
                corrected = azimuth_correct_fast(phi, c, s);
            } else if (flip_y && !std::isnan(w.turn[col])) {
                corrected = phi + w.turn[col];
            } else {
                const bool shared = correction_direction(phi, &c, &s);
                const double turn = parallax_turn(c, s);
                if (!flip_y) w.turn[col] = shared ? turn : std::nan("");
                corrected = phi - turn;
            }
            w.azimuth[col] = static_cast<float>(corrected);
        }
        int hint = 1;
        for (int col = 0; col < columns_; ++col) {
            lens_.seam.correct_near(&hint, w.angle[col], w.azimuth[col], &w.azimuth_out[col],
                                    &w.angle_out[col]);
        }
        for (int col = 0; col < columns_; ++col) {
            const double phi = w.azimuth_out[col];
            out_.at(row, col) = lens_.entry(w.angle_out[col], phi, s_.profile[profile_index(phi)],
                                            WeightRounding::nearest);
        }
    }

    // The direction of phi the corrections read: its cosine and sine c and
    // s, except next to the azimuth's cut at +-pi (the middle row, where y
    // is zero but for rounding), where the sign of phi's own sine decides
    // the side of the cut; false there.
    static bool correction_direction(double phi, double* c, double* s) {
        if (std::abs(*s) >= 1e-12) return true;
        *c = std::cos(phi);
        *s = std::sin(phi);
        return false;
    }

    // The parallax correction turns phi by beta - alpha, the directions of
    // the ray's point at distance D and at 250 seen from the offset centre;
    // their difference from the cross and dot products.
    double parallax_turn(double c, double s) const {
        const double D = lens_.distance, d = lens_.offset;
        const double cross = d * s * (D - kNearDistance);
        const double dot = kNearDistance * D - d * (D + kNearDistance) * c + d * d;
        return small_atan2(cross, dot);
    }

    // The model's azimuth correction of phi, whose cosine and sine are c and s.
    double azimuth_correct_fast(double phi, double c, double s) const {
        correction_direction(phi, &c, &s);
        const double D = lens_.distance, d = lens_.offset;
        switch (s_.shift_variant) {
        case 1: return phi - parallax_turn(c, s);
        case 2: return atan2q(D * s - kSidewaysOffset, D * c);
        case 3: return atan2q(D * s, D * c - d);
        default: return phi;
        }
    }

    static constexpr double kNearDistance = 250.0;
    static constexpr double kSidewaysOffset = 12.5;

    const LensMapSpec& s_;
    LensFrame lens_;
    MapWriter out_;
    int columns_, rows_;
    double step_, inverse_step_;
    int profile_last_;
    std::vector<double> sin_l_, cos_l_, sin_m_, cos_m_;
    std::vector<int> column_ray_;            // the ray each column takes
    std::vector<uint8_t> column_flipped_;    // taken mirrored
    std::vector<int> ray_column_;            // the column whose angles make each ray
};

// The rotated layout: columns over the azimuth around the lens axis, rows
// over the angle from it. The azimuth (with the model's correction) and its
// direction are per column, the curve radius of the first lens per row.
class RotatedBuilder {
public:
    RotatedBuilder(const LensMapSpec& s, RemapEntry* map, int columns, int rows)
        : s_(s), lens_(s), out_{map, columns, static_cast<size_t>(columns) * rows,
                                s.rotation == 90},
          columns_(columns), rows_(rows), step_(2.0 * M_PI / columns),
          first_row_(s.second_lens ? columns / 2 - rows : 0), azimuth_(columns), cos_(columns),
          sin_(columns) {
        for (int i = 0; i < columns; ++i) {
            double phi;
            if (!s.second_lens) {
                phi = s.flipped ? i * step_ : -i * step_;
            } else {
                phi = s.flipped ? -M_PI - i * step_ : -M_PI + i * step_;
            }
            if (lens_.corrected) {
                phi = azimuth_correct(s.shift_variant, phi, lens_.distance, lens_.offset);
            }
            azimuth_[i] = static_cast<float>(phi);
            cos_[i] = std::cos(phi);
            sin_[i] = std::sin(phi);
        }
    }

    int rows_to_build() const { return rows_; }

    RowScratch scratch() const { return RowScratch(0, size_t(columns_), lens_.seam.count); }

    void build_rows(RowScratch& w, int begin, int end) const {
        for (int t = begin; t < end; ++t) {
            const int out_row = first_row_ + t;
            const double theta_row = s_.second_lens ? M_PI - out_row * step_ : out_row * step_;
            if (!lens_.corrected) {
                const double k = lens_.curve(theta_row, lens_.scale);
                for (int i = 0; i < columns_; ++i) {
                    out_.at(t, i) =
                        lens_.entry(s_.profile[i] * k, cos_[i], sin_[i], WeightRounding::truncate);
                }
                continue;
            }
            // The seam lines at the row's angle over the whole row, then the
            // entries.
            lens_.seam.evaluate(static_cast<float>(theta_row), &w.lines);
            int hint = 1;
            for (int i = 0; i < columns_; ++i) {
                lens_.seam.correct_at(w.lines, &hint, azimuth_[i], &w.azimuth_out[i],
                                      &w.angle_out[i]);
            }
            for (int i = 0; i < columns_; ++i) {
                out_.at(t, i) = lens_.entry(w.angle_out[i], w.azimuth_out[i], s_.profile[i],
                                            WeightRounding::truncate);
            }
        }
    }

private:
    const LensMapSpec& s_;
    LensFrame lens_;
    MapWriter out_;
    int columns_, rows_;
    double step_;
    int first_row_;
    std::vector<float> azimuth_;   // corrected, as the seam lines take it
    std::vector<double> cos_, sin_;
};

// page); with threads to spare side by side.
template <typename Builder>
void build_map(const LensMapSpec& s, RemapEntry* map, int columns, int rows, int threads) {
    const Builder builder(s, map, columns, rows);
    const int units = builder.rows_to_build();
    std::vector<RowScratch> scratch;
    const int blocks = row_blocks(units, threads);
    scratch.reserve(size_t(blocks));
    for (int b = 0; b < blocks; ++b) scratch.push_back(builder.scratch());
    for_row_blocks(units, threads, [&](int block, int begin, int end) {
        builder.build_rows(scratch[size_t(block)], begin, end);
    });
}

}  // namespace

void lens_map_build_reference(const LensMapSpec& s, RemapEntry* map, int columns, int rows,
                              int threads) {
    if (s.rotation == 0 || s.rotation == 180) {
        build_map<UprightBuilder>(s, map, columns, rows, threads);
    } else if (s.rotation == 90 || s.rotation == 270) {
        build_map<RotatedBuilder>(s, map, columns, rows, threads);
    }
}
