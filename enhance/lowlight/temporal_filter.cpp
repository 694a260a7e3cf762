/*
 * Filters planar 4:2:0 frames in place against a stored previous frame. run_filter searches one
 * global shift and marks moving 4x4 luma blocks of the shifted overlap in the context's block
 * mask. If at most a fifth of the cells move, it drops small moving regions, turns the mask into
 * distance rings and blends the remaining blocks with the shifted previous frame. The fast and
 * scalar paths share this order; the fast one works row by row through the context's column-delta
 * and blend-weight scratch. Every call that passes the first-frame check ends by copying the frame
 * into the previous frame, so the next call compares with this output.
 */
#include "enhance/lowlight/temporal_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "enhance/lowlight/delight_context.h"

namespace enhance {
namespace {

constexpr int kMinRegion = 20;

// Blocks of the overlap, where a block and its shifted counterpart both lie
// inside the frame; only whole blocks are used.
struct Overlap {
    int dx, dy;
    int x0, x_end, y0, y_end;
    int blocks_x, blocks_y;
};

// Limits the overlap to whole blocks. For example, with width 100, dx = 3 and bs = 4: x0 = 0,
// x_limit = 97, x_end = 96 and blocks_x = 24. With dx = -3: x0 = 3, x_end = 99, and again 24
// blocks.
Overlap overlap_for(int width, int height, int dx, int dy, int bs) {
    Overlap o{};
    o.dx = dx;
    o.dy = dy;
    o.x0 = std::max(-dx, 0);
    const int x_limit = width - std::max(dx, 0);
    o.x_end = x_limit - (x_limit - o.x0) % bs;
    o.y0 = std::max(-dy, 0);
    const int y_limit = height - std::max(dy, 0);
    o.y_end = y_limit - (y_limit - o.y0) % bs;
    o.blocks_x = (o.x_end - o.x0) / bs;
    o.blocks_y = (o.y_end - o.y0) / bs;
    return o;
}

// Per column of a block row: the sum of four current rows less the sum of the
// four matching previous rows.
__attribute__((target_clones("avx2", "default"))) void column_deltas(
    const uint8_t* c0, const uint8_t* p0, size_t w, int span, int16_t* d) {
    // Each delta lies within -1020..1020, so int16_t holds it.
    for (int x = 0; x < span; ++x) {
        d[x] = static_cast<int16_t>(c0[x] + c0[x + w] + c0[x + 2 * w] + c0[x + 3 * w] - p0[x] -
                                    p0[x + w] - p0[x + 2 * w] - p0[x + 3 * w]);
    }
}

// new = (a current + (8 - a) previous) >> 3 with a from every `kStep`-th weight.
template <int kStep>
inline void blend_row(uint8_t* cur, const uint8_t* p, const uint8_t* weight, int count) {
    for (int x = 0; x < count; ++x) {
        // a = 8 leaves the current pixel, a = 4 gives (c + p) >> 1, and a = 3 gives (3c + 5p) >>
        // 3.
        const int a = weight[kStep * x];
        cur[x] = static_cast<uint8_t>((a * cur[x] + (8 - a) * p[x]) >> 3);
    }
}

// One weight per luma pixel; one per chroma sample from every second weight.
__attribute__((target_clones("avx2", "default"))) void blend_luma_row(
    uint8_t* cur, const uint8_t* p, const uint8_t* weight, int count) {
    blend_row<1>(cur, p, weight, count);
}

__attribute__((target_clones("avx2", "default"))) void blend_chroma_row(
    uint8_t* cur, const uint8_t* p, const uint8_t* weight, int count) {
    // Chroma sample x takes the weight of luma column 2x. Both chroma samples under a 4-wide block
    // therefore share that block's weight.
    blend_row<2>(cur, p, weight, count);
}

// Marks moving blocks (|S - P| >= 192) and returns their count.
int classify_blocks_scalar(delight_context& ctx, const uint8_t* frame, const Overlap& o) {
    const int w = static_cast<int>(ctx.width);
    const uint8_t* prev = ctx.previous.data();
    int moving = 0;
    for (int k = 0; k < o.blocks_y; ++k) {
        const int y = o.y0 + 4 * k;
        for (int j = 0; j < o.blocks_x; ++j) {
            const int x = o.x0 + 4 * j;
            int s = 0, p = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    s += frame[static_cast<size_t>(y + r) * w + x + c];
                    p += prev[static_cast<size_t>(y + o.dy + r) * w + x + o.dx + c];
                }
            }
            // A limit of 192 over 16 pixels is a mean difference of 12 per pixel. Cell 1 means
            // moving, cell 0 static.
            const int cell = std::abs(s - p) >= 192 ? 1 : 0;
            ctx.block_mask[static_cast<size_t>(k) * ctx.mask_width + j] = cell;
            moving += cell;
        }
    }
    return moving;
}

