// Noise estimation from local second differences. The activity of a pixel is
// the horizontal second difference summed over its row and the rows above and
// below, L(x, y) = sum over dy = -1..1 of p(x-1, y+dy) - 2 p(x, y+dy) +
// p(x+1, y+dy); a block's activity is the sum of |L| over its pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace enhance {

// Activity of the size x size block whose top-left pixel is (left, top). The
// block and a one-sample ring around it must lie inside the plane.
int64_t block_activity(const uint8_t* plane, ptrdiff_t stride, int left, int top, int size);

// Luma planes of at least 100 x 100 (rows packed at the width): the
// activities of nine 32 x 32 blocks on a 3 x 3 grid, row by row. The left
// columns are mx, w/2 - 16 and w - mx - 32 with mx = w/10 from a width of
// 320 on and 32 below; the top rows likewise with the height.
void luma_grid_activities(const uint8_t* plane, int width, int height, int64_t out[9]);

}  // namespace enhance
