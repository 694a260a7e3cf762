// The planar stitch in the order it is written: the two lens maps of a
// stitcher turned, once per stitcher, into per-output-pixel source positions
// and weights, tile by tile of the output, with the second lens's samples of
// the blend bands kept apart. Applying a plan gives exactly what
// remap_apply_planar and remap_apply_planar_rotated give for the same maps,
// with less work per pixel.
//
// Before sampling, each frame's luma is laid out as row pairs (every 16-bit
// word holds a pixel and the one below it) and its chroma as U/V pairs, so
// that one 32-bit read fetches all four neighbours of a bilinear sample, or
// both chroma values of a block.
#pragma once

#include <cstdint>
#include <vector>

#include "calibration/large_pages.h"
#include "calibration/stitch_map.h"

// Work memory for one frame in flight: the source re-laid as pairs. Each
// thread that stitches with a plan at the same time needs its own.
struct StitchScratch {
    LargeArray<uint16_t> luma_pairs;     // input_height - 1 rows of input_width pairs, + 2 words
    LargeArray<uint16_t> chroma_pairs;   // input_height / 2 rows of input_width / 2 pairs, + 2 words
};

// A block of output pixels sampled together: reading the lens pictures
// tile by tile keeps the source rows a tile needs in the first-level cache,
// which reading along whole output rows (curves across the lens pictures)
// does not.
struct StitchTile {
    int x = 0, y = 0;            // top-left output pixel
    int width = 0, rows = 0;
    int32_t first = 0;           // its entries in `at` / `weight` (compact: `packed`), row by row
    int32_t second = -1;         // in a blend band: its entries in `at2` / `weight2` (compact: `packed`)
    int32_t weight_column = -1;  // upright band: `weights` index of its first column
    int32_t base = -1;           // compact tile: `bases` index of its first row
    int32_t base2 = -1;          // compact band tile: `bases` index of the second lens's first row
    int32_t lines = 0;           // quarter-turn compact or band tile: its source lines in `lines`,
    int32_t line_count = 0;      // from this index on
};

struct StitchPlan {
    int input_width = 0, input_height = 0;
    int output_width = 0, output_height = 0;
    bool upright = true;
    // Upright: blend width and the first column of each band; rotated: blend
    // height and the first band row.
    int blend = 0;
    int band[2] = {0, 0};
    std::vector<int> weights;   // weight of the first sample per band column (row)
    std::vector<StitchTile> tiles;
    // Plans of the full form, per output pixel, in tile order: the top-left
    // source pixel as x | y << 16, and the weights of the left and top
    // neighbours as wx0 | wy0 << 8 (the right and bottom ones weigh 255
    // minus those). Chroma blocks take the entry of their top-left pixel.
    // The second samples of the blend bands are kept apart in at2 / weight2.
    LargeArray<uint32_t> at, at2;
    LargeArray<uint16_t> weight, weight2;
    // Compact plans keep every tile in four bytes per pixel and lens: per
    // tile row the least source column and row as x0 | y0 << 16 in `bases`,
    // and per pixel in `packed` its offsets from them and its weights as
    // dx | wx0 << 8 | dy << 16 | wy0 << 24 (`first` then counts in
    // `packed`, and in a blend band so does `second`, whose rows have their
    // bases from `base2` on). A plan is compact when every tile row spans
    // less than 256 source columns and rows, as lens pictures always do.
    bool compact = false;
    LargeArray<uint32_t> packed, bases;
    // Compact tile rows whose source the kernels may read as whole rows
    // (marked in their bases, see plan_simd::window_bit).
    int window_rows = 0;
    // In the quarter-turn layouts a tile reads its source from as many rows
    // as it has pixels, in cache lines that neither the hardware prefetchers
    // nor the tile-row bases foresee; instead each compact or band tile lists
    // the cache lines it reads (plan_simd::PlainTile::next_lines) and the tile
    // two before it asks for them. Empty in the upright layouts.
    std::vector<uint32_t> lines;
    // The blocks of the frame the plan reads (see source_blocks.h): per
    // group of source_blocks::kGroupRows row pairs, a bit per block of
    // source_span words. Frames lay out only those as pairs; the kernels'
    // whole-row reads may pass over the rest, and use none of it.
    int source_span = 0;
    std::vector<uint64_t> source_blocks;
};

// Builds the plan of a set of maps for an input frame of the given size,
// sharing the rows among `threads` threads (1: on the caller's thread only).
// False when the maps are empty, do not fit the sizes, sample outside the
// frame (x above width - 2 or y above height - 2), have weights that do not
// add up to 255, or when memory runs out.
bool stitch_plan_build(const StitchMaps& maps, int input_width, int input_height,
                       StitchPlan* plan, int threads = 1);

// The same plan built straight from a record's lens specs, without the
// maps: each thread makes the map rows its tiles need as it goes.
bool stitch_plan_build(const StitchSpecs& specs, int input_width, int input_height,
                       StitchPlan* plan, int threads = 1);

// Sizes a scratch for frames of a plan (large pages asked for; with `now`
// false they are made as the first frame writes them). False when memory
// runs out.
bool stitch_scratch_prepare(const StitchPlan& plan, StitchScratch* scratch, bool now = true);

// One I420 frame as three planes with their strides in bytes.
struct PlanarSource {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
};

// The planes of a contiguous I420 frame of width x height.
PlanarSource planar_source(const uint8_t* frame, int width, int height);

// Stitches one I420 frame of the plan's input size into a contiguous I420
// output, with a scratch sized by stitch_scratch_prepare, on `threads`
// threads (1: the caller's only); the result is the same on any number.
void stitch_plan_apply(const StitchPlan& plan, const PlanarSource& source, uint8_t* dst,
                       StitchScratch* scratch, int threads = 1);