// The same from per-column differences of four rows, summed four at a time.
int classify_blocks_fast(delight_context& ctx, const uint8_t* frame, const Overlap& o) {
    const size_t w = static_cast<size_t>(ctx.width);
    const uint8_t* prev = ctx.previous.data();
    int16_t* d = ctx.column_deltas.data();
    const int span = o.x_end - o.x0;
    int moving = 0;
    for (int k = 0; k < o.blocks_y; ++k) {
        const size_t y = static_cast<size_t>(o.y0 + 4 * k);
        const uint8_t* c0 = frame + y * w + o.x0;
        const uint8_t* p0 = prev + (y + o.dy) * w + o.x0 + o.dx;
        column_deltas(c0, p0, w, span, d);
        int32_t* cells = ctx.block_mask.data() + static_cast<size_t>(k) * ctx.mask_width;
        for (int j = 0; j < o.blocks_x; ++j) {
            // The four column deltas of block j add up to its S - P. For example, 50 + 60 + 40 +
            // 42 = 192 marks the block moving.
            const int diff = d[4 * j] + d[4 * j + 1] + d[4 * j + 2] + d[4 * j + 3];
            const int cell = (diff >= 192 || diff <= -192) ? 1 : 0;
            cells[j] = cell;
            moving += cell;
        }
    }
    return moving;
}

// Weight of the current frame in eighths by cell value (8: not blended).
constexpr uint8_t kSmallWeight[6] = {3, 8, 7, 6, 5, 4};

// Cell 0 gets 3, cell 1 gets 8 (left as is), and cells 2 to 5 get 7 down to 4. Any other value
// gets 8.
inline int small_weight(int32_t cell) { return cell >= 0 && cell <= 5 ? kSmallWeight[cell] : 8; }

