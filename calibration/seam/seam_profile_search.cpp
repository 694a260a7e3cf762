// Seam profile search over 17 factors: both lenses' bands rendered directly
// over the whole ring, 48 sectors measured, the best factors repaired.
#include "calibration/seam/seam_profile_search.h"

#include <algorithm>
#include <new>
#include <vector>

#include "calibration/lens_model.h"
#include "calibration/seam/lens_band_render.h"
#include "calibration/seam_profile.h"
#include "calibration/stitch_map.h"

namespace {

constexpr int kRingColumns = kSeamSectorCount * kSeamSectorColumns;   // 1920
// One past the last measured row; each band picture is this many rows tall because the renderer
// writes at absolute row indices.
constexpr int kBandEndRow = kSeamBandFirstRow + kSeamBandRows;

// Wraps a sector index around the ring, e.g. at(-1) = 47 and at(48) = 0; valid for j down to -48.
int at(int j) {
    return (j + kSeamSectorCount) % kSeamSectorCount;
}

// Smooths what the reliability pass left: a dip between two equal, larger
// neighbours takes their value; gaps of up to three sectors between sectors
// at the top factor are filled with it; a sector more than 0.002 below both
// neighbours (and below one of the sectors two away) takes their mean.
void repair_sectors(float (&best)[kSeamSectorCount], float top) {
    // Runs in place, so a sector raised here can make the next sector's two neighbours equal later
    // in the same pass.
    for (int j = 0; j < kSeamSectorCount; ++j) {
        const float before = best[at(j - 1)], after = best[at(j + 1)];
        if (before == after && before > best[j]) best[j] = before;
    }
    for (int j = 0; j < kSeamSectorCount; ++j) {
        if (best[j] != top) continue;
        // Example: top at sectors 5 and 8 with lower values at 6 and 7: gap 1 finds neither 6 nor
        // 7 at top, gap 2 finds 8 and fills 6 and 7.
        for (int gap = 1; gap <= 3; ++gap) {
            if (best[at(j + gap)] == top) break;
            if (best[at(j + gap + 1)] == top) {
                for (int g = 1; g <= gap; ++g) best[at(j + g)] = top;
                break;
            }
        }
    }
    for (int j = 0; j < kSeamSectorCount; ++j) {
        const float before = best[at(j - 1)], after = best[at(j + 1)];
        if (best[j] < before - 0.002f && best[j] < after - 0.002f &&
            (best[j] < best[at(j - 2)] || best[j] < best[at(j + 2)])) {
            best[j] = (before + after) / 2;
        }
    }
}

}  // namespace

SeamSearchRequest seam_search_request(const DualLensRecord& record, float scale,
                                      const uint8_t* picture, int w, int h, int stride,
                                      int bytes_per_pixel) {
    SeamSearchRequest q;
    // The curve comes from the stitcher's model table, not from the seam test's own curve choice.
    q.curve = &lens_curve(lens_model_lookup(record.lens_model).curve);
    q.picture = picture;
    q.width = w;
    q.height = h;
    q.stride = stride;
    q.bytes_per_pixel = bytes_per_pixel;
    q.fov = record.fov;
    q.seam = seam_value_adjust(record.lens_model, record.seam_value);
    // Only the circles are scaled; the field of view and the seam value are used as they are.
    q.cx1 = record.center_x1 * scale;
    q.cy1 = record.center_y1 * scale;
    q.r1 = record.radius1 * scale;
    q.cx2 = record.center_x2 * scale;
    q.cy2 = record.center_y2 * scale;
    q.r2 = record.radius2 * scale;
    q.first_set = record.seam1;
    q.second_set = record.seam2;
    q.pair_count = record.seam_count;
    return q;
}

