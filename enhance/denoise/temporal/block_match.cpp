/*
 * Searches one target block in one reference and, if the match is accepted, adds the reference's
 * blocks to the merge slots. BlockCosts fixes the target block's luma, U and V pointers once. It
 * then prices or copies any reference position in the same planar layout, with U at luma_size and
 * V a quarter-plane after it. match_block starts at the globally shifted position and tries the
 * vectors of neighbours above, left and above-right. It then runs a cross-shaped refinement and
 * writes the block's record. Blocks must therefore be matched in raster order, so that the
 * neighbour records they read already belong to this frame.
 */
#include "enhance/denoise/temporal/block_match.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "enhance/denoise/temporal/block_helpers.h"

namespace enhance {
namespace {

struct Position {
    int x = 0, y = 0;
};

struct Cost {
    uint32_t luma = 0, u = 0, v = 0;
    // Chroma blocks have a quarter of the luma's samples, so weighting their SADs by 4 puts them
    // on the luma's per-sample scale.
    uint32_t total() const { return luma + 4 * (u + v); }
};

// Where the block sits in both planes of the target and of a reference.
class BlockCosts {
public:
    BlockCosts(const denoise_context& ctx, const uint8_t* target, const uint8_t* reference,
               int x0, int y0)
        : width_(ctx.width()), height_(ctx.height()), chroma_stride_(ctx.width() >> 1),
          luma_size_(ctx.luma_size), reference_(reference) {
        // Chroma is half resolution in both directions, so a block at (x0, y0) starts at (x0 >> 1,
        // y0 >> 1) in planes that are width >> 1 wide.
        target_y_ = target + static_cast<ptrdiff_t>(y0) * width_ + x0;
        const ptrdiff_t chroma_at = static_cast<ptrdiff_t>(y0 >> 1) * chroma_stride_ + (x0 >> 1);
        target_u_ = target + luma_size_ + chroma_at;
        target_v_ = target + luma_size_ + (luma_size_ >> 2) + chroma_at;
    }

    // Only the 16 x 16 luma block is checked, because the half-size chroma blocks of an inside
    // position are also inside.
    bool inside(Position p) const {
        return p.x >= 0 && p.y >= 0 && p.x + kBlock <= width_ && p.y + kBlock <= height_;
    }

    Cost at(Position p) const {
        const ptrdiff_t chroma_at = static_cast<ptrdiff_t>(p.y >> 1) * chroma_stride_ + (p.x >> 1);
        Cost c;
        c.luma = block_sad(target_y_, reference_ + static_cast<ptrdiff_t>(p.y) * width_ + p.x,
                           width_, kBlock);
        c.u = block_sad(target_u_, reference_ + luma_size_ + chroma_at, chroma_stride_,
                        kChromaBlock);
        c.v = block_sad(target_v_, reference_ + luma_size_ + (luma_size_ >> 2) + chroma_at,
                        chroma_stride_, kChromaBlock);
        return c;
    }

