// The enhancer's entry points and the global motion search.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "enhance/common/motion_search.h"
#include "enhance/delight.h"
#include "enhance/lowlight/chroma_gain.h"
#include "enhance/lowlight/delight_context.h"
#include "enhance/lowlight/tone_tables.h"
#include "tests/enhance/lowlight/scene.h"

// Counts heap allocations while `counting` is set, to show that processing a
// frame allocates nothing.
std::atomic<bool> counting{false};
// Read and zeroed by exchange(0) after each frame size in FramesAllocateNothing, so every size
// starts its count from zero.
std::atomic<int> allocations{0};

// Replaces the global allocation function for the whole test binary, so allocations made inside
// the enhancer are counted too. A zero-byte request asks malloc for one byte so that a usable
// pointer still comes back. A failed malloc throws bad_alloc, as operator new must.
void* operator new(size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// GCC pairs its built-in knowledge of operator new with these frees.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Both the plain and the sized form release with free, because every block handed out by the
// operator new above came from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using namespace enhance;
using enhance_test::make_context;
using enhance_test::textured_frame;

// Each listed size must make delight_create return null: an odd width, an odd height, a zero
// width, a very narrow width, a negative width and two oversized dimensions. A null parameter
// block is refused the same way.
TEST(DelightCreate, RefusesBadSizes) {
    struct { int w, h; } refused[] = {{641, 480}, {640, 481}, {0, 480}, {6, 480}, {-640, 480},
                                      {16386, 64}, {64, 1 << 30}};
    for (auto s : refused) EXPECT_FALSE(make_context(s.w, s.h)) << s.w << "x" << s.h;
    EXPECT_EQ(delight_create(nullptr), nullptr);
    auto ctx = make_context(640, 480);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->frame_counter, 0);
    EXPECT_EQ(ctx->mode, 0);
    EXPECT_EQ(ctx->block_size, 4);
    // The mask has one column per block of block_size luma columns, rounded up: 640 / 4 = 160,
    // while 642 / 4 = 160.5 gives 161.
    EXPECT_EQ(ctx->mask_width, 160);
    EXPECT_EQ(make_context(642, 482)->mask_width, 161);
    EXPECT_FALSE(ctx->has_previous);
    // A format 0 context keeps work space for one 4:2:0 frame, 640 x 480 x 1.5 bytes; format 2
    // needs three full planes, w x h x 3 bytes.
    EXPECT_EQ(ctx->work.size(), 640u * 480 * 3 / 2);
    EXPECT_EQ(make_context(64, 32, 2)->work.size(), 64u * 32 * 3);
}

TEST(DelightFree, AcceptsNull) { EXPECT_EQ(delight_free(nullptr), DELIGHT_OK); }

TEST(DelightProcess, NullArgumentsAreRefused) {
    auto ctx = make_context(64, 32);
    std::vector<uint8_t> frame(64 * 32 * 3 / 2, 50);
    EXPECT_EQ(delight_process(nullptr, frame.data(), 0), DELIGHT_REFUSED);
    EXPECT_EQ(delight_process(ctx.get(), nullptr, 0), DELIGHT_REFUSED);
    EXPECT_EQ(delight_process_any(nullptr, frame.data()), DELIGHT_REFUSED);
}

TEST(DelightProcess, UnknownModeOnlyCounts) {
    auto ctx = make_context(64, 32);
    // Mode 3 selects no processing: the call still succeeds and advances frame_counter, and the
    // frame comes back byte for byte.
    ctx->mode = 3;
    std::vector<uint8_t> frame(64 * 32 * 3 / 2, 50);
    const auto input = frame;
    EXPECT_EQ(delight_process(ctx.get(), frame.data(), 0), DELIGHT_OK);
    EXPECT_EQ(ctx->frame_counter, 1);
    EXPECT_EQ(frame, input);
}

