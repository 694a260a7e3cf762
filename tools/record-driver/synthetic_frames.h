// Synthetic RGBA pictures for recorder runs: a pattern that moves with the
// frame index, and the index itself as a row of 16 black or white blocks
// (most significant bit first) across the top eighth of the picture.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int kIndexBits = 16;

// Fills `rgba` (width x height x 4 bytes, rows top-down) for frame `index`.
void draw_synthetic_frame(std::vector<uint8_t>& rgba, int width, int height, uint32_t index);
