// Small helpers of the video processor's tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "enhance/guided_bilateral.h"

namespace vp_test {

// A number written so that reading it back (as a double, or as a float for a
// float value) gives the same value.
inline std::string exact(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Names parameterised tests after their case's readable name: letters and
// digits, '_' elsewhere.
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    }
};

// A plane of uniformly random levels lo..hi.
inline std::vector<uint8_t> random_plane(int w, int h, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    for (auto& v : p) v = static_cast<uint8_t>(d(rng));
    return p;
}

// A smooth picture with an edge and noise: what the filters are for.
inline std::vector<uint8_t> noisy_scene(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float v = 110 + 70 * std::sin(x * 0.09f) * std::cos(y * 0.07f) + (x > w / 2 ? 30 : 0) + noise(rng);
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
    }
    return p;
}

// Filters freed at scope end.
struct Guided {
    explicit Guided(guided_filter* f) : f(f) {}
    ~Guided() { guided_filter_free(&f); }
    guided_filter* f;
};

struct Bilateral {
    explicit Bilateral(bilateral_filter* f) : f(f) {}
    ~Bilateral() { bilateral_filter_free(&f); }
    bilateral_filter* f;
};

}  // namespace vp_test
