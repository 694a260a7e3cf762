// The calls the viewer and the conversion queue make into the calibration
// subsystem. Each reads the file itself, runs the decoding road and answers
// with an integer result code; none throws, none keeps the file open.
//
//   one-lens grid calls   the file's lens circle turned into the one-lens mark
//                         data (181 x 49 pairs); 0 when the circle is the one
//                         of the previous call, 1 when it changed
//   two-lens grid calls   grid A and grid B (181 x 52 pairs each); 1 when the
//                         file is calibrated for another camera kind
//   camera-type probe     the camera type, or a failure code
//   file frame stitch     one frame of 4-byte pixels stitched with the file's
//                         two-lens record
//   mesh operations       small grid transforms of the one-lens models, two of
//                         which read the last lens circle of a one-lens call
#pragma once

#include <cstdint>

// Result codes of the grid calls and the file frame stitch.
inline constexpr int CALIB_ENTRY_OK = 0;
inline constexpr int CALIB_ENTRY_CIRCLE_CHANGED = 1;     // one-lens grid calls
inline constexpr int CALIB_ENTRY_OTHER_KIND = 1;         // two-lens grid calls: camera type >= 1000
inline constexpr int CALIB_ENTRY_NO_PATH = 1000;
inline constexpr int CALIB_ENTRY_CANNOT_OPEN = 1001;
inline constexpr int CALIB_ENTRY_EMPTY_FILE = 1002;
inline constexpr int CALIB_ENTRY_NO_REGION = 1003;       // user data or Exif segment missing or empty
inline constexpr int CALIB_ENTRY_BAD_FRAME = 1004;       // the lens areas do not fit the w x h picture
inline constexpr int CALIB_ENTRY_NO_TAG = 1005;          // also: no calibration key configured
inline constexpr int CALIB_ENTRY_NO_MEMORY = 1006;       // file frame stitch: also no source or destination
inline constexpr int CALIB_ENTRY_EMPTY_TEXT = 1007;
inline constexpr int CALIB_ENTRY_DECIPHER_FAILED = 1008;
inline constexpr int CALIB_ENTRY_NO_LENS = 1009;         // no lens item of the right length
inline constexpr int CALIB_ENTRY_NO_CAMERA_TYPE = 1010;

// Results of camera_type_of_file besides the camera type itself (values up to
// 999 as they are, 1000 and above reported as 512).
inline constexpr int CAMERA_TYPE_DECIPHER_FAILED = -1;
inline constexpr int CAMERA_TYPE_UNREADABLE = 1001;      // no path, cannot open, no tag, no memory, empty text
inline constexpr int CAMERA_TYPE_EMPTY_FILE = 1002;
inline constexpr int CAMERA_TYPE_NONE = 1015;            // no camera-type item
inline constexpr int CAMERA_TYPE_OTHER_KIND = 512;

// Grid sizes of the viewer's meshes, in (u, v) pairs.
inline constexpr int kSingleMarkColumns = 181;
inline constexpr int kSingleMarkRows = 49;

// One-lens grid calls: the circle of the file's one-lens record scaled to a
// w x h picture, stored as the last circle, and the mark data (181 x 49
// pairs; skipped when mark is null). The video form reads the movie's user
// data, the image form the photo's Exif segment; neither falls back to the
// whole file. A w or h that is not positive gives CALIB_ENTRY_BAD_FRAME.
int single_fisheye_fetch_video(const char* path, int w, int h, float* mark);
int single_fisheye_fetch_image(const char* path, int w, int h, float* mark);

// Two-lens grid calls: grid A and grid B (181 x 52 pairs each) for a w x h
// picture when both are given; either missing makes the call only report.
// When the region holds nothing the whole file is scanned. The image form of
// lens model 1302 takes its seam mode from the photo's own seam test.
int double_fisheye_fetch_video(const char* path, int w, int h, float* grid_a, float* grid_b);
int double_fisheye_fetch_image(const char* path, int w, int h, float* grid_a, float* grid_b);

// The camera type of a movie or photo: user data, then the Exif segment, then
// the whole file.
int camera_type_of_file(const char* path);

// Stitches one w x h source of 4-byte pixels into out_w x out_h with the
// file's two-lens record (user data or Exif segment, no whole-file fallback).
// Returns CALIB_ENTRY_OK also when no stitcher can be made for the sizes.
int stitch_file_frame_video(const char* path, int w, int h, const uint8_t* src, uint8_t* dst,
                            int out_w, int out_h);
int stitch_file_frame_image(const char* path, int w, int h, const uint8_t* src, uint8_t* dst,
                            int out_w, int out_h);

// Mesh operations of the one-lens models. Grids are (u, v) float pairs, row
// by row; source and destination are different buffers.

// Destination column j takes source column (j + offset) around the ring of
// columns - 1 distinct columns (the last column repeats the first).
void mesh_shift_columns(const float* src, float* dst, int columns, int rows, int offset);

// Turns a grid by half a turn: destination (i, j) = source (rows - 1 - i,
// columns - 1 - j).
void mesh_flip_rows(const float* src, int columns, int rows, float* dst);

// The layer model's two stacked strips from the one-lens mark data (181 x 49):
// rows_step + 1 rows of columns_step + 1 texture coordinates (x / texture
// width, 1 - y / texture height). Does nothing for a step that is negative or
// would read past the mark data, or a texture size that is not positive.
void mesh_normalise_layer(const float* src, float* dst, int columns_step, int rows_step,
                          int texture_width, int texture_height);

// The dome grid of one view direction inside the last lens circle.
void dome_view_grid(float* out, int texture_width, int texture_height, int columns, int rows,
                    float lens_fov, float theta, float phi, float view_fov);

// The corners of a 4:3 rectangle inscribed in the last lens circle.
void inscribed_rect_corners(float out[8]);
