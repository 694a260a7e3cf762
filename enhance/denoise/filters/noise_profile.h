// Per-intensity noise profile of a plane o against a smoothed plane s.
#pragma once

#include <cstdint>

namespace enhance {

constexpr int kNoiseProfileLevels = 81;  // local levels 0..80

// For every sample except the last row and column, the local level is the low
// byte of root[e] (at most 80), e = (D[s, o(x, y)] + D[s, o(x+1, y)] +
// D[s, o(x, y+1)] + D[s, o(x+1, y+1)] + 2) >> 2 capped at 6400, with
// D[s, o] = differences[s * 256 + o]; the last column repeats the level to its
// left and the last row the row above. residual = o - s everywhere. profile[i]
// is the root mean square of the levels of the samples whose s is i (0 for an
// intensity without samples), profile[0] = profile[1]. Planes and outputs are
// at the stride. Planes under 2 x 2 give an all-zero profile and nothing else.
void noise_profile_by_level(const uint8_t* o, const uint8_t* s, int16_t* residual,
                            uint8_t* level, int width, int stride, int rows,
                            const uint64_t* differences, const uint64_t* root, float profile[256]);

}  // namespace enhance