int seam_sector_search(const SeamSearchRequest& q, float (&best)[kSeamSectorCount]) {
    if (q.curve == nullptr || q.picture == nullptr) return STITCH_ERR_RECORD;
    // Only landscape pictures pass: width at least height, with each lens area at most
    // kLensAreaMax.
    if (q.bytes_per_pixel < 1 || q.bytes_per_pixel > 4 || q.width < 8 || q.height < 4 ||
        q.width > 2 * kLensAreaMax || q.height > kLensAreaMax || q.width < q.height) {
        return STITCH_ERR_SIZE;
    }
    const int band_stride = kRingColumns * q.bytes_per_pixel;
    // The renderer writes each row at its own row of the output: rows 0 to
    // 459 of these pictures stay unused.
    const size_t band_bytes = static_cast<size_t>(band_stride) * kBandEndRow;
    std::vector<uint8_t> bands;
    try {
        // One buffer holds both lenses: the first lens's picture at offset 0, the second's at
        // band_bytes; an allocation failure is reported as a size error.
        bands.resize(2 * band_bytes);
    } catch (const std::bad_alloc&) {
        return STITCH_ERR_SIZE;
    }
    LensBandRequest r;
    r.curve = q.curve;
    r.source = q.picture;
    r.source_width = q.width;
    r.source_height = q.height;
    r.bytes_per_pixel = q.bytes_per_pixel;
    r.source_stride = q.stride;
    r.fov = q.fov;
    r.first_set = q.first_set;
    r.second_set = q.second_set;
    r.output_columns = kRingColumns;
    r.total_rows = kSeamBandTotalRows;
    r.output_stride = band_stride;
    r.start_row = kSeamBandFirstRow;
    r.row_count = kSeamBandRows;

    float candidates[kSeamSearchCandidates];
    SeamSectorMeasure m[kSeamSearchCandidates];
    // Candidates rise by 0.001 from min(seam, 0.968): a seam of 0.975 gives 0.968 up to about
    // 0.984. The float sum drifts slightly, so the values actually tried are recorded in
    // candidates.
    float candidate = std::min(q.seam, kSeamSearchStartMax);
    for (int k = 0; k < kSeamSearchCandidates; ++k, candidate += 0.001f) {
        candidates[k] = candidate;
        r.radius_factor = candidate;
        for (int lens = 0; lens < 2; ++lens) {
            const bool first = lens == 0;
            r.first_lens = first;
            r.radius = first ? q.r1 : q.r2;
            // The second lens's centre is relative to its own area, so half the width (integer
            // division) is added.
            r.center_x = first ? q.cx1 : q.cx2 + q.width / 2;
            r.center_y = first ? q.cy1 : q.cy2;
            // Only the second lens gets the seam-pair correction.
            r.pair_count = first ? 0 : q.pair_count;
            r.output = bands.data() + (first ? 0 : band_bytes);
            const int rc = lens_band_render(r);
            // A refused render aborts the whole search with that result.
            if (rc != STITCH_OK) return rc;
        }
        // Measurement skips the unused leading rows and compares all 48 sectors of the full ring.
        const size_t first_row = static_cast<size_t>(band_stride) * kSeamBandFirstRow;
        seam_sectors_measure(bands.data() + first_row, bands.data() + band_bytes + first_row,
                             band_stride, kSeamBandRows, kSeamSectorCount, q.bytes_per_pixel, &m[k]);
    }
    SeamSectorChoice choice;
    seam_sectors_choose(candidates, m, &choice);
    std::copy(std::begin(choice.best), std::end(choice.best), best);
    // The last candidate is the largest factor, the value the gap repair fills with.
    repair_sectors(best, candidates[kSeamSearchCandidates - 1]);
    return STITCH_OK;
}

int seam_profile_search(const SeamSearchRequest& q, std::span<float> profile) {
    float best[kSeamSectorCount];
    const int rc = seam_sector_search(q, best);
    if (rc != STITCH_OK) return rc;
    seam_profile_from_sectors(best, profile);
    return STITCH_OK;
}