// Two contexts are fed the same frames, one with 0 and one with 12345 as the last argument, and
// must give identical bytes. The tone statistics are reset before each call because the whole
// process shares them; otherwise the second context would be smoothed against the first one's
// statistics.
TEST(DelightProcess, ThirdArgumentHasNoEffect) {
    auto a = make_context(320, 240);
    auto b = make_context(320, 240);
    for (int n = 0; n < 3; ++n) {
        auto fa = textured_frame(320, 240, n, 0, 10, 60);
        auto fb = fa;
        tone_smoothing_reset_for_tests();
        delight_process(a.get(), fa.data(), 0);
        tone_smoothing_reset_for_tests();
        delight_process(b.get(), fb.data(), 12345);
        ASSERT_EQ(fa, fb);
    }
}

// The first frame's luma is untouched; its chroma still gets the gain of
// unchanged luma: U scaled by 266/256 about 128 (265 where the mean is 0), V
// by row 256 (255).
TEST(DelightProcess, FirstFrameGetsOnlyTheChromaGain) {
    const int w = 64, h = 32;
    auto ctx = make_context(w, h);
    std::vector<uint8_t> frame(w * h * 3 / 2);
    // The top half of the luma plane is 80 and the bottom half is 0, with every chroma byte 200.
    // The first U and V samples therefore sit over bright luma and the last ones over dark luma.
    for (int i = 0; i < w * h; ++i) frame[i] = i < w * h / 2 ? 80 : 0;
    const size_t luma = w * h;
    for (size_t i = luma; i < frame.size(); ++i) frame[i] = 200;
    const auto input = frame;
    delight_process(ctx.get(), frame.data(), 0);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + luma, input.begin()));
    const size_t u_bright = luma, u_dark = luma + luma / 4 - 1;
    const size_t v_bright = luma + luma / 4, v_dark = frame.size() - 1;
    // Chroma 200 is 72 above the centre, and 32896 = 128 x 256 + 128 adds back the centre plus
    // half a step: (266 x 72 + 32896) >> 8 = 52048 >> 8 = 203.
    EXPECT_EQ(frame[u_bright], (266 * 72 + 32896) >> 8);
    EXPECT_EQ(frame[v_bright], 200);
    EXPECT_EQ(frame[u_dark], (265 * 72 + 32896) >> 8);
    EXPECT_EQ(frame[v_dark], (255 * 72 + 32896) >> 8);
}

// The statistics are reset once, before the loop, so only this context's own frames count. The
// same frame is fed three times and only the first comes back with unchanged luma; every later
// luma sample moves by at most 25.
TEST(DelightProcess, SecondFrameIsTheFirstToBeToned) {
    auto ctx = make_context(320, 240);
    tone_smoothing_reset_for_tests();
    for (int n = 1; n <= 3; ++n) {
        auto frame = textured_frame(320, 240, 0, 0, 10, 60);
        const auto input = frame;
        delight_process(ctx.get(), frame.data(), 0);
        const bool luma_same = std::equal(frame.begin(), frame.begin() + 320 * 240, input.begin());
        EXPECT_EQ(luma_same, n == 1) << n;
        for (size_t i = 0; i < 320 * 240; ++i) ASSERT_LE(std::abs(frame[i] - input[i]), 25);
    }
}

// A mode 2 frame holds three full planes, so a format 0 context must refuse it and leave the frame
// unchanged, while a format 2 context accepts it.
TEST(DelightProcessAny, ThreePlaneModeNeedsAThreePlaneContext) {
    const int w = 64, h = 32;
    auto small = make_context(w, h, 0);
    small->mode = 2;
    std::vector<uint8_t> frame(w * h * 3, 60);
    const auto input = frame;
    EXPECT_EQ(delight_process_any(small.get(), frame.data()), DELIGHT_REFUSED);
    EXPECT_EQ(frame, input);

    auto full = make_context(w, h, 2);
    full->mode = 2;
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = i < static_cast<size_t>(w * h) ? 250 : 255;
    frame[0] = 255;  // gain[255][255] + 15 stays a row of the table
    EXPECT_EQ(delight_process_any(full.get(), frame.data()), DELIGHT_OK);
    // delight_process_any leaves frame_counter at zero here, whereas delight_process advanced it
    // in UnknownModeOnlyCounts.
    EXPECT_EQ(full->frame_counter, 0);
}

