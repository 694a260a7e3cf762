// The seam test: band maps of both lenses for eight radius factors, the
// sector measurements and the vote.
#include "calibration/seam_test.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>
#include <vector>

#include "calibration/lens/dual_lens_check.h"
#include "calibration/lens_model.h"
#include "calibration/seam_lines.h"
#include "calibration/stitch/remap_entry.h"
#include "calibration/stitch/stitch_apply.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

bool listed(int32_t model, std::initializer_list<int32_t> codes) {
    return std::find(codes.begin(), codes.end(), model) != codes.end();
}

// Lens models whose pictures are not tested: they always get the lowered seam.
bool untested_model(int32_t model) {
    return listed(model, {2, 4, 5, 7, 8, 1303, 1600, 1601, 1900, 1901, 1902, 2500, 2501, 2800});
}

// The test's own curve choice; it differs from the stitcher's table for a few
// models (model 3 is measured with curve H, for one).
LensModel seam_test_lens(int32_t model) {
    using C = LensCurveId;
    if (model == 9) return {C::C, 0, false};
    if (listed(model, {302, 303})) return {C::D, 0, false};
    if (listed(model, {300, 301, 400, 401, 700, 701, 703, 705, 1300, 1301})) return {C::D, 1, false};
    if (listed(model, {1000, 1001})) return {C::D, 2, false};
    if (listed(model, {704, 1302, 1305})) return {C::D, 3, false};
    if (model == 702) return {C::I, 0, false};
    if (model == 706) return {C::K, 0, false};
    if (model == 1304) return {C::L, 3, false};
    if (model == 2200) return {C::G, 0, false};
    if (model == 2202) return {C::H, 1, false};
    if (model == 1002) return {C::H, 2, false};
    if (model == 6) return {C::H, 0, true};
    return {C::H, 0, false};   // 2201, 3 and every other code
}

}  // namespace

// Accepts sides from 4 to twice kLensAreaMax; a portrait picture is refused only when its width is
// under half its height, e.g. 1000 x 2500 fails (1000 < 1250) while 1500 x 2000 passes.
bool seam_picture_fits(int w, int h) {
    if (w < 4 || h < 4 || w > kLensAreaMax * 2 || h > kLensAreaMax * 2) return false;
    if (w < h && w < h / 2) return false;   // portrait: lens areas h / 2 wide
    return true;
}

void seam_band_map_build(const SeamBandSetup& s, std::span<RemapEntry> band, float candidate,
                         int columns, int total_rows, int first_row, int row_count,
                         bool first_lens) {
    const int row_begin = std::max(first_row, 0);
    const int row_end = std::min(total_rows, first_row + row_count);
    // Writes nothing when the row range is empty or the span is too short; the size is counted
    // from first_row, not the clamped begin, because row r is stored at r - first_row.
    if (columns <= 0 || total_rows <= 0 || row_end <= row_begin ||
        band.size() < static_cast<size_t>(columns) * static_cast<size_t>(row_end - first_row)) {
        return;
    }
    const double step = kPi / total_rows;
    const int radius = first_lens ? s.r1 : s.r2;
    const double scale = radius / lens_curve_lookup(*s.curve, s.fov * kPi / 360.0, 1.0);
    // Chooses the reference distance per candidate: seam mode 0 when the candidate lies more than
    // 0.002 below t. With t = 0.980, candidate 0.975 gives mode 0 and 0.979 gives mode 1.
    const int seam_mode = static_cast<double>(s.t) - candidate > 0.002 ? 0 : 1;
    const double distance = azimuth_reference_distance(seam_mode);
    const double offset = lens_offset(s.lens_model);
    // Half the long side: in landscape the second lens area starts at x = o, in portrait at y = o.
    const int o = (s.portrait ? s.h : s.w) / 2;
    const double cx = first_lens ? s.cx1 : s.cx2;
    const double cy = first_lens ? s.cy1 : s.cy2;

    // Azimuths depend only on the column, so they are built once per call; the second lens's
    // values pass through the shift-variant correction here, before any seam correction.
    std::vector<double> azimuth(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        if (first_lens) {
            // The first lens starts at 0 (landscape) or pi/2 (portrait) and falls by step per
            // column, rising instead when flipped; the second lens starts at -pi or -pi/2 and runs
            // the opposite way.
            azimuth[i] = (s.portrait ? kPi / 2 : 0.0) + i * (s.flipped ? step : -step);
        } else {
            double b = (s.portrait ? -kPi / 2 : -kPi) + i * (s.flipped ? -step : step);
            azimuth[i] = azimuth_correct(s.shift_variant, b, distance, offset);
        }
    }
    SeamLines seam;
    const bool corrected = !first_lens && s.pair_count > 0;
    if (corrected) seam.build(s.first_set, s.second_set, s.pair_count);

    for (int r = row_begin; r < row_end; ++r) {
        // The second lens's rows run down from pi, mirroring the first lens's angles.
        const double row_angle = first_lens ? r * step : kPi - r * step;
        // The band is packed: row r is stored at r - first_row, unlike the direct renderer's
        // absolute rows.
        RemapEntry* out = band.data() + static_cast<size_t>(r - first_row) * columns;
        for (int i = 0; i < columns; ++i) {
            double theta = row_angle, phi = azimuth[i];
            if (corrected) {
                seam.correct(static_cast<float>(theta), static_cast<float>(phi), &phi, &theta);
            }
            const double rho = lens_curve_lookup(*s.curve, theta, scale) * candidate;
            double X = std::cos(phi) * rho + cx;
            double Y = std::sin(phi) * rho + cy;
            // Each lens is held inside its own area; the second lens's point is first moved by o
            // along x in landscape, or along y in portrait.
            if (first_lens) {
                X = clamp_low_first(X, 0.0, o - 2.0);
                Y = clamp_low_first(Y, 0.0, s.h - 2.0);
            } else if (!s.portrait) {
                X = clamp_low_first(X + o, o, s.w - 2.0);
                Y = clamp_low_first(Y, 0.0, s.h - 2.0);
            } else {
                X = clamp_low_first(X, 0.0, o - 2.0);
                Y = clamp_low_first(Y + o, o, s.h - 2.0);
            }
            // Weights are truncated rather than rounded when the map entry is formed.
            out[i] = remap_entry(X, Y, WeightRounding::truncate);
        }
    }
}

