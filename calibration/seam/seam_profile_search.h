// Seam profile search: measures from a two-lens frame which radius factor
// makes both lenses agree best in each of the 48 sectors around the lens,
// and spreads the sector values into a seam profile.
#pragma once

#include <cstdint>
#include <span>

#include "calibration/calib_record.h"
#include "calibration/lens_curves.h"
#include "calibration/seam_test.h"

inline constexpr int kSeamSearchCandidates = 17;
// The search starts at the seam value, or at this factor when it is lower.
inline constexpr float kSeamSearchStartMax = 0.968f;

// A landscape two-lens picture and its lens geometry. Centres are relative to
// each lens's own area (the search moves the second one right by half the
// width); pixels are bytes_per_pixel apart and the first byte is measured.
struct SeamSearchRequest {
    const LensCurve* curve = nullptr;
    const uint8_t* picture = nullptr;
    int width = 0, height = 0;
    int stride = 0;               // bytes per picture row
    int bytes_per_pixel = 1;      // 1 to 4
    float fov = 0;                // degrees
    float seam = 0;               // the tuned seam value
    float cx1 = 0, cy1 = 0, r1 = 0;
    float cx2 = 0, cy2 = 0, r2 = 0;
    const SeamPair* first_set = nullptr;
    const SeamPair* second_set = nullptr;
    int pair_count = 0;
};

// The request for a landscape picture of w x h (rows `stride` bytes apart)
// and a record: the model's curve, the field of view, the tuned seam value,
// both circles times `scale` and the record's seam pairs.
SeamSearchRequest seam_search_request(const DualLensRecord& record, float scale,
                                      const uint8_t* picture, int w, int h, int stride,
                                      int bytes_per_pixel);

// The best factor of each of the 48 sectors, after the reliability smoothing
// and the gap and dip repairs. Returns 0, or a negative STITCH_ERR_* result
// (a refused request or exhausted memory).
int seam_sector_search(const SeamSearchRequest& request, float (&best)[kSeamSectorCount]);

// The sector values spread over 1920 columns (sector k centred on column
// 40 k + 20) and sampled to profile.size() entries; 1920 entries give the
// columns themselves.
int seam_profile_search(const SeamSearchRequest& request, std::span<float> profile);
