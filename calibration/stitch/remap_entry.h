// A source position as a map entry: whole pixel and the 8-bit weights of the
// two neighbours in each direction. Internal to the map builders.
#pragma once

#include <algorithm>

#include "calibration/stitch_map.h"

// How the fraction of a position becomes the far neighbour's weight: the seam
// test and the quarter-turned stitch maps truncate, the upright stitch maps
// round to the nearest step.
enum class WeightRounding { truncate, nearest };

// The entry of (column, row); the weights are limited to 0..255.
inline RemapEntry remap_entry(double column, double row, WeightRounding rounding) {
    const double add = rounding == WeightRounding::nearest ? 0.5 : 0.0;
    const int x = static_cast<int>(column);
    const int y = static_cast<int>(row);
    const int fx = std::clamp(static_cast<int>((column - x) * 255.0 + add), 0, 255);
    const int fy = std::clamp(static_cast<int>((row - y) * 255.0 + add), 0, 255);
    RemapEntry e;
    e.x = static_cast<int16_t>(x);
    e.wx1 = static_cast<uint8_t>(fx);
    e.wx0 = static_cast<uint8_t>(255 - fx);
    e.y = static_cast<int16_t>(y);
    e.wy1 = static_cast<uint8_t>(fy);
    e.wy0 = static_cast<uint8_t>(255 - fy);
    return e;
}