// Writes one sampled byte per map entry into dst, with row r at dst_row + r starting at column
// dst_col; the source has one byte per pixel and src_stride bytes per row.
void band_map_sample(const RemapEntry* band, int columns, int rows, const uint8_t* src,
                     int src_stride, uint8_t* dst, int dst_stride, int dst_col, int dst_row) {
    for (int r = 0; r < rows; ++r) {
        const RemapEntry* in = band + static_cast<size_t>(r) * columns;
        uint8_t* out = dst + static_cast<size_t>(dst_row + r) * dst_stride + dst_col;
        for (int i = 0; i < columns; ++i) {
            out[i] = static_cast<uint8_t>(remap_sample(src, src_stride, in[i]));
        }
    }
}

void seam_band_measure(const SeamBandSetup& s, const uint8_t* luma, float candidate,
                       const SeamBandWork& work, SeamSectorMeasure* out) {
    constexpr int columns = kSeamBandColumns, rows = kSeamBandRows;
    seam_band_map_build(s, work.map_a, candidate, columns, kSeamBandTotalRows, kSeamBandFirstRow,
                        rows, true);
    // Luma rows are taken to be w bytes apart, one byte per pixel; both lenses use the same
    // candidate and band geometry.
    band_map_sample(work.map_a.data(), columns, rows, luma, s.w, work.band_a.data(), columns, 0, 0);
    seam_band_map_build(s, work.map_b, candidate, columns, kSeamBandTotalRows, kSeamBandFirstRow,
                        rows, false);
    band_map_sample(work.map_b.data(), columns, rows, luma, s.w, work.band_b.data(), columns, 0, 0);

    // Only the first kSeamMeasuredSectors sectors are measured, with one byte per pixel.
    seam_sectors_measure(work.band_a.data(), work.band_b.data(), columns, rows,
                         kSeamMeasuredSectors, 1, out);
}

void seam_sectors_measure(const uint8_t* band_a, const uint8_t* band_b, int stride, int rows,
                          int sectors, int pixel_bytes, SeamSectorMeasure* out) {
    *out = SeamSectorMeasure{};
    // The result is cleared first because the loops only add; the sector count is clamped to 0 ..
    // 48.
    sectors = std::clamp(sectors, 0, kSeamSectorCount);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* a = band_a + static_cast<size_t>(r) * stride;
        const uint8_t* b = band_b + static_cast<size_t>(r) * stride;
        // Rows before rows / 2 add to upper and the rest to lower; with 5 rows, rows 0 and 1 are
        // upper and rows 2 to 4 lower.
        float* half = r < rows / 2 ? out->upper : out->lower;
        for (int j = 0; j < sectors; ++j) {
            int sum = 0, count = 0;
            for (int c = j * kSeamSectorColumns; c < (j + 1) * kSeamSectorColumns; ++c) {
                const size_t at = static_cast<size_t>(c) * pixel_bytes;
                const int d = std::abs(int{a[at]} - int{b[at]});
                sum += d;
                // Counts pixels whose difference reaches 16, alongside the plain sum of
                // differences.
                count += d >= 16;
            }
            out->total[j] += static_cast<float>(sum);
            half[j] += static_cast<float>(sum);
            out->count[j] += count;
        }
    }
}

