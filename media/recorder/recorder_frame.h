// One pushed picture waiting in the recorder's queue.
#pragma once

#include <cstdint>

struct RecorderFrame {
    uint8_t* pixels;      // owned copy
    uint32_t width;
    uint32_t height;
    int32_t kind;         // 0 I420, 1 RGB24, 2 RGBA
    uint32_t grab_time;   // ms of the recorder's clock, modulo 2^32
};

// Bytes of a picture of the kind (64-bit); 0 for a kind that has none.
inline uint64_t recorder_frame_bytes(uint32_t width, uint32_t height, int32_t kind)
{
    const uint64_t pixels = uint64_t(width) * height;
    switch (kind) {
    case 0: return pixels * 3 / 2;
    case 1: return pixels * 3;
    case 2: return pixels * 4;
    }
    return 0;
}
