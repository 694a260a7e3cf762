// Nadir logo: a band over the bottom rows of a stitched equirectangular
// picture (the ground below the camera) that shows a square logo unwrapped
// around its centre, so that it lies flat in a 360-degree view.
//
// Band row k samples the circle of radius R_0 (1 - k / J) around the logo's
// centre and band column c the angle a_0 + c x 2 pi / output width: row 0 is
// the outer ring, the last row lies next to the centre (the frame's bottom
// edge). Bands are built once per stitcher and laid over every frame.
#pragma once

#include <cstdint>

inline constexpr int kNadirLogoSide = 256;

// Band height J: with a logo picture (int)(output width x fraction + 0.5)
// rounded down to even, without one output width / 20 (rounded down to even
// for planar output); never more than the picture's height (output width / 2,
// kept even). 0 when nothing fits.
int nadir_band_rows(int output_width, float fraction, bool from_picture, bool planar);

// Converts a w x h RGBA logo (R, G, B, A bytes, rows top to bottom) to I420
// planes (Y w x h, U and V (w / 2) x (h / 2), from 2 x 2 block means) and an
// alpha plane, turned upside down (picture row r becomes plane row h - 1 - r).
void rgba_to_i420_alpha(const uint8_t* rgba, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* alpha,
                        int width, int height);

// Band builders. `logo` is the caller's square RGBA picture of side x side x 4
// bytes; `angle` turns it (radians). Planar bands are I420 of output width x J
// (J even) plus, from a picture, an alpha plane of output width x J bytes;
// packed bands are RGBA of output width x J pixels.
void nadir_logo_from_image_planar(uint8_t* band, uint8_t* alpha_band, int output_width, int rows,
                                  const uint8_t* logo, int side, float angle);
void nadir_logo_from_image_packed(uint8_t* band, int output_width, int rows, const uint8_t* logo,
                                  int side, float angle);
void nadir_logo_generate_planar(uint8_t* band, int output_width, int rows);
void nadir_logo_generate_packed(uint8_t* band, int output_width, int rows);

// Overlays on a stitched frame of output width x output height (I420, or
// packed rows of output width x bytes per pixel). Rotation 0 covers the bottom
// J rows; at rotation 180 generated bands cover the top J rows turned by half
// a turn and picture bands are blended over the bottom rows; rotations 90
// and 270 get no logo.
void nadir_logo_overlay_image_planar(uint8_t* frame, const uint8_t* band, const uint8_t* alpha_band,
                                     int output_width, int output_height, int rows, int rotation);
void nadir_logo_overlay_image_packed(uint8_t* frame, const uint8_t* band, int output_width,
                                     int output_height, int bytes_per_pixel, int rows,
                                     int rotation);
void nadir_logo_overlay_generated_planar(uint8_t* frame, const uint8_t* band, int output_width,
                                         int output_height, int rows, int rotation);
void nadir_logo_overlay_generated_packed(uint8_t* frame, const uint8_t* band, int output_width,
                                         int output_height, int rows, int rotation);

// The built-in picture (RGBA 256 x 256 x 4 bytes; I420 256 x 256 + 2 x 128 x 128).
const uint8_t* nadir_logo_builtin_rgba();
const uint8_t* nadir_logo_builtin_i420();