void seam_sectors_choose(std::span<const float> candidates,
                         std::span<const SeamSectorMeasure> m, SeamSectorChoice* out) {
    constexpr int n_sectors = kSeamSectorCount;
    const size_t n = std::min(candidates.size(), m.size());
    SeamSectorChoice& c = *out;
    // Zeroed first, so with no candidates every field is 0, and max_total starts from 0.
    c = SeamSectorChoice{};
    if (n == 0) return;
    for (int j = 0; j < n_sectors; ++j) {
        c.best[j] = candidates[0];
        float best_total = m[0].total[j];
        c.count_best[j] = m[0].count[j];
        // The strict comparison keeps the earliest candidate on ties; k = 0 is skipped for best,
        // already taken, but still counts toward the worst total.
        for (size_t k = 0; k < n; ++k) {
            if (k > 0 && m[k].total[j] < best_total) {
                best_total = m[k].total[j];
                c.best[j] = candidates[k];
                c.count_best[j] = m[k].count[j];
            }
            if (m[k].total[j] > c.max_total[j]) {
                c.max_total[j] = m[k].total[j];
                c.count_max[j] = m[k].count[j];
            }
        }
    }

    // Unreliable sectors take their value from reliable neighbours, in place,
    // neighbours wrapping around.
    float* best = c.best;
    auto at = [](int j) { return (j + n_sectors) % n_sectors; };
    // Reliability is judged on the large-difference count at the worst candidate, not at the best.
    auto reliable = [&](int j) { return c.count_max[at(j)] >= kSeamReliableCount; };
    // Reliable sectors are never changed and only reliable neighbours are read, so the in-place
    // order does not alter the result; a sector with no reliable neighbour on either side keeps
    // its value.
    for (int j = 0; j < n_sectors; ++j) {
        if (reliable(j)) continue;
        const bool before = reliable(j - 1), after = reliable(j + 1);
        if (before && after) {
            best[j] = (best[at(j - 1)] + best[at(j + 1)]) / 2;
        } else if (before) {
            // Example: j - 1 and j + 2 reliable, j + 1 not: sector j takes the mean of sectors j -
            // 1 and j + 2.
            best[j] = reliable(j + 2) ? (best[at(j + 2)] + best[at(j - 1)]) / 2 : best[at(j - 1)];
        } else if (after) {
            best[j] = reliable(j - 2) ? (best[at(j - 2)] + best[at(j + 1)]) / 2 : best[at(j + 1)];
        }
    }
}

int seam_vote(const float (&candidates)[kSeamCandidateCount],
              const SeamSectorMeasure (&m)[kSeamCandidateCount], float t, int shift_variant) {
    SeamSectorChoice c;
    seam_sectors_choose(candidates, m, &c);
    const float* best = c.best;
    const float* max_total = c.max_total;
    const int* count_best = c.count_best;
    const int* count_max = c.count_max;

    // Shifted lenses vote on sectors 0 to 19 only, against a threshold just under t, and each
    // counted sector needs a worst total above 1000 and fewer than 770 large differences at its
    // best candidate.
    if (shift_variant != 0) {
        const float threshold = t - 0.00199f;
        int n = 0;
        bool quiet = true;   // no sector with many large differences at its worst candidate
        for (int j = 0; j < 20; ++j) {
            if (best[j] > threshold && max_total[j] > 1000.0f && count_best[j] < 770) ++n;
            if (count_max[j] > 400) quiet = false;
        }
        // More than five such sectors vote 1; exactly five vote 1 only when no sector's worst
        // candidate had over 400 large differences.
        if (n > 5) return 1;
        return n == 5 && quiet ? 1 : 0;
    }
    int n = 0;
    // Unshifted lenses vote 1 when more than six measured sectors prefer a factor above t.
    for (int j = 0; j < kSeamMeasuredSectors; ++j) n += best[j] > t;
    return n > 6 ? 1 : 0;
}

