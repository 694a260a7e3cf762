// Two-lens stitch maps: for every output pixel of the band a lens covers,
// the source pixel and its 8-bit bilinear weights, built once per stitcher.
//
// Upright maps (rotations 0 and 180) have output-height rows and cover the
// field of view across their columns; rotated maps (90 and 270) have output-
// width columns over the azimuth around the lens axis and rows over the ray
// angle. Rotations 180 and 90 store the maps of 0 and 270 in reverse order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calibration/calib_record.h"
#include "calibration/lens_curves.h"

// One map entry; wx0 + wx1 = 255 and wy0 + wy1 = 255.
struct RemapEntry {
    int16_t x;     // source column of the left sample, in the whole frame
    uint8_t wx0;   // weight of column x
    uint8_t wx1;   // weight of column x + 1
    int16_t y;     // source row of the upper sample
    uint8_t wy0;   // weight of row y
    uint8_t wy1;   // weight of row y + 1
};
static_assert(sizeof(RemapEntry) == 8);

// Results of the map builders.
inline constexpr int STITCH_OK = 0;
inline constexpr int STITCH_ERR_SIZE = -1;       // odd, non-positive or too large sizes
inline constexpr int STITCH_ERR_ROTATION = -2;   // not 0, 90, 180 or 270
inline constexpr int STITCH_ERR_FOV = -3;        // the maps cannot cover the sphere with it
inline constexpr int STITCH_ERR_CIRCLE = -4;     // non-finite or impossible lens circle
inline constexpr int STITCH_ERR_SEAM = -5;       // pair count outside 0..50 or non-finite points
inline constexpr int STITCH_ERR_RECORD = -6;     // no record

// Largest lens area side: source positions must fit the entries' 16 bits.
inline constexpr int kLensAreaMax = 16000;
// A portrait frame 1088 wide holds 1080-wide lens pictures after an 8-pixel margin.
inline constexpr int kPortraitPaddedWidth = 1088;
inline constexpr int kPortraitMargin = 8;

struct MapSize {
    int columns = 0;
    int rows = 0;
};

// Map size for an output of output_height rows (output width twice that):
// rotation 0/180: rows = output height, columns = output height x fov / 180;
// rotation 90/270: rows = output height x fov / 360, columns = output width;
// each made even. Refuses a field of view outside 180..360 degrees (the two
// maps would not meet, or would overlap more than a whole turn).
int stitch_map_size(int output_height, float fov, int rotation, MapSize* out);

// Everything one lens's map depends on.
struct LensMapSpec {
    const LensCurve* curve = nullptr;
    int area_width = 0;        // lens area W (1088 in a padded portrait frame)
    int area_height = 0;       // lens area H
    float center_x = 0, center_y = 0, radius = 0;   // scaled circle; truncated here
    float fov = 0;             // degrees
    int rotation = 0;
    int shift_variant = 0;
    int seam_mode = 1;
    int32_t lens_model = 0;
    bool flipped = false;      // lens picture stored upside down
    bool portrait = false;     // lens areas one above the other, pictures turned
    bool second_lens = false;  // the lens right of (or below) the first
    const SeamPair* first_set = nullptr;   // seam pairs; used for the second lens only
    const SeamPair* second_set = nullptr;
    int pair_count = 0;
    std::span<const float> profile;        // seam profile, one entry per output column
    bool reference = false;    // built by the double-precision reference builder (tests)
};

// Builds one lens's map of columns x rows entries. The seam correction (and
// the model's azimuth correction before it) applies to the second lens when
// it is given seam pairs. What depends on a column or a row alone is found
// once in double precision, the rest per entry in single precision (vector
// kernels where the processor has them, with a scalar twin of the same
// arithmetic); where an upright map, or a quarter-turn map of a lens with
// seam lines, is smooth (with seam lines, between two of them), entries are
// interpolated between rays every 4 rows and columns, within 1/32 pixel of
// their own rays. The rows are shared among
// `threads` threads (1: the caller's thread only); the map does not depend
// on the count.
int lens_maps_build(const LensMapSpec& spec, std::span<RemapEntry> map, int columns, int rows,
                    int threads = 1);

// The upright and rotated builders behind lens_maps_build; they assume a
// spec lens_maps_build has checked.
void lens_map_build(const LensMapSpec& spec, RemapEntry* map, int columns, int rows);
void lens_map_build_rotated(const LensMapSpec& spec, RemapEntry* map, int columns, int rows);

// Both maps and the seam profile of a two-lens frame, as the stitcher builds them.
struct StitchMaps {
    MapSize size;
    int rotation = 0;
    std::vector<float> profile;    // output width entries
    std::vector<RemapEntry> a;     // first lens
    std::vector<RemapEntry> b;     // second lens
};

struct StitchGeometry {
    int input_width = 0, input_height = 0;
    int output_width = 0, output_height = 0;
    int rotation = 0;
    int seam_mode = 1;
    const LensCurve* curve_override = nullptr;   // a curve other than the model's (tests)
    std::span<const float> profile_override;     // a profile other than the model's (tests)
    bool reference = false;    // maps from the double-precision reference builder (tests)
};

inline StitchGeometry stitch_geometry(int input_width, int input_height, int output_width,
                                     int output_height, int rotation, int seam_mode = 1) {
    StitchGeometry g;
    g.input_width = input_width;
    g.input_height = input_height;
    g.output_width = output_width;
    g.output_height = output_height;
    g.rotation = rotation;
    g.seam_mode = seam_mode;
    return g;
}

// What both maps of a record are built from: their size, the seam profile,
// and each lens's spec (pointing into the profile here and into the record's
// seam pairs, so both must stay in place while the specs are used).
struct StitchSpecs {
    MapSize size;
    int rotation = 0;
    std::vector<float> profile;    // output width entries
    LensMapSpec a, b;
};

// Lens choice, seam value and profile, and both lens specs for a record,
// checked as lens_maps_build checks them: STITCH_OK or the builders' refusal.
int stitch_specs_prepare(const DualLensRecord* record, const StitchGeometry& geometry,
                         StitchSpecs* out);

// Lens choice, seam value and profile, and both maps for a record, each map
// built on `threads` threads.
int stitch_maps_create(const DualLensRecord* record, const StitchGeometry& geometry,
                       StitchMaps* out, int threads = 1);