// Frames are built before counting starts, so only allocations made inside delight_process and
// delight_process_any fall into the counted window. Three sizes, from 640 x 480 to 2048 x 1500,
// are checked.
TEST(DelightProcess, FramesAllocateNothing) {
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1024, 512}, std::pair{2048, 1500}}) {
        auto ctx = make_context(w, h);
        std::vector<std::vector<uint8_t>> frames;
        for (int n = 0; n < 4; ++n) frames.push_back(textured_frame(w, h, 2 * n, n, 10, 80));
        // A lone 255 sample at (100, 100) in the last frame breaks the smooth texture at one
        // point.
        frames[3][100 * w + 100] = 255;
        counting = true;
        for (auto& f : frames) delight_process(ctx.get(), f.data(), 0);
        delight_process_any(ctx.get(), frames[0].data());
        counting = false;
        EXPECT_EQ(allocations.exchange(0), 0) << w << "x" << h;
    }
}

TEST(ChromaGain444, LargeGainsStayOnTheTable) {
    // Luma 10 -> 200 gives gain 765: U would need row 780, the table's last is 767.
    const int w = 8, h = 8;
    auto ctx = make_context(w, h, 2);
    std::vector<uint8_t> before(3 * w * h, 10), after(3 * w * h, 200);
    for (int i = w * h; i < 3 * w * h; ++i) before[i] = static_cast<uint8_t>(60 + i % 7);
    chroma_gain_apply_444(*ctx, before.data(), after.data());
    // The gain table is indexed by the new level first and the old level second; 765 is the
    // largest value it holds (see GainTable in tables_test).
    EXPECT_EQ(ctx->gain[200][10], 765);
    for (int p = 0; p < w * h; ++p) {
        // In this three-plane layout the U row is the gain plus 15, capped at 767, and the V row
        // is the gain less 15, here 750.
        ASSERT_EQ(after[w * h + p], ctx->chroma[767][before[w * h + p]]);
        ASSERT_EQ(after[2 * w * h + p], ctx->chroma[750][before[2 * w * h + p]]);
    }
}

TEST(DelightProcessAny, InterleavedLayoutRoundTrips) {
    // Mode 1 leaves a flat grey frame grey and interleaved.
    const int w = 64, h = 32;
    auto ctx = make_context(w, h);
    ctx->mode = 1;
    std::vector<uint8_t> frame(w * h * 3 / 2, 128);
    EXPECT_EQ(delight_process_any(ctx.get(), frame.data()), DELIGHT_OK);
    // Chroma is checked once after the interleaved pass and again after the planar pass on the
    // same buffer.
    for (size_t i = w * h; i < frame.size(); ++i) ASSERT_EQ(frame[i], 128);
    EXPECT_EQ(delight_process(ctx.get(), frame.data(), 0), DELIGHT_OK);
    for (size_t i = w * h; i < frame.size(); ++i) ASSERT_EQ(frame[i], 128);
}

