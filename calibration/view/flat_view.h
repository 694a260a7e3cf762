// Flat view stage: turns a 2:1 equirectangular picture into a flat view,
// either through a stereographic remap map (built once, applied per frame
// with the stitcher's bilinear arithmetic) or by direct nearest-neighbour
// renderers (stereographic and equidistant fisheye) on RGB24 pictures.
//
// View angles: `first_angle` turns the view's x/y plane and `second_angle`
// tilts its axis (degrees, both applied with a minus sign); `roll` (radians)
// is subtracted from the in-view azimuth; `fov` (degrees) is the angle
// between the view axis and a corner of the view. With both angles 0 the view
// looks at the picture's top row; a second angle of 90 looks at its centre.
// The map's view is the horizontal mirror of the direct renderers'.
#pragma once

#include <cstdint>
#include <vector>

#include "calibration/stitch_map.h"

// A view record: the map, the intermediate stitched frame and the sizes.
struct StitchView {
    int32_t input_width = 0;
    int32_t input_height = 0;
    int32_t output_width = 0;
    int32_t output_height = 0;
    int32_t flipped_lens = 0;   // copied from the stitcher; not read
    int32_t portrait = 0;       // copied from the stitcher, or input height >= input width; not read
    std::vector<RemapEntry> map;     // output_width x output_height entries
    std::vector<uint8_t> frame;      // one intermediate stitched frame
};

// Results of the stage's functions that can refuse.
inline constexpr int FLAT_VIEW_OK = 0;
inline constexpr int FLAT_VIEW_BAD_ARGUMENT = -1;

// Largest input or output side the stage accepts (map entries hold 16-bit positions).
inline constexpr int kFlatViewMaxSide = 16000;

// Fills output_width x output_height entries of the stereographic view.
int view_map_build(int input_width, int input_height, int output_width, int output_height, RemapEntry* map,
                   float first_angle, float second_angle, float roll, float fov);

// Direct renderers: each output pixel copies the three bytes of the nearest
// source pixel. Rows are `stride` and `output_stride` bytes apart.
int view_render_stereographic(const uint8_t* rgb, int width, int height, int stride, uint8_t* output,
                              int output_width, float first_angle, float second_angle, float roll, float fov,
                              int output_height, int output_stride);
int view_render_fisheye(const uint8_t* rgb, int width, int height, int stride, uint8_t* output,
                        int output_width, float first_angle, float second_angle, float roll, float fov,
                        int output_height, int output_stride);

// Applies a view map. Format 0: planar 4:2:0 (bilinear luma, nearest chroma
// per 2 x 2 block); 1: three bytes per pixel, rows padded to 4 bytes; any
// other value: four bytes per pixel. Every byte of a packed pixel is
// interpolated.
int view_apply(const RemapEntry* map, int format, const uint8_t* source, int input_width, int input_height,
               uint8_t* output, int output_width, int output_height);
int view_apply_planar(const RemapEntry* map, const uint8_t* source, int input_width, int input_height,
                      uint8_t* output, int output_width, int output_height);
int view_apply_packed(const RemapEntry* map, int bytes_per_pixel, const uint8_t* source, int input_width,
                      int input_height, uint8_t* output, int output_width, int output_height);

// A view of an equirectangular picture of input_width x input_height, with
// its map built and an intermediate frame for format 0; nullptr for sizes
// out of range or memory exhausted. Note the angle order.
StitchView* stitch_view_create(int input_width, int input_height, int output_width, int output_height,
                               float second_angle, float first_angle, float roll, float fov);

struct StitcherContext;

// A view of a stitcher's output: the input size is the stitcher's output
// size, the intermediate frame is sized for its pixel format, and its
// flipped-lens and portrait flags are copied. nullptr for a missing
// stitcher, a pixel format outside 0..3, sizes out of range or memory
// exhausted.
StitchView* stitch_view_create_for_stitcher(const StitcherContext* stitcher, int output_width,
                                            int output_height, float second_angle, float first_angle,
                                            float roll, float fov);

// Stitches one two-lens source frame into the view's intermediate frame and
// applies the view map in the stitcher's pixel format. Refuses (nothing
// written) a missing argument or a view made for another output size or
// pixel format than the stitcher's.
int stitch_view_process(StitcherContext* stitcher, StitchView* view, const uint8_t* source,
                        uint8_t* output);

// Applies the view map to an equirectangular frame of the view's input size.
int stitch_view_reproject(const StitchView* view, const uint8_t* source, uint8_t* output, int format);

// Frees the view; nothing for a missing one.
void stitch_view_free(StitchView* view);
