/*
 * Cleans and grades a grid of cells holding 1 for moving and 0 for static. It drops small
 * 8-connected groups of 1-cells, grows the moving area by 3x3 dilation, and gives static cells
 * ring values 2..5 by their dilation distance. It also clears cells whose neighbourhood sum is
 * low. MaskScratch is sized once per grid; the fast ring form splits each dilation into a row pass
 * and a column pass over byte planes.
 */
#include "enhance/lowlight/block_mask.h"

#include <algorithm>
#include <cstring>

namespace enhance {

// Each buffer gets one entry per cell. The flood fill's stack and region lists never need more,
// since a cell is pushed at most once.
void MaskScratch::prepare(int width, int height) {
    const size_t cells = static_cast<size_t>(width) * height;
    claimed.resize(cells);
    stack.resize(cells);
    region.resize(cells);
    grown.resize(cells);
    seeds_wide.resize(cells);
    next.resize(cells);
}

namespace {

// out[x] = OR of the seeds at x - 1, x, x + 1, where columns 0 and width - 1
// are not seeds (width at least 3).
__attribute__((target_clones("avx2", "default"))) void spread_row(const uint8_t* g, uint8_t* out,
                                                                  int width) {
    out[0] = g[1];
    out[1] = g[1] | g[2];
    for (int x = 2; x < width - 2; ++x) out[x] = g[x - 1] | g[x] | g[x + 1];
    out[width - 2] = g[width - 3] | g[width - 2];
    out[width - 1] = g[width - 2];
    // At width 3, both stores to out[1] above include an edge column, so out[1] is reset to the
    // only interior seed.
    if (width == 3) out[1] = g[1];
}

// reached always contains g, so it differs from g exactly at newly reached cells; only those take
// the level, and other cells keep their mask value.
__attribute__((target_clones("avx2", "default"))) void mark_row(
    const uint8_t* g, const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* n,
    int32_t* m, int width, int32_t level) {
    for (int x = 0; x < width; ++x) {
        const uint8_t reached = g[x] | up[x] | mid[x] | down[x];
        n[x] = reached;
        m[x] = reached != g[x] ? level : m[x];
    }
}

}  // namespace

// Cells holding any value but 1, ring values included, are neither seeds nor members. A min_size
// of 1 or less keeps every group.
int mask_remove_small_regions(int32_t* mask, int width, int height, int min_size,
                              MaskScratch& scratch) {
    const size_t cells = static_cast<size_t>(width) * height;
    if (scratch.claimed.size() < cells) scratch.prepare(width, height);
    uint8_t* claimed = scratch.claimed.data();
    int32_t* stack = scratch.stack.data();
    int32_t* region = scratch.region.data();
    // claimed is set on push rather than on pop, so no cell enters the stack twice.
    std::memset(claimed, 0, cells);
    int kept = 0;
    for (size_t start = 0; start < cells; ++start) {
        if (mask[start] != 1 || claimed[start]) continue;
        // Flood fill of the 8-connected 1-cells; each cell is listed once.
        size_t depth = 0, listed = 0;
        claimed[start] = 1;
        stack[depth++] = static_cast<int32_t>(start);
        while (depth > 0) {
            const int32_t cell = stack[--depth];
            region[listed++] = cell;
            const int cy = cell / width;
            const int cx = cell % width;
            for (int ny = std::max(cy - 1, 0); ny <= std::min(cy + 1, height - 1); ++ny) {
                for (int nx = std::max(cx - 1, 0); nx <= std::min(cx + 1, width - 1); ++nx) {
                    const int32_t n = ny * width + nx;
                    if (mask[n] == 1 && !claimed[n]) {
                        claimed[n] = 1;
                        stack[depth++] = n;
                    }
                }
            }
        }
        if (listed >= static_cast<size_t>(min_size)) {
            ++kept;
        } else {
            for (size_t i = 0; i < listed; ++i) mask[region[i]] = 0;
        }
    }
    return kept;
}

void mask_dilate_3x3(int32_t* mask, int width, int height) {
    // Seeds are read from a copy, so cells set during the pass do not spread further within it.
    // Edge cells can be set but never seed.
    const std::vector<int32_t> copy(mask, mask + static_cast<size_t>(width) * height);
    for (int y = 1; y < height - 1; ++y) {
        for (int x = 1; x < width - 1; ++x) {
            if (copy[static_cast<size_t>(y) * width + x] != 1) continue;
            for (int ny = y - 1; ny <= y + 1; ++ny) {
                for (int nx = x - 1; nx <= x + 1; ++nx) mask[static_cast<size_t>(ny) * width + nx] = 1;
            }
        }
    }
}

// b holds only 0 and 1, so each pass grows the moving area by one ring. Cells that differ between
// a and b take that pass's level: a static cell two steps from motion gets 3.
void mask_distance_rings_scalar(int32_t* mask, int width, int height) {
    const size_t cells = static_cast<size_t>(width) * height;
    std::vector<int32_t> a(mask, mask + cells);
    std::vector<int32_t> b(a);
    for (int level = 2; level <= 5; ++level) {
        mask_dilate_3x3(b.data(), width, height);
        for (size_t i = 0; i < cells; ++i) {
            if (a[i] != b[i]) mask[i] = level;
        }
        a = b;
    }
}

void mask_distance_rings(int32_t* mask, int width, int height, MaskScratch& scratch) {
    const size_t cells = static_cast<size_t>(width) * height;
    if (scratch.grown.size() < cells) scratch.prepare(width, height);
    uint8_t* grown = scratch.grown.data();     // B: cells reached so far
    uint8_t* wide = scratch.seeds_wide.data(); // interior seeds spread along rows
    uint8_t* next = scratch.next.data();
    bool any = false;
    for (size_t i = 0; i < cells; ++i) {
        grown[i] = mask[i] == 1;
        any |= grown[i] != 0;
    }
    if (!any || width < 3 || height < 3) return;  // nothing can act as a seed
    // The 3x3 dilation is split into an OR along the rows, then an OR down the columns. Zeroing
    // the first and last spread rows keeps edge rows from seeding; spread_row excludes edge
    // columns.
    for (int level = 2; level <= 5; ++level) {
        // Seeds are the interior cells of B; each spreads along its row.
        std::memset(wide, 0, static_cast<size_t>(width));
        std::memset(wide + (cells - width), 0, static_cast<size_t>(width));
        for (int y = 1; y < height - 1; ++y) {
            spread_row(grown + static_cast<size_t>(y) * width, wide + static_cast<size_t>(y) * width,
                       width);
        }
        // Then down the columns; newly reached cells get the ring's level.
        for (int y = 0; y < height; ++y) {
            const size_t row = static_cast<size_t>(y) * width;
            // On the first and last rows the missing neighbour is replaced by the row itself,
            // which adds nothing to the OR.
            const uint8_t* up = y > 0 ? wide + row - width : wide + row;
            const uint8_t* down = y < height - 1 ? wide + row + width : wide + row;
            mark_row(grown + row, up, wide + row, down, next + row, mask + row, width, level);
        }
        // Swapping the vectors exchanges their buffers, so the pointers must be read again; this
        // ring's reach seeds the next.
        std::swap(scratch.grown, scratch.next);
        grown = scratch.grown.data();
        next = scratch.next.data();
    }
}

// Window 3 gives a 3x3 neighbourhood; an even window such as 4 gives d = 2 and 5x5. Values are
// summed rather than counted, so ring values 2..5 weigh more than 1. Zeroed cells lower the sums
// of windows visited later.
void mask_clear_sparse(int32_t* grid, int width, int height, int window, int threshold) {
    const int d = window >> 1;
    for (int y = d; y < height - d; ++y) {
        for (int x = d; x < width - d; ++x) {
            int64_t sum = 0;
            for (int ny = y - d; ny <= y + d; ++ny) {
                for (int nx = x - d; nx <= x + d; ++nx) sum += grid[static_cast<size_t>(ny) * width + nx];
            }
            if (sum < threshold) grid[static_cast<size_t>(y) * width + x] = 0;
        }
    }
}

}  // namespace enhance
