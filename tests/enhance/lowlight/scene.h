// Test pictures: a natural-looking texture defined for every integer position,
// so shifted frames are exact crops of one endless picture; and enhancer
// contexts owned by the test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "enhance/delight.h"

namespace enhance_test {

struct ContextFree {
    void operator()(delight_context* c) const { delight_free(c); }
};
using ContextPtr = std::unique_ptr<delight_context, ContextFree>;

// A context as the encoder adapter makes it ({format, w, h, 8, 0, 0}).
inline ContextPtr make_context(int w, int h, int format = 0) {
    const delight_params p{format, w, h, {8, 0, 0}};
    return ContextPtr(delight_create(&p));
}

inline uint32_t lattice_hash(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Bilinear value noise of one octave with cells of `cell` pixels, 0..1.
inline float octave(int x, int y, int cell, uint32_t seed) {
    const int ix = x >= 0 ? x / cell : (x - cell + 1) / cell;
    const int iy = y >= 0 ? y / cell : (y - cell + 1) / cell;
    const float fx = static_cast<float>(x - ix * cell) / cell;
    const float fy = static_cast<float>(y - iy * cell) / cell;
    auto v = [&](int a, int b) { return static_cast<float>(lattice_hash(a, b, seed) & 0xffff) / 65535.0f; };
    const float top = v(ix, iy) * (1 - fx) + v(ix + 1, iy) * fx;
    const float bottom = v(ix, iy + 1) * (1 - fx) + v(ix + 1, iy + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

inline uint8_t texture_at(int x, int y, int base, int range) {
    const float v = 0.5f * octave(x, y, 64, 1) + 0.3f * octave(x, y, 16, 2) + 0.2f * octave(x, y, 5, 3);
    return static_cast<uint8_t>(std::clamp(base + static_cast<int>(v * range), 0, 255));
}

// Planar 4:2:0 frame whose luma at (x, y) is the texture at (x + ox, y + oy);
// chroma is a gentle texture too.
inline std::vector<uint8_t> textured_frame(int w, int h, int ox, int oy, int base = 20, int range = 200) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[static_cast<size_t>(y) * w + x] = texture_at(x + ox, y + oy, base, range);
    const size_t luma = static_cast<size_t>(w) * h;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            f[luma + static_cast<size_t>(y) * (w / 2) + x] = texture_at(2 * (x + ox / 2), 2 * (y + oy / 2) + 999, 100, 50);
            f[luma + luma / 4 + static_cast<size_t>(y) * (w / 2) + x] = texture_at(2 * (x + ox / 2) + 999, 2 * (y + oy / 2), 100, 50);
        }
    return f;
}

// Adds rounded Gaussian noise to every byte, clamped.
inline void add_noise(std::vector<uint8_t>& f, float sigma, uint32_t seed, size_t count = SIZE_MAX) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma);
    count = std::min(count, f.size());
    for (size_t i = 0; i < count; ++i) {
        f[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(f[i] + n(rng))), 0, 255));
    }
}

}  // namespace enhance_test
