// The temporal stage: alignment settings and searches, the block texture
// threshold and its clamping into the luma plane, the block merge arithmetic,
// and the block loop's records, support and remainders.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "enhance/denoise.h"
#include "enhance/denoise/engine/denoise_context.h"
#include "enhance/denoise/temporal/alignment.h"
#include "enhance/denoise/temporal/block_helpers.h"
#include "enhance/denoise/temporal/block_measures.h"
#include "enhance/denoise/temporal/block_merge.h"
#include "enhance/denoise/temporal/temporal_block_merge.h"
#include "tests/enhance/denoise/denoise_frames.h"

namespace {

using namespace enhance;
using namespace denoise_test;

Context make(int w, int h) { return make_context(w, h); }

// A context set up the way denoise_frames leaves it before the merge: the
// frame list, the thresholds of noise levels y, u, v and the weight table.
void prepare(denoise_context& ctx, std::vector<uint8_t*> list, uint8_t* destination, int luma_threshold = 10,
             int luma_limit = 15, int chroma_threshold = 7) {
    ctx.frame_list.fill(nullptr);
    for (size_t i = 0; i < list.size(); ++i) ctx.frame_list[i] = list[i];
    ctx.frame_list[kDestinationSlot] = destination;
    ctx.frame_count = static_cast<int>(list.size());
    ctx.luma_threshold = luma_threshold;
    ctx.luma_limit = luma_limit;
    ctx.chroma_threshold = chroma_threshold;
    ctx.weight_table.assign(static_cast<size_t>(luma_threshold) + 1, 16);
    ctx.offsets.fill({0, 0, 0});
}

TEST(Alignment, ParamsFollowTheSearchsRule) {
    struct Case { int w, h, size_class, mx, my; };
    for (const Case c : {Case{640, 480, 3, 80, 80}, Case{300, 300, 2, 24, 40}, Case{3840, 1920, 5, 240, 240},
                         Case{480, 640, 3, 80, 80}, Case{1920, 1080, 5, 240, 160}, Case{64, 176, 1, 16, 16}}) {
        alignment_record r{c.w, c.h, 0, 0, 0};
        alignment_params(&r, c.w, c.h);
        EXPECT_EQ(r.size_class, c.size_class) << c.w << "x" << c.h;
        EXPECT_EQ(r.margin_x, c.mx) << c.w << "x" << c.h;
        EXPECT_EQ(r.margin_y, c.my) << c.w << "x" << c.h;
    }
}

TEST(Alignment, OneSearchAndThePyramidSteps) {
    const Canvas canvas(400, 320, 21);
    const Frame a = canvas.window(40, 40, 320, 240), b = canvas.window(46, 36, 320, 240);
    alignment_record r{320, 240, 0, 0, 0};
    global_motion m{9, 9, 9};
    int32_t found = -1;
    EXPECT_EQ(denoise_align_one(&r, &m, &found, a.data(), b.data()), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(m.dx, -6);
    EXPECT_EQ(m.dy, 4);
    EXPECT_EQ(m.reserved, 0);
    // The pyramid steps through smaller sizes and ends set for the full one.
    alignment_record p{320, 240, 0, 0, 0};
    denoise_align_pyramid(&p, a.data(), b.data());
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_EQ(p.size_class, r.size_class);
    EXPECT_EQ(p.margin_x, r.margin_x);
    EXPECT_EQ(p.margin_y, r.margin_y);
}

// A frame too narrow for the search window keeps offset (0, 0) with found 0.
TEST(Alignment, NarrowFramesKeepAZeroOffset) {
    auto ctx = make(64, 176);
    const Canvas canvas(64, 200, 2);
    Frame a = canvas.window(0, 0, 64, 176), b = canvas.window(0, 8, 64, 176);
    ctx->offsets[0] = {5, 5, 5};
    ctx->found[0] = 7;
    alignment_record r{64, 176, 0, 0, 0};
    const uint8_t* frames[2] = {a.data(), b.data()};
    denoise_align_references(ctx.get(), &r, frames, 2);
    EXPECT_EQ(ctx->offsets[0].dx, 0);
    EXPECT_EQ(ctx->offsets[0].dy, 0);
    EXPECT_EQ(ctx->found[0], 0);
}

// Samples of the texture threshold: rows y0 + 2 .. y0 + 16, columns x0 + 1,
// x0 + 4, .. x0 + 43, each with gv and gh.
TEST(BlockThreshold, FromGradients) {
    constexpr int w = 96, h = 64;
    struct Case { const char* name; int sx, sy, want; };
    // P = sx * x + sy * y: gh = 2 sx, gv = 2 sy at every sample.
    for (const Case c : {Case{"flat", 0, 0, 3}, Case{"gentle ramp", 2, 0, 3}, Case{"ramp of 4", 4, 0, 8},
                         Case{"steep rows", 0, 14, 29}}) {
        std::vector<uint8_t> p(w * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>(c.sx * x + c.sy * y);
        }
        EXPECT_EQ(block_noise_threshold(p.data(), 0, 0, 16, w, w, h), c.want) << c.name;
    }
}

// Blocks at the right and bottom of the frame: the grid reaches past the row
// and below the plane, and every read stays in the luma plane, whatever
// follows it in the frame buffer.
TEST(BlockThreshold, ClampedIntoTheLumaPlane) {
    constexpr int w = 64, h = 176;
    const Canvas canvas(w, h, 8);
    Frame f = canvas.window(0, 0, w, h);
    for (auto [y0, x0] : {std::pair{160, 48}, std::pair{160, 0}, std::pair{0, 48}, std::pair{80, 32}}) {
        std::fill(f.begin() + w * h, f.end(), 0);
        const int32_t dark = block_noise_threshold(f.data(), y0, x0, 16, w, w, h);
        std::fill(f.begin() + w * h, f.end(), 255);
        EXPECT_EQ(block_noise_threshold(f.data(), y0, x0, 16, w, w, h), dark) << y0 << "," << x0;
        // The same luma plane alone, in a buffer of exactly its size.
        std::vector<uint8_t> luma(f.begin(), f.begin() + w * h);
        EXPECT_EQ(block_noise_threshold(luma.data(), y0, x0, 16, w, w, h), dark);
    }
}

// Every block of random planes, inside and at the edges, against the
// threshold computed here from the formula with clamped reads.
TEST(BlockThreshold, MatchesTheFormulaEverywhere) {
    std::mt19937 rng(17);
    for (const auto& size : {std::pair{96, 64}, std::pair{80, 48}}) {
        const int w = size.first, h = size.second;
        std::vector<uint8_t> p(static_cast<size_t>(w) * h);
        for (auto& b : p) b = static_cast<uint8_t>(rng() % (rng() % 2 ? 256 : 12));
        auto at = [&](int x, int y) { return static_cast<int>(p[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]); };
        for (int y0 = 0; y0 + 16 <= h; y0 += 16) {
            for (int x0 = 0; x0 + 16 <= w; x0 += 16) {
                int sum = 0, big = 0;
                for (int r = 1; r < 16; ++r) {
                    for (int k = 0; k < 15; ++k) {
                        const int x = x0 + 1 + 3 * k, y = y0 + r + 1;
                        const int gv = std::abs(at(x, y - 1) - at(x, y + 1)), gh = std::abs(at(x - 1, y) - at(x + 1, y));
                        sum += gv + gh;
                        big += gv > 6 || gh > 6;
                    }
                }
                const int t = sum + 98 < 1568 ? ((sum + 98) / 196) >> 1 : (sum + 98) / 196 - 3;
                EXPECT_EQ(block_noise_threshold(p.data(), y0, x0, 16, w, w, h), big > 24 ? std::max(t, 8) : std::max(t, 3))
                    << w << "x" << h << " block " << x0 << "," << y0;
            }
        }
    }
}

TEST(BlockMerge, ReciprocalRounding) {
    auto ctx = make(64, 176);
    const int w = 64;
    Frame target(frame_bytes(w, 176), 100), destination(target.size(), 0);
    MergeSlots slots;
    slots.count = 2;
    slots.weights = {16, 16, 0, 0, 0};
    slots.luma[0].fill(110);
    slots.luma[1].fill(121);
    slots.u[0].fill(110);
    slots.u[1].fill(121);
    slots.v[0].fill(110);
    slots.v[1].fill(121);
    merge_block(ctx->reciprocal.data(), ctx->luma_size, target.data(), destination.data(), 16, 32, w, slots);
    // (1600 + 1760 + 1936) * 85 >> 12 = 109, not the truncated mean 110.
    EXPECT_EQ(destination[16 * w + 32], 109);
    EXPECT_EQ(destination[31 * w + 47], 109);
    EXPECT_EQ(destination[15 * w + 32], 0);
    EXPECT_EQ(destination[16 * w + 48], 0);
    const size_t u = static_cast<size_t>(ctx->luma_size) + 8 * 32 + 16;
    const size_t v = u + ctx->luma_size / 4;
    EXPECT_EQ(destination[u], 109);
    EXPECT_EQ(destination[v + 7 * 32 + 7], 109);
    EXPECT_EQ(destination[v + 8 * 32 + 7], 0);

    // No slot: merge_block writes nothing, merge_block_or_copy the target.
    slots.count = 0;
    Frame untouched(target.size(), 0);
    merge_block(ctx->reciprocal.data(), ctx->luma_size, target.data(), untouched.data(), 0, 0, w, slots);
    EXPECT_EQ(untouched, Frame(target.size(), 0));
    merge_block_or_copy(ctx->reciprocal.data(), ctx->luma_size, target.data(), untouched.data(), 0, 0, w, slots);
    EXPECT_EQ(untouched[15 * w + 15], 100);
    EXPECT_EQ(untouched[ctx->luma_size + 7 * 32 + 7], 100);
    EXPECT_EQ(untouched[ctx->luma_size * 5 / 4 + 7 * 32 + 7], 100);
    EXPECT_EQ(untouched[16 * w], 0);
}

// An unchanged reference: every block matches at cost 0 with vector (0, 0),
// the support is 1, and the merged blocks are the target (W = 32, r = 128).
TEST(TemporalMerge, UnchangedReference) {
    constexpr int w = 128, h = 176;
    const Canvas canvas(w, h, 3);
    Frame target = canvas.window(0, 0, w, h), reference = target, out(target.size(), 0);
    auto ctx = make(w, h);
    prepare(*ctx, {target.data(), reference.data()}, out.data());
    temporal_block_merge(ctx.get());
    for (const auto& r : std::vector<block_match_record>(ctx->records[0].begin(), ctx->records[0].begin() + 8 * 11)) {
        EXPECT_EQ(r.matched, 1);
        EXPECT_EQ(r.cost, 0);
        EXPECT_EQ(r.vx, 0);
        EXPECT_EQ(r.vy, 0);
    }
    EXPECT_TRUE(std::all_of(ctx->support.begin(), ctx->support.end(), [](int32_t s) { return s == 1; }));
    EXPECT_TRUE(ctx->support_present);
    EXPECT_EQ(ctx->record_count[0], 0) << "records are released after the loop";
    // The first block row and column are not edge-filtered: block (0, 0) is
    // the target except for the rows and columns the next blocks' edges reach.
    for (int y = 0; y < 13; ++y) {
        for (int x = 0; x < 13; ++x) ASSERT_EQ(out[y * w + x], target[y * w + x]) << x << "," << y;
    }
}

// A reference shifted by (6, -4): the global offset and every interior
// block's vector are (-6, 4); blocks whose shifted position leaves the frame
// are recorded as not searched and merge nothing.
TEST(TemporalMerge, ShiftedReference) {
    constexpr int w = 320, h = 240;
    const Canvas canvas(w + 40, h + 40, 12);
    Frame target = canvas.window(20, 20, w, h), reference = canvas.window(26, 16, w, h), out = target;
    auto ctx = make(w, h);
    prepare(*ctx, {target.data(), reference.data()}, out.data());
    alignment_record r{w, h, 0, 0, 0};
    const uint8_t* frames[2] = {target.data(), reference.data()};
    denoise_align_references(ctx.get(), &r, frames, 2);
    ASSERT_EQ(ctx->offsets[0].dx, -6);
    ASSERT_EQ(ctx->offsets[0].dy, 4);
    temporal_block_merge(ctx.get());
    const int across = w / 16, down = h / 16;
    for (int row = 0; row < down; ++row) {
        for (int column = 0; column < across; ++column) {
            const auto& rec = ctx->records[0][row * across + column];
            const int32_t support = ctx->support[row * across + column];
            if (column == 0 || row == down - 1) {
                EXPECT_EQ(rec.matched, 0);
                EXPECT_EQ(rec.cost, kNoSearchCost);
                EXPECT_EQ(rec.vx, -6);
                EXPECT_EQ(rec.vy, 4);
                EXPECT_EQ(support, 0);
            } else {
                EXPECT_EQ(rec.matched, 1) << row << "," << column;
                EXPECT_EQ(rec.vx, -6);
                EXPECT_EQ(rec.vy, 4);
                EXPECT_EQ(rec.cost, 0);
                EXPECT_EQ(support, 1);
            }
        }
    }
}

// The refinement never evaluates a position within L1 distance 4 of a
// neighbour's matched position, (0, 0) standing in for neighbours that do not
// exist: the first block cannot step to (4, 0), where the reference holds it,
// while blocks further in reach the same vector through their predictors.
TEST(TemporalMerge, RefinementKeepsAwayFromNeighbourPositions) {
    constexpr int w = 128, h = 176;
    const Canvas canvas(w + 8, h, 13);
    Frame target = canvas.window(4, 0, w, h), reference = canvas.window(0, 0, w, h), out = target;
    auto ctx = make(w, h);
    prepare(*ctx, {target.data(), reference.data()}, out.data(), 40, 60, 30);
    temporal_block_merge(ctx.get());
    const auto& first = ctx->records[0][0];
    EXPECT_FALSE(first.vx == 4 && first.vy == 0);
    EXPECT_GT(first.cost, 0);
    EXPECT_TRUE((first.vx == 0 && first.vy == 0) || std::abs(first.vx) + std::abs(first.vy) >= 5)
        << first.vx << "," << first.vy;
    const auto& inner = ctx->records[0][2 * (w / 16) + 3];
    EXPECT_EQ(inner.vx, 4);
    EXPECT_EQ(inner.vy, 0);
    EXPECT_EQ(inner.cost, 0);
}

// Width 72 and height 184 leave an 8-sample remainder on the right and at the
// bottom: it keeps what the destination held and has no support entries.
TEST(TemporalMerge, RemaindersKeepTheDestination) {
    constexpr int w = 72, h = 184;
    const Canvas canvas(w, h, 5);
    Frame target = canvas.window(0, 0, w, h), reference = target, out(target.size(), 0);
    auto ctx = make(w, h);
    EXPECT_EQ(ctx->support.size(), 4u * 11u);
    prepare(*ctx, {target.data(), reference.data()}, out.data());
    temporal_block_merge(ctx.get());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (x >= 64 || y >= 176) {
                ASSERT_EQ(out[y * w + x], 0) << x << "," << y;
            }
        }
    }
    EXPECT_NE(out[100 * w + 40], 0);
}

