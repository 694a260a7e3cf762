// Simpler temporal filters of the enhancer's family: block blends without
// motion rings, and plain averages of the last inputs.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "enhance/common/block_sad.h"
#include "enhance/lowlight/delight_context.h"
#include "enhance/lowlight/temporal_filter.h"

namespace enhance {
namespace {

// Frame number 1 (or no reference yet) only stores the frame.
bool store_first(delight_context& ctx, const uint8_t* frame, int frame_number) {
    // Returns true when the call only stored the frame. That happens for frame number 1, and for
    // any later number while no reference exists yet. Callers then return at once and leave the
    // frame unchanged.
    if (frame_number != 1 && ctx.has_previous) return false;
    std::memcpy(ctx.previous.data(), frame, ctx.planar_size());
    ctx.has_previous = true;
    return true;
}

void keep_as_previous(delight_context& ctx, const uint8_t* frame) {
    std::memcpy(ctx.previous.data(), frame, ctx.planar_size());
}

// For size 3 the sum is at most 9 * 255 = 2295, and for size 4 at most 4080, so an int cannot
// overflow.
int block_sum(const uint8_t* p, size_t stride, int size) {
    int s = 0;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) s += p[r * stride + c];
    }
    return s;
}

// The result is the truncated mean of current and previous. For example, 101 and 50 give 151 >> 1
// = 75.
void blend_half(uint8_t* cur, const uint8_t* prev, size_t stride, int size) {
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            uint8_t& v = cur[r * stride + c];
            v = static_cast<uint8_t>((v + prev[r * stride + c]) >> 1);
        }
    }
}

// Weighs the previous pixel three to one. For example, current 100 and previous 20 give (100 + 60)
// >> 2 = 40.
void blend_quarter(uint8_t* cur, const uint8_t* prev, size_t stride, int size) {
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            uint8_t& v = cur[r * stride + c];
            v = static_cast<uint8_t>((v + 3 * prev[r * stride + c]) >> 2);
        }
    }
}

// Blocks of bs x bs luma with their (bs/2) x (bs/2) U and V areas whose sums of
// absolute differences stay below the limits (chroma unchecked when its limit
// is 0) become (current + 3 previous) >> 2.
void blend_low_sad_blocks(delight_context& ctx, uint8_t* frame, int bs, uint32_t luma_below,
                          uint32_t chroma_below) {
    // The U plane starts right after the luma plane and V one chroma plane later. A luma block at
    // (x, y) maps to the bs/2 chroma block at (x/2, y/2).
    const auto [w, cw, luma, quarter] = ctx.layout();
    const size_t u_at = luma, v_at = luma + quarter;
    const size_t step = static_cast<size_t>(bs);
    const int cs = bs / 2;
    const int luma_stride = static_cast<int>(w), chroma_stride = static_cast<int>(cw);
    const uint8_t* prev = ctx.previous.data();
    // Only whole blocks are visited. Rows and columns past the last full multiple of bs are never
    // blended.
    for (size_t y = 0; y + step <= static_cast<size_t>(ctx.height); y += step) {
        for (size_t x = 0; x + step <= w; x += step) {
            const size_t l = y * w + x;
            const size_t c = (y / 2) * cw + x / 2;
            // Any plane that fails its limit leaves all three planes of the block unblended.
            // Chroma is compared only when its limit is non-zero.
            if (block_sad(frame + l, prev + l, luma_stride, bs) >= luma_below) continue;
            if (chroma_below > 0 &&
                (block_sad(frame + u_at + c, prev + u_at + c, chroma_stride, cs) >= chroma_below ||
                 block_sad(frame + v_at + c, prev + v_at + c, chroma_stride, cs) >= chroma_below)) {
                continue;
            }
            blend_quarter(frame + l, prev + l, w, bs);
            blend_quarter(frame + u_at + c, prev + u_at + c, cw, cs);
            blend_quarter(frame + v_at + c, prev + v_at + c, cw, cs);
        }
    }
}

}  // namespace