int seam_candidates_vote(const SeamBandSetup& s, const uint8_t* luma) {
    constexpr size_t cells = static_cast<size_t>(kSeamBandColumns) * kSeamBandRows;
    std::vector<RemapEntry> maps;
    std::vector<uint8_t> bands;
    try {
        maps.resize(2 * cells);
        bands.resize(2 * cells);
    } catch (const std::bad_alloc&) {
        // An allocation failure gives 1, the standard seam.
        return 1;
    }
    const SeamBandWork work{std::span(maps).first(cells), std::span(maps).subspan(cells),
                            std::span(bands).first(cells), std::span(bands).subspan(cells)};
    SeamSectorMeasure m[kSeamCandidateCount];
    float values[kSeamCandidateCount];
    // The maps use a float that gains 0.001 each step, while the vote gets values formed from t in
    // double each time; t = 0.980 starts both at 0.975.
    float candidate = static_cast<float>(static_cast<double>(s.t) - 0.005);
    for (int k = 0; k < kSeamCandidateCount; ++k) {
        seam_band_measure(s, luma, candidate, work, &m[k]);
        values[k] = static_cast<float>(static_cast<double>(s.t) - 0.005 + k * 0.001);
        candidate += 0.001f;
    }
    return seam_vote(values, m, s.t, s.shift_variant);
}

bool seam_band_setup_from_record(const DualLensRecord& record, int w, int h,
                                 const LensCurve& curve, int shift_variant, bool flipped,
                                 SeamBandSetup* out) {
    if (!seam_picture_fits(w, h)) return false;
    // The pair count is clamped to the slot range before the usability check uses it.
    const int pair_count = std::clamp(record.seam_count, 0, kDualSeamSlots);
    if (!dual_lens_values_usable(record, pair_count)) return false;
    // k is the long side over 1920: 3840 x 1920 gives k = 2; the scaled circles are then truncated
    // to whole pixels.
    const float k = static_cast<float>(std::max(w, h)) / 1920.0f;
    SeamBandSetup s;
    s.curve = &curve;
    s.w = w;
    s.h = h;
    s.fov = record.fov;
    s.t = seam_value_adjust(record.lens_model, record.seam_value);
    // A non-finite tuned seam value rejects the record.
    if (!std::isfinite(s.t)) return false;
    s.cx1 = static_cast<int>(record.center_x1 * k);
    s.cy1 = static_cast<int>(record.center_y1 * k);
    s.r1 = static_cast<int>(record.radius1 * k);
    s.cx2 = static_cast<int>(record.center_x2 * k);
    s.cy2 = static_cast<int>(record.center_y2 * k);
    s.r2 = static_cast<int>(record.radius2 * k);
    // Truncation can turn a small scaled radius into 0, which rejects the setup.
    if (s.r1 <= 0 || s.r2 <= 0) return false;
    s.pair_count = pair_count;
    s.first_set = record.seam1;
    s.second_set = record.seam2;
    s.shift_variant = shift_variant;
    s.lens_model = record.lens_model;
    s.flipped = flipped;
    s.portrait = w < h;
    *out = s;
    return true;
}

int stitch_image_check(const DualLensRecord* record, int w, int h, const uint8_t* picture) {
    if (record == nullptr) return 1;
    // Untested models get 0 before the picture pointer is even checked.
    if (untested_model(record->lens_model)) return 0;
    if (picture == nullptr) return 1;
    const LensModel lens = seam_test_lens(record->lens_model);
    SeamBandSetup s;
    if (!seam_band_setup_from_record(*record, w, h, lens_curve(lens.curve), lens.shift_variant,
                                     lens.flipped, &s)) {
        // Any setup failure gives 1, the standard seam.
        return 1;
    }
    return seam_candidates_vote(s, picture);
}

int seam_band_sample_into(const SeamBandSetup& setup, const uint8_t* luma, float candidate,
                          bool first_lens, uint8_t* dst, int dst_stride, int dst_col, int dst_row) {
    // Only the column range is checked against dst_stride; dst must also hold kSeamBandRows rows
    // from dst_row.
    if (setup.curve == nullptr || luma == nullptr || dst == nullptr || dst_col < 0 || dst_row < 0 ||
        static_cast<int64_t>(dst_col) + kSeamBandColumns > dst_stride ||
        !seam_picture_fits(setup.w, setup.h)) {
        return STITCH_ERR_SIZE;
    }
    std::vector<RemapEntry> map;
    try {
        map.resize(static_cast<size_t>(kSeamBandColumns) * kSeamBandRows);
    } catch (const std::bad_alloc&) {
        return STITCH_ERR_SIZE;
    }
    seam_band_map_build(setup, map, candidate, kSeamBandColumns, kSeamBandTotalRows,
                        kSeamBandFirstRow, kSeamBandRows, first_lens);
    band_map_sample(map.data(), kSeamBandColumns, kSeamBandRows, luma, setup.w, dst, dst_stride,
                    dst_col, dst_row);
    return STITCH_OK;
}
