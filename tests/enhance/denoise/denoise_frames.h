// Contexts and frames for the denoiser's tests: windows of one textured canvas, so that
// two frames taken at different corners differ by a known whole-pixel shift,
// with optional Gaussian noise.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "enhance/denoise.h"

namespace denoise_test {

struct ContextFree {
    void operator()(denoise_context* c) const { denoise_free(c); }
};
using Context = std::unique_ptr<denoise_context, ContextFree>;

inline Context make_context(int w, int h) {
    const denoise_params p{0, w, h, {0, 0, 0}};
    return Context(denoise_create(&p));
}

using Frame = std::vector<uint8_t>;

inline size_t frame_bytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

// A smooth random texture with sharp-edged rectangles in luma, smooth random
// chroma at half size.
class Canvas {
public:
    Canvas(int width, int height, unsigned seed, int cell = 8) : w_(width), h_(height) {
        std::mt19937 rng(seed);
        luma_ = value_noise(w_, h_, cell, 40, 216, rng);
        // Rectangles give the texture sharp edges.
        std::uniform_int_distribution<int> px(0, w_ - 1), py(0, h_ - 1), side(6, 40), level(-50, 50);
        for (int k = 0; k < w_ * h_ / 800; ++k) {
            const int x0 = px(rng), y0 = py(rng), rw = side(rng), rh = side(rng), d = level(rng);
            for (int y = y0; y < std::min(y0 + rh, h_); ++y) {
                for (int x = x0; x < std::min(x0 + rw, w_); ++x) {
                    uint8_t& v = luma_[static_cast<size_t>(y) * w_ + x];
                    v = static_cast<uint8_t>(std::clamp(v + d, 0, 255));
                }
            }
        }
        for (auto& plane : chroma_) plane = value_noise(w_ / 2, h_ / 2, 6, 90, 166, rng);
    }

    // The w x h window whose top-left luma sample is (x, y), both even.
    Frame window(int x, int y, int w, int h) const {
        Frame f(frame_bytes(w, h));
        for (int r = 0; r < h; ++r) {
            std::copy_n(&luma_[static_cast<size_t>(y + r) * w_ + x], w, &f[static_cast<size_t>(r) * w]);
        }
        uint8_t* out = f.data() + static_cast<size_t>(w) * h;
        for (int c = 0; c < 2; ++c) {
            for (int r = 0; r < h / 2; ++r) {
                std::copy_n(&chroma_[c][static_cast<size_t>(y / 2 + r) * (w_ / 2) + x / 2], w / 2, out);
                out += w / 2;
            }
        }
        return f;
    }

private:
    // Random levels in [low, high] on a grid of `cell` samples, interpolated
    // bilinearly: smooth, without any direction of its own.
    static std::vector<uint8_t> value_noise(int w, int h, int cell, int low, int high, std::mt19937& rng) {
        std::uniform_int_distribution<int> level(low, high);
        const int gw = w / cell + 2, gh = h / cell + 2;
        std::vector<int> grid(static_cast<size_t>(gw) * gh);
        for (auto& g : grid) g = level(rng);
        std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            const int gy = y / cell, fy = y % cell;
            for (int x = 0; x < w; ++x) {
                const int gx = x / cell, fx = x % cell;
                auto g = [&](int i, int j) { return grid[static_cast<size_t>(gy + j) * gw + gx + i]; };
                const int top = g(0, 0) * (cell - fx) + g(1, 0) * fx;
                const int bottom = g(0, 1) * (cell - fx) + g(1, 1) * fx;
                plane[static_cast<size_t>(y) * w + x] =
                    static_cast<uint8_t>((top * (cell - fy) + bottom * fy) / (cell * cell));
            }
        }
        return plane;
    }

    int w_, h_;
    std::vector<uint8_t> luma_;
    std::vector<uint8_t> chroma_[2];
};

inline Frame with_noise(Frame f, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (auto& b : f) b = static_cast<uint8_t>(std::clamp(std::lround(b + noise(rng)), 0L, 255L));
    return f;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

}  // namespace denoise_test
