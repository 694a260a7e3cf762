// Helpers of the enhancement tests that compare with the NumPy references
// beside them: running a reference script with Debian's python3 (which has
// NumPy), plane files, and test pictures with smooth shading, edges and fine
// texture.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace enhance_test {

// A reference script, named from the source root, run with its arguments.
class Reference {
public:
    explicit Reference(std::string relative) : relative_(std::move(relative)) {}
    testing_support::CommandResult operator()(const std::vector<std::string>& args) const {
        const char* source = std::getenv("PANOVIEW_SOURCE");
        std::vector<std::string> argv{"/usr/bin/python3", std::string(source ? source : ".") + "/" + relative_};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing_support::run(argv);
    }

private:
    std::string relative_;
};

// A float as text that reads back to the same single-precision value.
inline std::string exact(float v) {
    std::ostringstream s;
    s.precision(9);
    s << v;
    return s.str();
}

// Whitespace-separated integers of a text file.
inline std::vector<int64_t> read_numbers(const std::string& path) {
    const auto bytes = testing_support::read_file(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<int64_t> out;
    for (int64_t v; in >> v;) out.push_back(v);
    return out;
}

// Levels lo..hi: shading, a bright disc with a hard edge, diagonal stripes and
// noise, so that every part of a tone mapping is exercised.
inline std::vector<uint8_t> textured_plane(int w, int h, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    const float cx = 0.6f * w, cy = 0.4f * h, r = 0.25f * std::min(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
            float value = 0.35f + 0.3f * u * v + 0.1f * std::sin(12.0f * u) * std::cos(9.0f * v);
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) value += 0.3f;
            if (((x + 2 * y) / 7) % 5 == 0) value -= 0.12f;
            const float level = lo + value * (hi - lo) + noise(rng);
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(level, float(lo), float(hi)));
        }
    }
    return p;
}

inline std::vector<uint8_t> random_plane(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(d(rng));
    return v;
}

}  // namespace enhance_test
