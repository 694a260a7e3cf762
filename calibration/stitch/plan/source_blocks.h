// The parts of a frame a stitch plan reads. Lens pictures are discs, and of
// those a stitch reads only up to a little past the seam, so about a third
// of a frame is never sampled; laying out only the rest as row pairs saves
// that share of the frame's memory traffic.
//
// A row of the pairs is cut into at most 64 blocks of `span` words, and a
// group of kGroupRows rows keeps the blocks any of them reads as the bits of
// one 64-bit word. The chroma pairs use the same words: chroma row c lies in
// group c / (kGroupRows / 2), and its blocks are span / 2 pairs wide, so
// that a luma position (x, y) and its chroma position (x / 2, y / 2) fall in
// the same group and block.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <span>

namespace source_blocks {

inline constexpr int kGroupRows = 8;

// The block width for pair rows of `width` words: at most 64 blocks, a
// power of two (positions find their block by a shift) and at least 32
// words, so that chroma blocks stay whole vector stores.
inline int span(int width) {
    const int least = (width + 63) / 64;
    return least <= 32 ? 32 : static_cast<int>(std::bit_ceil(static_cast<unsigned>(least)));
}

// The groups of a frame `height` pixels high (height - 1 row pairs).
inline int groups(int height) {
    return (height - 1 + kGroupRows - 1) / kGroupRows;
}

// Marks what samples at columns x0 .. x1 of row pairs y0 .. y1 read: their
// words and the word after each (the right neighbours). The positions are
// inside the frame that `groups` and `span` were made for.
inline void mark(std::span<uint64_t> groups, int span, int x0, int y0, int x1, int y1) {
    const int shift = std::countr_zero(static_cast<unsigned>(span));
    const int first = x0 >> shift, last = (x1 + 1) >> shift;
    const uint64_t bits = ((uint64_t{2} << last) - 1) & ~((uint64_t{1} << first) - 1);
    for (int g = y0 / kGroupRows; g <= y1 / kGroupRows; ++g) groups[static_cast<size_t>(g)] |= bits;
}

// The least and greatest columns and rows of a set of samples.
struct Extent {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;

    void add(int left, int top, int right, int bottom) {
        x0 = std::min(x0, left);
        y0 = std::min(y0, top);
        x1 = std::max(x1, right);
        y1 = std::max(y1, bottom);
    }
    bool empty() const { return x1 < 0; }
};

// Marks what the samples of an extent (when it has any) read.
inline void mark(std::span<uint64_t> groups, int span, const Extent& e) {
    if (!e.empty()) mark(groups, span, e.x0, e.y0, e.x1, e.y1);
}

// Calls run(begin, end) for each run of words [begin, end) of a row of
// `width` words that the set `bits` of blocks `span` words wide covers.
template <typename Run>
void for_runs(uint64_t bits, int span, int width, const Run& run) {
    while (bits != 0) {
        const int first = __builtin_ctzll(bits);
        const uint64_t rest = ~(bits >> first);
        const int end = rest == 0 ? 64 : first + __builtin_ctzll(rest);
        bits = end >= 64 ? 0 : bits & (~uint64_t{0} << end);
        const int begin = first * span;
        if (begin >= width) return;
        run(begin, std::min(width, end * span));
    }
}

}  // namespace source_blocks