TEST(DelightProcess, SmallAndLargeVariantsSplitAtHalfAMillionPixels) {
    // 1000 x 500 takes the small variant (3:5), 1000 x 502 the large one (1:1).
    for (int h : {500, 502}) {
        auto ctx = make_context(1000, h);
        auto first = textured_frame(1000, h, 0, 0, 60, 100);
        delight_process(ctx.get(), first.data(), 0);
        // Index 250000 is the luma sample at row 250, column 0 of a 1000-wide frame, which lies
        // inside both heights; previous holds the frame stored by the first call.
        const uint8_t stored = ctx->previous[500 * 1000 / 2];
        auto second = textured_frame(1000, h, 0, 0, 60, 100);
        second[500 * 1000 / 2] = static_cast<uint8_t>(stored + 4);
        delight_process(ctx.get(), second.data(), 0);
        const int blended = ctx->previous[500 * 1000 / 2];
        // With stored = 100 and a new sample of 104, the small variant gives (312 + 500) >> 3 =
        // 101 and the large one (200 + 4) >> 1 = 102. 1000 x 500 is exactly 500000 pixels and
        // still takes the small variant.
        EXPECT_EQ(blended, h == 500 ? (3 * (stored + 4) + 5 * stored) >> 3 : (2 * stored + 4) >> 1) << h;
    }
}

// Motion search edge cases.
TEST(MotionSearch, IdenticalFramesMatchAtZero) {
    const auto f = textured_frame(640, 480, 0, 0);
    global_motion m{9, 9, 9};
    int found = 0;
    // 80, 80 and 3 are the margins and size class that motion_search_params yields for 640 x 480
    // (see SizeClassesAndMargins). m starts at 9 in every field, so the zeros show that all three
    // fields, reserved included, are written.
    EXPECT_EQ(motion_search_global(&m, 640, 480, 80, 80, 3, &found, f.data(), f.data()), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(m.dx, 0);
    EXPECT_EQ(m.dy, 0);
    EXPECT_EQ(m.reserved, 0);
}

TEST(MotionSearch, BrightnessChangeIsNotTrusted) {
    // 704 - 2 * 96... a window of 512 x 300 (a multiple of 64).
    const int w = 640, h = 460, mx = 64, my = 80;
    std::vector<uint8_t> grey(w * h, 100), brighter(w * h, 120), slightly(w * h, 105);
    global_motion m{};
    int found = 7;
    // A uniform rise of 20 levels returns 1 but reports no match and zero motion, while a rise of
    // 5 is reported as found. found starts at 7 each time, so both results are shown to be
    // written.
    EXPECT_EQ(motion_search_global(&m, w, h, mx, my, 3, &found, brighter.data(), grey.data()), 1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(m.dx, 0);
    EXPECT_EQ(m.dy, 0);
    found = 7;
    EXPECT_EQ(motion_search_global(&m, w, h, mx, my, 3, &found, slightly.data(), grey.data()), 1);
    EXPECT_EQ(found, 1);
}

TEST(MotionSearch, TooSmallWindowIsRefused) {
    std::vector<uint8_t> f(100 * 40, 9);
    global_motion m{};
    int found = 1;
    // Margins of 24 and 16 leave a 52 x 8 window; the call returns 0 and clears found.
    EXPECT_EQ(motion_search_global(&m, 100, 40, 24, 16, 1, &found, f.data(), f.data()), 0);
    EXPECT_EQ(found, 0);
}

TEST(MotionSearch, ShiftStaysWithinTheMargins) {
    const int w = 640, h = 480;
    const auto cur = textured_frame(w, h, 0, 0);
    for (int shift : {30, 200}) {
        // The reference sample at (x, y) is the texture at (x - shift, y + shift / 2), so the
        // current frame matches it at dx = shift, dy = -shift / 2, which is 30 and -15 for the
        // first case. A shift of 200 lies beyond the 80 margins, so for that case only the bound
        // on the result is checked.
        const auto ref = textured_frame(w, h, -shift, shift / 2);
        global_motion m{};
        int found = 0;
        motion_search_global(&m, w, h, 80, 80, 3, &found, cur.data(), ref.data());
        EXPECT_LE(std::abs(m.dx), 80);
        EXPECT_LE(std::abs(m.dy), 80);
        if (shift == 30) {
            EXPECT_EQ(m.dx, 30);
            EXPECT_EQ(m.dy, -15);
        }
    }
}

}  // namespace
