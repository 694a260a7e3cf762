// Reproducible pseudo-random bytes for the media tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace media_test {

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

}  // namespace media_test