    void copy(Position p, MergeSlots& slots) const {
        const int k = slots.count;
        const ptrdiff_t chroma_at = static_cast<ptrdiff_t>(p.y >> 1) * chroma_stride_ + (p.x >> 1);
        block_copy(slots.luma[k].data(), reference_ + static_cast<ptrdiff_t>(p.y) * width_ + p.x,
                   width_, kBlock);
        block_copy(slots.u[k].data(), reference_ + luma_size_ + chroma_at, chroma_stride_,
                   kChromaBlock);
        block_copy(slots.v[k].data(), reference_ + luma_size_ + (luma_size_ >> 2) + chroma_at,
                   chroma_stride_, kChromaBlock);
    }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_, chroma_stride_;
    ptrdiff_t luma_size_;
    const uint8_t* reference_;
    const uint8_t* target_y_;
    const uint8_t* target_u_;
    const uint8_t* target_v_;
};

enum Direction { kNone, kLeft, kRight, kUp, kDown };

int distance(Position a, Position b) { return std::abs(a.x - b.x) + std::abs(a.y - b.y); }

}  // namespace

void match_block(denoise_context* ctx, int reference_index, const uint8_t* target,
                 const uint8_t* reference, int block_row, int block_column, int32_t threshold,
                 MergeSlots& slots) {
    const int x0 = block_column * kBlock, y0 = block_row * kBlock;
    const int across = ctx->blocks_across();
    std::vector<block_match_record>& records = ctx->records[reference_index - 1];
    block_match_record& record = records[static_cast<size_t>(block_row) * across + block_column];
    const global_motion offset = ctx->offsets[reference_index - 1];
    const BlockCosts costs(*ctx, target, reference, x0, y0);

    Position best{x0 + offset.dx, y0 + offset.dy};
    // When the global shift leaves the frame, the block is recorded as unmatched, with
    // kNoSearchCost and the global vector, and adds no slot.
    if (!costs.inside(best)) {
        record = {0, kNoSearchCost, offset.dy, offset.dx};
        return;
    }
    Cost best_cost = costs.at(best);

    // Predictors: the vectors of the matched neighbours above, left and
    // above-right; their own matched positions fence the refinement.
    struct Neighbour {
        int row, column, dx, dy;  // block position and its offset from this block
    };
    const Neighbour neighbours[3] = {{block_row - 1, block_column, 0, -kBlock},
                                     {block_row, block_column - 1, -kBlock, 0},
                                     {block_row - 1, block_column + 1, kBlock, -kBlock}};
    // A neighbour whose record is missing or unmatched leaves its fence unset.
    Position fences[3];
    for (int i = 0; i < 3; ++i) {
        const Neighbour& n = neighbours[i];
        if (n.row < 0 || n.column < 0 || n.column >= across) continue;
        const block_match_record& r = records[static_cast<size_t>(n.row) * across + n.column];
        if (!r.matched) continue;
        // The neighbour's own matched position: its block origin plus its vector.
        fences[i] = {x0 + n.dx + r.vx, y0 + n.dy + r.vy};
        // The neighbour's vector applied to this block's origin.
        const Position candidate{x0 + r.vx, y0 + r.vy};
        // Positions that equal the current best or fall outside the frame are not priced again.
        if ((candidate.x == best.x && candidate.y == best.y) || !costs.inside(candidate)) continue;
        const Cost c = costs.at(candidate);
        if (c.total() < best_cost.total()) {
            best = candidate;
            best_cost = c;
        }
    }

    // Cross-shaped refinement with a step halving from 16 to 1.
    auto allowed = [&](Position p) {
        for (const Position& f : fences) {
            if (distance(p, f) < 5) return false;
        }
        return true;
    };
    Direction previous = kNone;
    // Each pass tries the four moves at the current step. If any move lowers the cost, the centre
    // moves and the same step is tried again; otherwise the step halves: 16, 8, 4, 2, 1. Each
    // repeat needs a strictly lower cost, so the loop ends.
    for (int step = kBlock;;) {
        const Position centre = best;
        struct Move {
            Position to;
            Direction direction;
            bool possible;
        };
        // The previous winning direction rules out the move straight back to the centre just left.
        // The bounds keep the moved block inside the frame.
        const Move moves[4] = {
            {{centre.x - step, centre.y}, kLeft, centre.x >= step && previous != kRight},
            {{centre.x + step, centre.y}, kRight,
             centre.x + step + kBlock <= costs.width() && previous != kLeft},
            {{centre.x, centre.y - step}, kUp, centre.y >= step && previous != kDown},
            {{centre.x, centre.y + step}, kDown,
             centre.y + step + kBlock <= costs.height() && previous != kUp},
        };
        Direction won = kNone;
        for (const Move& m : moves) {
            if (!m.possible || !allowed(m.to)) continue;
            const Cost c = costs.at(m.to);
            if (c.total() < best_cost.total()) {
                best = m.to;
                best_cost = c;
                won = m.direction;
            }
        }
        if (won != kNone) {
            previous = won;
            continue;
        }
        if (step == 1) break;
        step >>= 1;
    }

    // Dividing by 256, the luma block's sample count, gives a cost per luma sample; for example, a
    // total of 2560 gives 10. pu and pv reduce to the U and V SADs divided by 64, the cost per
    // chroma sample.
    const int32_t pc = static_cast<int32_t>(best_cost.total() >> 8);
    const int32_t pu = static_cast<int32_t>((4 * best_cost.u) >> 8);
    const int32_t pv = static_cast<int32_t>((4 * best_cost.v) >> 8);
    // A block is accepted only when all four bounds hold: the block's texture threshold, the luma
    // limit, and the chroma threshold for both U and V.
    const bool accepted = pc < threshold && pc < ctx->luma_limit && pu < ctx->chroma_threshold &&
                          pv < ctx->chroma_threshold;
    // The vector and cost are stored even for a rejected block, but later blocks use a neighbour's
    // record only if it is marked matched.
    record = {accepted ? 1 : 0, pc, best.y - y0, best.x - x0};
    if (!accepted) return;
    costs.copy(best, slots);
    // Costs at or above luma_threshold all read the same weight entry.
    slots.weights[slots.count] = ctx->weight_table[std::min(pc, ctx->luma_threshold)];
    ++slots.count;
}

}  // namespace enhance
