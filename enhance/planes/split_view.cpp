/*
 * Draws a before/after comparison into a planar 8-bit picture: a full-size luma plane followed by
 * two half-width, half-height chroma planes. Left of the split column the destination takes the
 * source, and the split column gets the line colour. Columns to its right keep what the
 * destination already held. Each plane goes through the same row copier with its own split and
 * colour.
 */
#include <algorithm>
#include <cstring>

#include "enhance/plane_utils.h"

namespace enhance {
namespace {

// The comparison line's colour: (Y, U, V) = (150, 21, 44), a green.
constexpr uint8_t kLineY = 150;
constexpr uint8_t kLineU = 21;
constexpr uint8_t kLineV = 44;

// Rows are taken as row_length bytes apart, so the planes must be tightly packed; column `columns`
// receives the line byte, so it must be below row_length.
void copy_left_columns(const uint8_t* source, uint8_t* destination, int row_length, int rows,
                       int columns, uint8_t line) {
    for (int y = 0; y < rows; ++y) {
        const size_t at = static_cast<size_t>(y) * row_length;
        std::memcpy(destination + at, source + at, static_cast<size_t>(columns));
        destination[at + columns] = line;
    }
}

}  // namespace

void split_view_overlay_at(const uint8_t* source, uint8_t* destination, int width, int height,
                           int split) {
    if (width <= 0 || height <= 0) return;
    // A split beyond the picture would write past its rows.
    split = std::clamp(split, 0, width - 1);
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const int cw = width / 2, ch = height / 2;
    const size_t chroma = static_cast<size_t>(cw) * static_cast<size_t>(ch);
    copy_left_columns(source, destination, width, height, split, kLineY);
    // A picture one sample wide or high has no chroma samples.
    if (cw == 0 || ch == 0) return;
    // The chroma split is half the luma split but stays inside the chroma row; width 9 and split 8
    // give cw 4 and a chroma split of min(4, 3) = 3.
    const int chroma_split = std::min(split / 2, cw - 1);
    copy_left_columns(source + luma, destination + luma, cw, ch, chroma_split, kLineU);
    copy_left_columns(source + luma + chroma, destination + luma + chroma, cw, ch, chroma_split,
                      kLineV);
}

void split_view_overlay(const uint8_t* source, uint8_t* destination, int width, int height) {
    split_view_overlay_at(source, destination, width, height, width / 2);
}

}  // namespace enhance