TEST(BlockHelpers, CopiesColumnsAndHalfSampleGrid) {
    std::vector<uint8_t> src(20 * 20);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> block(16);
    block_copy(block.data(), src.data() + 21, 20, 4);
    EXPECT_EQ(block[0], src[21]);
    EXPECT_EQ(block[5], src[42]);
    block_take_even_columns(block.data(), src.data(), 4, 20);
    EXPECT_EQ(block[1], src[2]);
    EXPECT_EQ(block[7], src[26]);
    EXPECT_EQ(block_sad_even_columns(block.data(), src.data(), 4, 20, 4), 0u);

    // Half-sample grid of a 2 x 2 block inside a plane of 10 around it.
    std::vector<uint8_t> plane(16, 10);
    plane[5] = 20;
    plane[6] = 30;
    plane[9] = 40;
    plane[10] = 50;
    std::vector<uint8_t> grid(25);
    halfpel_grid_build(plane.data() + 5, grid.data(), 4, 2);
    EXPECT_EQ(grid[0], (10 + 10 + 10 + 20 + 2) >> 2);
    EXPECT_EQ(grid[1 * 5 + 1], 20);
    EXPECT_EQ(grid[1 * 5 + 2], (20 + 30 + 1) >> 1);
    EXPECT_EQ(grid[2 * 5 + 1], (20 + 40 + 1) >> 1);
    EXPECT_EQ(grid[2 * 5 + 2], (20 + 30 + 40 + 50 + 2) >> 2);
    EXPECT_EQ(grid[3 * 5 + 3], 50);
    // Picking below-right of grid position (1, 1) takes every second sample
    // from (2, 2): the four corner averages.
    std::vector<uint8_t> picked(4);
    halfpel_block_pick(picked.data(), grid.data() + 6, 0, 2, 8);
    EXPECT_EQ(picked[0], grid[12]);
    EXPECT_EQ(picked[1], grid[14]);
    EXPECT_EQ(picked[2], grid[22]);
    halfpel_block_pick(picked.data(), grid.data() + 6, 0, 2, 1);
    EXPECT_EQ(picked[0], grid[5]);
    EXPECT_EQ(picked[3], grid[17]);
}

