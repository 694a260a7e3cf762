// One-call picture conversion between the frame kinds the screen recorder
// uses. Buffers are caller-owned, contiguous and tightly packed.
#pragma once

// Frame kinds.
inline constexpr int FRAME_KIND_I420 = 0;   // Y, then U at w*h, V at w*h*5/4; destination only
inline constexpr int FRAME_KIND_RGB24 = 1;  // rows of 3*w bytes
inline constexpr int FRAME_KIND_RGBA = 2;   // rows of 4*w bytes
inline constexpr int FRAME_KIND_NV12 = 3;   // Y, then interleaved UV rows of w bytes; source only

// Converts and scales the whole source picture into the destination.
// Served pairs: RGB24->RGB24, RGB24->I420, RGBA->RGBA, RGBA->I420 (bilinear)
// and NV12->RGBA (bicubic). Returns 0, or -1 (destination untouched) for any
// other pair, a size that is not positive, an odd I420 destination or an odd
// NV12 source, or when no scaler can be made.
int convert_frame_format(const unsigned char* src, unsigned char* dst,
                         int src_width, int src_height, int src_kind,
                         int dst_width, int dst_height, int dst_kind);
