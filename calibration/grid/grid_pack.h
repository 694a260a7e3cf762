// Packed grids: a float (u, v) grid turned into fixed-point cells that carry
// each point and its steps to the next column and row.
//
// Cell layout, 14 bytes, cells row by row and rows back to back:
//   bytes 0-2    u in 1/16 pixel, unsigned 24-bit, little-endian
//   bytes 3-5    v in 1/16 pixel, unsigned 24-bit, little-endian
//   bytes 6-7    du to the next column
//   bytes 8-9    dv to the next column
//   bytes 10-11  du to the next row
//   bytes 12-13  dv to the next row
// A step d (the difference of the 1/16-pixel values divided by 16, in
// pixels, limited to [-128, 127]) is a signed integer byte i and a fraction
// byte f in units of 1/127, d = i + f / 127 with 0 <= f < 127. The last
// column's and the last row's steps are 0. Coordinates below 0 (or NaN) pack
// as 0, beyond 2^24 - 1 sixteenths as 2^24 - 1.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kGridPackCellBytes = 14;

// Bytes a packed grid of columns x rows cells takes; 0 for a size below 1.
size_t grid_pack_size(int columns, int rows);

// Packs a grid of rows x columns (u, v) pairs. Returns the bytes written, or
// -1 for a missing buffer, a size below 1 or an output smaller than
// grid_pack_size.
int64_t grid_pack(const float* grid, int columns, int rows, uint8_t* out, size_t out_size);