TEST(BlockMeasures, SparseGridOfTheBlock) {
    constexpr int w = 32;
    std::vector<uint8_t> flat(w * w, 60), ramp(w * w);
    for (int y = 0; y < w; ++y) {
        for (int x = 0; x < w; ++x) ramp[y * w + x] = static_cast<uint8_t>(5 * x);
    }
    EXPECT_EQ(block_mean_level(flat.data(), 0, 0, 16, w), (25 * 60 + 12) / 25);
    EXPECT_EQ(block_gradient_level(flat.data(), 0, 0, 16, w), 3);
    EXPECT_EQ(block_noise_threshold_sparse(flat.data(), 0, 0, 16, w), 3);
    // gh = 10 at every sample: S = 250, above 200 gives 262 / 25 - 3 = 7,
    // and all 25 samples are big.
    EXPECT_EQ(block_noise_threshold_sparse(ramp.data(), 0, 0, 16, w), 8);
    EXPECT_EQ(block_gradient_level(ramp.data(), 0, 0, 16, w), ((250 + 12) / 25) >> 1);
    // The strip sums of a constant buffer are 0.
    std::vector<uint8_t> strip(200, 9);
    EXPECT_EQ(strip_difference_sum(strip.data(), 8), 0);
    for (int i = 0; i < 4; ++i) std::fill_n(strip.begin() + 32 * i + 24, 8, 9 + 64);
    EXPECT_EQ(strip_difference_sum(strip.data(), 8), (4 * 2 * 8 * 64) >> 6);
}

}  // namespace
