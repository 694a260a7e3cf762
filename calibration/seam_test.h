// Seam test: decides from a two-lens picture whether the stitcher should use
// the standard seam (1) or the lowered one (0).
//
// The overlap band of both lenses (ray angles 86.25 to 93.75 degrees, in the
// polar layout of a 1920 x 960 picture) is rendered for eight radius factors
// around the seam value; per sector of 7.5 degrees of azimuth the factor that
// makes both lenses agree best is found, and the sectors vote whether those
// factors lie above the nominal seam.
#pragma once

#include <cstdint>
#include <span>

#include "calibration/calib_record.h"
#include "calibration/lens_curves.h"
#include "calibration/seam/lens_band_render.h"
#include "calibration/stitch_map.h"

inline constexpr int kSeamBandFirstRow = 460;
inline constexpr int kSeamBandRows = 40;
inline constexpr int kSeamBandTotalRows = 960;
inline constexpr int kSeamSectorColumns = 40;
inline constexpr int kSeamSectorCount = 48;
inline constexpr int kSeamMeasuredSectors = 21;   // sectors 0 to 20
// Every measured column is rendered: 21 sectors of 40 columns.
inline constexpr int kSeamBandColumns = kSeamMeasuredSectors * kSeamSectorColumns;
inline constexpr int kSeamCandidateCount = 8;
// A sector is reliable when this many pixels differ by 16 or more at the
// candidate with the largest difference: 5 % of its 40 x 40 pixels.
inline constexpr int kSeamReliableCount = 80;

// The seam mode of a planar YUV 4:2:0 picture of w x h (only its luma plane,
// row stride w, is read). Lens models without a test answer 0. A picture
// whose lens areas do not fit it (w or h below 4, or a portrait picture less
// than half as wide as it is high), a missing record or picture, and an
// allocation failure answer 1, the standard seam.
int stitch_image_check(const DualLensRecord* record, int w, int h, const uint8_t* picture);

// True when both lens areas of a w x h picture lie inside it with room for
// the bilinear neighbours (w and h at least 4, a portrait picture at least
// half as wide as it is high) and source positions fit 16 bits.
bool seam_picture_fits(int w, int h);

// What both lenses' bands are rendered from: the scaled circles (integer
// pixels, centres relative to each lens area) and the lens choices.
struct SeamBandSetup {
    const LensCurve* curve = nullptr;
    int w = 0, h = 0;           // the picture
    float fov = 0;              // degrees
    float t = 0;                // adjusted seam value
    int cx1 = 0, cy1 = 0, r1 = 0;
    int cx2 = 0, cy2 = 0, r2 = 0;
    const SeamPair* first_set = nullptr;
    const SeamPair* second_set = nullptr;
    int pair_count = 0;
    int shift_variant = 0;
    int32_t lens_model = 0;
    bool flipped = false;
    bool portrait = false;
};

// The band setup of a record for a w x h picture: circles scaled by
// max(w, h) / 1920 and truncated, the tuned seam value, the record's pairs,
// the portrait flag for w < h. False for a picture the lens areas do not fit
// or record values geometry cannot be built from.
bool seam_band_setup_from_record(const DualLensRecord& record, int w, int h,
                                 const LensCurve& curve, int shift_variant, bool flipped,
                                 SeamBandSetup* out);

// Sector measurements for one candidate; sectors 21 to 47 stay 0.
struct SeamSectorMeasure {
    float total[kSeamSectorCount];   // sum of |A - B|
    int count[kSeamSectorCount];     // pixels with |A - B| >= 16
    float upper[kSeamSectorCount];   // sum over band rows 0 to 19
    float lower[kSeamSectorCount];   // sum over band rows 20 to 39
};

// Fills `columns` entries per band row for rows first_row .. first_row +
// row_count - 1 (limited to 0 .. total_rows - 1) of one lens. The second
// lens (first_lens false) gets its model's azimuth correction and, when
// pair_count > 0, the seam correction. band holds columns x row_count entries.
void seam_band_map_build(const SeamBandSetup& setup, std::span<RemapEntry> band, float candidate,
                         int columns, int total_rows, int first_row, int row_count, bool first_lens);

// Samples a band map of columns x rows into dst (8-bit, dst_stride), placing
// its top-left entry at (dst_col, dst_row).
void band_map_sample(const RemapEntry* band, int columns, int rows, const uint8_t* src,
                     int src_stride, uint8_t* dst, int dst_stride, int dst_col, int dst_row);

// Builds a band map of kSeamBandColumns x kSeamBandRows entries (rows 460 to
// 499 of 960) for one lens and candidate and samples the picture's luma
// (stride setup.w) through it into dst at (dst_col, dst_row); dst must hold
// kSeamBandRows rows of dst_stride bytes from there. Returns 0, or a
// negative STITCH_ERR_* result.
int seam_band_sample_into(const SeamBandSetup& setup, const uint8_t* luma, float candidate,
                          bool first_lens, uint8_t* dst, int dst_stride, int dst_col, int dst_row);

// Direct rendering of one lens's band rows, without a map: the lens band
// renderer, under the name the seam measurement knows it by.
inline int seam_band_render(const LensBandRequest& request) {
    return lens_band_render(request);
}

// Measures sectors 0 .. sectors - 1 (40 columns each) of two bands of `rows`
// rows `stride` bytes apart, comparing the first byte of each pixel
// (pixel_bytes apart). Other sectors stay 0.
void seam_sectors_measure(const uint8_t* band_a, const uint8_t* band_b, int stride, int rows,
                          int sectors, int pixel_bytes, SeamSectorMeasure* out);

// Per sector over the candidates (in order): the best candidate (smallest
// total; a later one wins only when strictly smaller) with its count, the
// largest total (0 when none exceeds 0) with its count; then unreliable
// sectors (count at the largest total below kSeamReliableCount) take their
// value from reliable neighbours, in place, wrapping around.
struct SeamSectorChoice {
    float best[kSeamSectorCount];
    float max_total[kSeamSectorCount];
    int count_best[kSeamSectorCount];
    int count_max[kSeamSectorCount];
};
void seam_sectors_choose(std::span<const float> candidates,
                         std::span<const SeamSectorMeasure> measures, SeamSectorChoice* out);

// Renders both bands for one candidate and measures the 21 sectors. The work
// buffers hold kSeamBandColumns x kSeamBandRows entries and pixels each.
struct SeamBandWork {
    std::span<RemapEntry> map_a, map_b;
    std::span<uint8_t> band_a, band_b;
};
void seam_band_measure(const SeamBandSetup& setup, const uint8_t* luma, float candidate,
                       const SeamBandWork& work, SeamSectorMeasure* out);

// The vote over the measurements of the eight candidates (values c[k]).
int seam_vote(const float (&candidates)[kSeamCandidateCount],
              const SeamSectorMeasure (&measures)[kSeamCandidateCount], float t, int shift_variant);

// Measures the eight candidates (t - 0.005 + k x 0.001) and votes. Returns 1
// when the work buffers cannot be allocated.
int seam_candidates_vote(const SeamBandSetup& setup, const uint8_t* luma);
