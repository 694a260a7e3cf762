// The two-lens stitcher: create once per frame size (lens choice, seam
// profile, both lens maps, the nadir logo band), process every frame, free.
// Runs on its caller's thread; keeps no process-wide state.
#pragma once

#include <cstdint>

#include "calibration/calib_record.h"
#include "calibration/stitch/plan/stitch_plan.h"

struct StitcherContext;   // opaque

// Creates a stitcher for frames of input_width x input_height (both lens
// pictures) and an output of output_width x output_height, which must be
// 2 x output_height. pixel_format: 0 I420, 1 packed 3 bytes, 2 and 3 packed
// 4 bytes per pixel. rotation: 0, 90, 180 or 270 degrees. seam_mode: 1 the
// standard seam, 0 the lowered one. With logo_switch 1 the nadir logo covers
// the bottom rows: logo_picture, when given, is a square RGBA picture of
// logo_side x logo_side x 4 bytes (R, G, B, A; rows top to bottom), laid over
// a band of output_width x logo_fraction rows turned by logo_angle radians;
// without one the built-in picture fills output_width / 20 rows.
// Returns NULL for a missing record, an output that is not 2:1, sizes that
// are odd, non-positive or too large, a rotation that is not a quarter turn,
// a lens record the maps cannot be built from (field of view, circles, seam
// pairs), a logo side out of range, or when memory runs out.
StitcherContext* stitcher_create(const DualLensRecord* record, int input_width, int input_height,
                                 int output_width, int output_height, int pixel_format,
                                 float logo_fraction, float logo_angle, int rotation,
                                 int seam_mode, int logo_switch, const uint8_t* logo_picture,
                                 int logo_side);

// stitcher_create with the maps and the planar plan built on `threads`
// threads (values below 1 count as 1); the stitcher is the same for every
// count. A thread that cannot be started leaves its share to the caller's
// thread. stitcher_process shares each I420 frame among as many threads
// (packed frames, and stitcher_process_planes, stay on the caller's thread).
StitcherContext* stitcher_create_threaded(const DualLensRecord* record, int input_width,
                                          int input_height, int output_width, int output_height,
                                          int pixel_format, float logo_fraction, float logo_angle,
                                          int rotation, int seam_mode, int logo_switch,
                                          const uint8_t* logo_picture, int logo_side,
                                          int threads);

// Stitches one whole frame: `source` holds the input frame in the context's
// format (packed rows of 4 x width, or 3 x width rounded up to a multiple of
// 4 bytes), `output` receives the output frame (I420; packed upright rows of
// 8 x output height bytes, 6 x output height rounded up to 4 for 3 bytes;
// packed rotated rows of output width x bytes per pixel). A format code
// outside 0..3 writes nothing.
void stitcher_process(StitcherContext* context, const uint8_t* source, uint8_t* output);

// Several threads may stitch I420 frames with one stitcher at once, each
// with a scratch of its own, from frames laid out as planes with strides
// (as decoders hand them out). The scratch is sized for the stitcher by
// stitcher_scratch_prepare: false for a stitcher of another format or when
// memory runs out. stitcher_process_planes writes what stitcher_process
// writes for the same frame; it does nothing for other formats, a missing
// plane or an unprepared scratch.
bool stitcher_scratch_prepare(const StitcherContext* context, StitchScratch* scratch);
void stitcher_process_planes(const StitcherContext* context, const PlanarSource& source,
                             uint8_t* output, StitchScratch* scratch);

// Frees the context; a NULL context is fine.
void stitcher_free(StitcherContext* context);

// What a created stitcher was made for.
struct StitcherInfo {
    int pixel_format = 0;
    int input_width = 0, input_height = 0;
    int output_width = 0, output_height = 0;
    int rotation = 0;
    int flipped_lens = 0;    // the lens pictures are stored upside down (lens model 6)
    int portrait = 0;        // input width below input height
    int refresh_count = 0;   // seam refreshes so far
};
// Fills *info; returns 0, or -1 for a missing context or info.
int stitcher_info(const StitcherContext* context, StitcherInfo* info);

// Measures the seam from one whole source frame (the context's format; the
// first byte of each packed pixel, the luma plane of I420) and keeps a
// smoothed profile: the first refresh takes the measurement, later ones mix
// 0.2 of it with 0.8 of the previous profile. Rotations 90 and 270 then
// rebuild both maps from the smoothed profile; the upright maps are kept.
// Returns 0, or a negative STITCH_ERR_* result leaving the context as it
// was: missing arguments, portrait input or a flipped lens (the measurement
// knows only the landscape, upright lens pictures), exhausted memory.
int stitcher_refresh_seam(StitcherContext* context, const uint8_t* source);

// The largest y among the second points of the pairs (at least -10000), minus
// 6; -10006 for no pairs.
float seam_pairs_max_row(const SeamPair* pairs, int count);
