// Smoothing across the top and left edges of a merged block, in the luma plane
// and both chroma planes of a 4:2:0 frame. The choice between a strong
// six-sample and a weak four-sample filter is taken on luma alone.
#pragma once

#include <cstdint>

namespace enhance {

// The block of size n whose top-left luma sample is (x0, y0); the chroma planes
// are (stride >> 1) wide and (height >> 1) high, the block there at
// (x0 >> 1, y0 >> 1) with size n >> 1. The top edge is filtered strongly when
// the second differences of the three luma rows above it sum to at most
// 3n + n/2 (56 for n = 16), weakly otherwise; then the left edge, measured on
// the luma left by the first step. An edge whose filter would reach outside a
// plane is not filtered in that plane, and the columns and rows filtered are
// cut to the planes, so blocks at the frame's edges are safe.
void block_edge_filter(uint8_t* y_plane, uint8_t* u_plane, uint8_t* v_plane, int y0, int x0,
                       int n, int stride, int height);

// Both edges with the weak filter, nothing measured.
void block_edge_filter_weak(uint8_t* y_plane, uint8_t* u_plane, uint8_t* v_plane, int y0,
                            int x0, int n, int stride, int height);

}  // namespace enhance