void blend_scalar(delight_context& ctx, uint8_t* frame, const Overlap& o, FrameSizeVariant v) {
    const auto [w, cw, luma, quarter] = ctx.layout();
    const uint8_t* prev = ctx.previous.data();
    for (int k = 0; k < o.blocks_y; ++k) {
        const int y = o.y0 + 4 * k;
        for (int j = 0; j < o.blocks_x; ++j) {
            const int x = o.x0 + 4 * j;
            const int32_t cell = ctx.block_mask[static_cast<size_t>(k) * ctx.mask_width + j];
            // Large frames blend only cells equal to 0, at 1:1. Their whole 2x2 chroma area is
            // blended.
            if (v == FrameSizeVariant::kLarge) {
                if (cell != 0) continue;
                for (int r = 0; r < 4; ++r) {
                    for (int c = 0; c < 4; ++c) {
                        uint8_t& cur = frame[(y + r) * w + x + c];
                        cur = static_cast<uint8_t>((cur + prev[(y + o.dy + r) * w + x + o.dx + c]) >> 1);
                    }
                }
                for (size_t plane = 0; plane < 2; ++plane) {
                    const size_t base = luma + plane * quarter;
                    for (int r = 0; r < 2; ++r) {
                        for (int c = 0; c < 2; ++c) {
                            uint8_t& cur = frame[base + ((y >> 1) + r) * cw + (x >> 1) + c];
                            const uint8_t p =
                                prev[base + (((y + o.dy) >> 1) + r) * cw + ((x + o.dx) >> 1) + c];
                            cur = static_cast<uint8_t>((cur + p) >> 1);
                        }
                    }
                }
            } else {
                // Small frames take the weight from the cell value. Only the top-left chroma
                // sample of each block is blended.
                const int a = small_weight(cell);
                if (a == 8) continue;
                const int b = 8 - a;
                for (int r = 0; r < 4; ++r) {
                    for (int c = 0; c < 4; ++c) {
                        uint8_t& cur = frame[(y + r) * w + x + c];
                        cur = static_cast<uint8_t>(
                            (a * cur + b * prev[(y + o.dy + r) * w + x + o.dx + c]) >> 3);
                    }
                }
                for (size_t plane = 0; plane < 2; ++plane) {
                    const size_t base = luma + plane * quarter;
                    uint8_t& cur = frame[base + (y / 2) * cw + x / 2];
                    const uint8_t p = prev[base + ((y + o.dy) >> 1) * cw + ((x + o.dx) >> 1)];
                    cur = static_cast<uint8_t>((a * cur + b * p) >> 3);
                }
            }
        }
    }
}

// Row-wise blend: each block row's cell weights are spread to one weight per
// pixel, then every row of the overlap is one straight loop.
void blend_fast(delight_context& ctx, uint8_t* frame, const Overlap& o, FrameSizeVariant v) {
    const auto [w, cw, luma, quarter] = ctx.layout();
    const uint8_t* prev = ctx.previous.data();
    uint8_t* weight = ctx.blend_weights.data();
    const int span = o.x_end - o.x0;
    const bool large = v == FrameSizeVariant::kLarge;
    for (int k = 0; k < o.blocks_y; ++k) {
        const int32_t* cells = ctx.block_mask.data() + static_cast<size_t>(k) * ctx.mask_width;
        bool any = false;
        for (int j = 0; j < o.blocks_x; ++j) {
            // Spreads each block's weight over its four columns. A block row where every weight is
            // 8 is skipped, leaving those rows unchanged.
            const uint8_t a = large ? (cells[j] == 0 ? 4 : 8) : static_cast<uint8_t>(small_weight(cells[j]));
            any |= a != 8;
            std::memset(weight + 4 * j, a, 4);
        }
        if (!any) continue;
        const size_t y = static_cast<size_t>(o.y0 + 4 * k);
        for (size_t r = 0; r < 4; ++r) {
            uint8_t* cur = frame + (y + r) * w + o.x0;
            const uint8_t* p = prev + (y + r + o.dy) * w + o.x0 + o.dx;
            blend_luma_row(cur, p, weight, span);
        }
        for (size_t plane = 0; plane < 2; ++plane) {
            const size_t base = luma + plane * quarter;
            if (large) {
                // The 2x2 chroma area of each block; weights 4 or 8 give
                // (c + p) >> 1 or c.
                for (size_t r = 0; r < 2; ++r) {
                    uint8_t* cur = frame + base + ((y >> 1) + r) * cw + (o.x0 >> 1);
                    const uint8_t* p =
                        prev + base + (((y + o.dy) >> 1) + r) * cw + ((o.x0 + o.dx) >> 1);
                    // span is a multiple of 4, so span / 2 chroma samples cover exactly the
                    // blocks' 2x2 areas.
                    blend_chroma_row(cur, p, weight, span / 2);
                }
            } else {
                // One sample per block: the top-left of its chroma area.
                uint8_t* cur = frame + base + (y >> 1) * cw;
                const uint8_t* p = prev + base + ((y + o.dy) >> 1) * cw;
                // Reads the block's weight from its first column. This matches the per-block
                // weight of blend_scalar.
                for (int j = 0; j < o.blocks_x; ++j) {
                    const int x = o.x0 + 4 * j;
                    const int a = weight[4 * j];
                    uint8_t& c = cur[x >> 1];
                    c = static_cast<uint8_t>((a * c + (8 - a) * p[(x + o.dx) >> 1]) >> 3);
                }
            }
        }
    }
}