void temporal_blend_shifted_3x3(delight_context& ctx, uint8_t* frame, int frame_number) {
    // Frame numbers 0 and below are ignored entirely, and the reference stays as it was.
    if (frame_number <= 0 || store_first(ctx, frame, frame_number)) return;
    const int w = static_cast<int>(ctx.width);
    const int h = static_cast<int>(ctx.height);
    global_motion shift{};
    // Searches with a longest shift of 11. Without a trusted shift no block is blended, but the
    // frame still becomes the reference.
    if (motion_search_trusted_shift(w, h, frame, ctx.previous.data(), 11, &shift,
                                    &ctx.motion_grid)) {
        // Keeps both the block and its shifted source inside the frame. For example, with w = 100
        // and dx = 5, x runs from 0 while x + 3 <= 95, so source columns reach at most 99. With dx
        // = -5, x starts at 5 and the source starts at 0.
        const int x0 = std::max(-shift.dx, 0);
        const int x_limit = w - std::max(shift.dx, 0);
        const int y0 = std::max(-shift.dy, 0);
        const int y_limit = h - std::max(shift.dy, 0);
        const size_t stride = static_cast<size_t>(w);
        // Only blocks whose three rows and columns stay inside the limits.
        for (int y = y0; y + 3 <= y_limit; y += 3) {
            for (int x = x0; x + 3 <= x_limit; x += 3) {
                uint8_t* cur = frame + y * stride + x;
                const uint8_t* prev =
                    ctx.previous.data() + (y + shift.dy) * stride + x + shift.dx;
                // Only luma blocks are visited, so chroma passes through untouched. A limit of 108
                // over 9 pixels is a mean difference of 12 per pixel.
                if (std::abs(block_sum(cur, stride, 3) - block_sum(prev, stride, 3)) < 108) {
                    blend_half(cur, prev, stride, 3);
                }
            }
        }
    }
    // Stores the blended output, so the next frame is compared with filtered data.
    keep_as_previous(ctx, frame);
}

void temporal_blend_static_4x4(delight_context& ctx, uint8_t* frame, int frame_number) {
    if (frame_number <= 0 || store_first(ctx, frame, frame_number)) return;
    const size_t w = static_cast<size_t>(ctx.width);
    for (size_t y = 0; y + 4 <= static_cast<size_t>(ctx.height); y += 4) {
        for (size_t x = 0; x + 4 <= w; x += 4) {
            uint8_t* cur = frame + y * w + x;
            const uint8_t* prev = ctx.previous.data() + y * w + x;
            // Compares unshifted 4x4 luma blocks. A limit of 192 over 16 pixels is a mean
            // difference of 12 per pixel, and chroma is untouched.
            if (std::abs(block_sum(cur, w, 4) - block_sum(prev, w, 4)) < 192) {
                blend_half(cur, prev, w, 4);
            }
        }
    }
    keep_as_previous(ctx, frame);
}

void temporal_blend_sad_4x4(delight_context& ctx, uint8_t* frame, int frame_number) {
    if (frame_number <= 0 || store_first(ctx, frame, frame_number)) return;
    // The 4x4 luma SAD must be below 80, a mean of 5 per pixel. Each 2x2 chroma SAD must be below
    // 20.
    blend_low_sad_blocks(ctx, frame, 4, 80, 20);
    keep_as_previous(ctx, frame);
}

void temporal_blend_sad_2x2(delight_context& ctx, uint8_t* frame, int frame_number) {
    if (frame_number <= 0 || store_first(ctx, frame, frame_number)) return;
    // The 2x2 luma SAD must be below 40, a mean of 10 per pixel. Chroma is not checked but is
    // still blended.
    blend_low_sad_blocks(ctx, frame, 2, 40, 0);
    keep_as_previous(ctx, frame);
}

void temporal_average_ring3(delight_context& ctx, uint8_t* frame, int frame_number) {
    if (frame_number <= 0) return;
    const size_t planar = ctx.planar_size();
    // Slots A (the previous frame), B and C; frame n goes to slot (n - 1) mod 3.
    uint8_t* slots[3] = {ctx.previous.data(), ctx.ring[0].data(), ctx.ring[1].data()};
    bool* set[3] = {&ctx.has_previous, &ctx.ring_set[0], &ctx.ring_set[1]};
    // Frames 1 and 2 only fill slots A and B and are output unchanged.
    if (frame_number <= 2) {
        std::memcpy(slots[frame_number - 1], frame, planar);
        *set[frame_number - 1] = true;
        return;
    }
    // For example, frame 4 writes slot A and its predecessor sits in slot C. The slots keep raw
    // inputs, because each frame is copied in before the output is computed.
    const int current = (frame_number - 1) % 3;
    const int before = (frame_number - 2) % 3;
    std::memcpy(slots[current], frame, planar);
    *set[current] = true;
    // The 766-entry table covers sums up to 3 * 255 = 765. For example, 10 + 11 + 12 = 33 gives
    // 11.
    if (*set[0] && *set[1] && *set[2]) {
        static const auto third = [] {
            std::array<uint8_t, 766> table{};
            for (int k = 0; k < 766; ++k) table[k] = static_cast<uint8_t>(k / 3);
            return table;
        }();
        for (size_t i = 0; i < planar; ++i) frame[i] = third[slots[0][i] + slots[1][i] + slots[2][i]];
    } else if (*set[before]) {
        for (size_t i = 0; i < planar; ++i) {
            frame[i] = static_cast<uint8_t>((slots[current][i] + slots[before][i]) >> 1);
        }
    }
}

}  // namespace enhance
