/*
 * Converts planar YUV frames between 4:2:0 and 4:4:4, each frame in one contiguous buffer, and
 * copies a 4:2:0 frame's chroma. Luma is copied unchanged and the two chroma planes are handled in
 * turn. Offsets follow from the luma size w*h: in 4:2:0 the chroma planes start at w*h and w*h +
 * w*h/4, in 4:4:4 at w*h and 2*w*h.
 */
#include <cstring>

#include "enhance/plane_utils.h"

namespace enhance {
namespace {

size_t luma_bytes(int width, int height) {
    // Multiplying in size_t keeps large frames from overflowing int.
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

void planar_420_to_444(uint8_t* destination, int width, int height, const uint8_t* source) {
    const size_t luma = luma_bytes(width, height);
    std::memcpy(destination, source, luma);
    const int cw = width / 2, ch = height / 2;
    for (int plane = 0; plane < 2; ++plane) {
        // For 640 x 480, luma is 307200, so the 4:2:0 V plane starts at 384000 and the 4:4:4 V
        // plane at 614400. luma/4 equals cw*ch only for even sizes.
        const uint8_t* in = source + luma + plane * (luma / 4);
        uint8_t* out = destination + luma + plane * luma;
        for (int y = 0; y < ch; ++y) {
            // Each chroma row fills full-size rows 2y and 2y+1.
            uint8_t* top = out + static_cast<size_t>(2 * y) * width;
            uint8_t* bottom = top + width;
            for (int x = 0; x < cw; ++x) {
                const uint8_t v = in[static_cast<size_t>(y) * cw + x];
                top[2 * x] = top[2 * x + 1] = bottom[2 * x] = bottom[2 * x + 1] = v;
            }
        }
    }
}

void planar_444_to_420(uint8_t* destination, int width, int height, const uint8_t* source) {
    const size_t luma = luma_bytes(width, height);
    std::memcpy(destination, source, luma);
    const int cw = width / 2, ch = height / 2;
    for (int plane = 0; plane < 2; ++plane) {
        const uint8_t* in = source + luma + plane * luma;
        uint8_t* out = destination + luma + plane * (luma / 4);
        for (int y = 0; y < ch; ++y) {
            const uint8_t* row = in + static_cast<size_t>(2 * y) * width;
            // Odd rows and odd columns of each 4:4:4 chroma plane are dropped.
            for (int x = 0; x < cw; ++x) out[static_cast<size_t>(y) * cw + x] = row[2 * x];
        }
    }
}

void chroma_copy_planes(const uint8_t* source, uint8_t* destination, int /*unused*/, int width,
                        int height) {
    // Both chroma planes follow the luma plane back to back.
    const size_t luma = luma_bytes(width, height);
    const size_t chroma = static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
    std::memcpy(destination + luma, source + luma, 2 * chroma);
}

}  // namespace enhance