template <bool kFast>
void run_filter(delight_context& ctx, uint8_t* frame, int frame_number, FrameSizeVariant variant) {
    const size_t planar = ctx.planar_size();
    if (frame_number == 1 || !ctx.has_previous) {
        std::memcpy(ctx.previous.data(), frame, planar);
        ctx.has_previous = true;
        return;
    }
    const int w = static_cast<int>(ctx.width);
    const int h = static_cast<int>(ctx.height);
    // Allows a longest shift of 11 for small frames and 26 for large ones.
    const int longest = variant == FrameSizeVariant::kSmall ? 11 : 26;
    global_motion shift{};
    if (motion_search_trusted_shift(w, h, frame, ctx.previous.data(), longest, &shift,
                                    &ctx.motion_grid)) {
        const Overlap o = overlap_for(w, h, shift.dx, shift.dy, ctx.block_size);
        const size_t cells = static_cast<size_t>(ctx.mask_width) * ctx.mask_height;
        // Clears the whole mask each frame, so cells outside the overlap and values left from the
        // last frame are 0.
        std::fill_n(ctx.block_mask.data(), cells, 0);
        const int moving = kFast ? classify_blocks_fast(ctx, frame, o)
                                 : classify_blocks_scalar(ctx, frame, o);
        // The count is compared with all mask cells, not only those of the overlap. For example,
        // with 1000 cells, 201 moving blocks skip blending for this frame.
        if (static_cast<size_t>(moving) <= cells / 5) {
            mask_remove_small_regions(ctx.block_mask.data(), ctx.mask_width, ctx.mask_height,
                                      kMinRegion, ctx.mask_scratch);
            if (kFast) {
                mask_distance_rings(ctx.block_mask.data(), ctx.mask_width, ctx.mask_height,
                                    ctx.mask_scratch);
                blend_fast(ctx, frame, o, variant);
            } else {
                mask_distance_rings_scalar(ctx.block_mask.data(), ctx.mask_width, ctx.mask_height);
                blend_scalar(ctx, frame, o, variant);
            }
        }
    }
    // Stores the blended output, or the unchanged frame when no trusted shift was found or too
    // much moved.
    std::memcpy(ctx.previous.data(), frame, planar);
}

}  // namespace

void delight_temporal_filter(delight_context& ctx, uint8_t* frame, int frame_number,
                             FrameSizeVariant variant) {
    run_filter<true>(ctx, frame, frame_number, variant);
}

void delight_temporal_filter_scalar(delight_context& ctx, uint8_t* frame, int frame_number,
                                    FrameSizeVariant variant) {
    run_filter<false>(ctx, frame, frame_number, variant);
}

void temporal_average_previous(delight_context& ctx, uint8_t* frame, int frame_number) {
    const size_t planar = ctx.planar_size();
    if (frame_number == 1 || !ctx.has_previous) {
        std::memcpy(ctx.previous.data(), frame, planar);
        ctx.has_previous = true;
        return;
    }
    // Average with the previous input and keep this input, in one pass.
    uint8_t* prev = ctx.previous.data();
    // Reads each input byte before overwriting it, so the reference receives the raw input, not
    // the mean.
    for (size_t i = 0; i < planar; ++i) {
        const uint8_t input = frame[i];
        frame[i] = static_cast<uint8_t>((input + prev[i]) >> 1);
        prev[i] = input;
    }
}

}  // namespace enhance
