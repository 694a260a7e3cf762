// The denoiser's entry points: argument checks, results, the frame list,
// alignment of every reference, thresholds and tables, progress lines, the
// spatial-first variant, and the noise it removes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "enhance/denoise.h"
#include "enhance/denoise/engine/denoise_context.h"
#include "enhance/denoise/engine/denoise_tables.h"
#include "enhance/denoise/engine/noise_thresholds.h"
#include "tests/enhance/denoise/denoise_frames.h"

namespace {

using namespace denoise_test;

// The Context returned frees itself through denoise_free when it goes out of scope.
Context make(int w, int h) { return make_context(w, h); }

// Progress callback: the opaque pointer is the vector given to denoise_set_progress, and each line
// is copied into it.
void collect(void* lines, const char* text) {
    static_cast<std::vector<std::string>*>(lines)->push_back(text);
}

// Six frames of a pan over one canvas: frame i starts at (40 + 4i, 40 - 2i).
struct Pan {
    static constexpr int w = 192, h = 176;
    // The canvas is 120 samples larger each way, so every window stays inside it. x reaches at
    // most 40 + 4 × 5 + 192 = 252 ≤ 312, and y drops to at least 40 - 10 = 30.
    Canvas canvas{w + 120, h + 120, 9};
    std::vector<Frame> frames;
    // Each frame gets its own seed (100 + i), so the noise differs from frame to frame. A sigma of
    // 0 leaves the frames clean.
    explicit Pan(int count = 6, double sigma = 0) {
        for (int i = 0; i < count; ++i) {
            Frame f = canvas.window(40 + 4 * i, 40 - 2 * i, w, h);
            frames.push_back(sigma > 0 ? with_noise(std::move(f), sigma, 100 + i) : std::move(f));
        }
    }
    // The pointers refer into `frames` and stay valid only while the Pan lives and `frames` is not
    // resized.
    std::vector<uint8_t*> pointers() {
        std::vector<uint8_t*> p;
        for (auto& f : frames) p.push_back(f.data());
        return p;
    }
};

TEST(DenoiseCreate, RefusesSizesOutsideTheEngine) {
    EXPECT_EQ(denoise_create(nullptr), nullptr);
    // Odd sizes, 62 wide, 174 high, 16386 either way and a negative width are all refused, while
    // 64x176 is accepted.
    for (auto [w, h] : {std::pair{62, 176}, std::pair{64, 174}, std::pair{65, 176}, std::pair{64, 177},
                        std::pair{16386, 176}, std::pair{64, 16386}, std::pair{-64, 176}}) {
        const denoise_params p{0, w, h, {0, 0, 0}};
        EXPECT_EQ(denoise_create(&p), nullptr) << w << "x" << h;
    }
    EXPECT_NE(make(64, 176), nullptr);
    // Freeing a null context must simply return.
    denoise_free(nullptr);
}

struct ArgumentCase {
    const char* name;
    int n, index;
    int null_frame;        // index of a frame pointer set to null, or -1
    int destination_from;  // -1: own buffer; k: inside frame k
};

class DenoiseArguments : public ::testing::TestWithParam<ArgumentCase> {};

// `before` and `own` (filled with 3s) are copies by value, so any byte written to an input or to
// the destination makes the test fail.
TEST_P(DenoiseArguments, AreRefusedWithoutWriting) {
    const auto c = GetParam();
    Pan pan;
    auto ctx = make(Pan::w, Pan::h);
    auto frames = pan.pointers();
    if (c.null_frame >= 0) frames[c.null_frame] = nullptr;
    Frame own(frame_bytes(Pan::w, Pan::h), 3);
    // A non-negative destination_from points 7 bytes into that frame, so the destination overlaps
    // the target or a reference.
    uint8_t* destination = c.destination_from < 0 ? own.data() : pan.frames[c.destination_from].data() + 7;
    const auto before = pan.frames;
    EXPECT_EQ(denoise_frames(ctx.get(), frames.data(), c.n, c.index, destination), DENOISE_REFUSED);
    EXPECT_EQ(pan.frames, before);
    EXPECT_EQ(own, Frame(own.size(), 3));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DenoiseArguments,
    ::testing::Values(ArgumentCase{"no frames", 0, 0, -1, -1}, ArgumentCase{"seven frames", 7, 0, -1, -1},
                      ArgumentCase{"negative index", 3, -1, -1, -1}, ArgumentCase{"index past n", 3, 3, -1, -1},
                      ArgumentCase{"null frame", 4, 0, 2, -1},
                      ArgumentCase{"destination inside the target", 2, 1, -1, 1},
                      ArgumentCase{"destination inside a reference", 3, 0, -1, 2}),
    [](const auto& info) {
        // gtest parameter names allow only letters, digits and underscores, so spaces become
        // underscores.
        std::string name = info.param.name;
        for (auto& ch : name) if (ch == ' ') ch = '_';
        return name;
    });

TEST(DenoiseFrames, NullContextFramesOrDestination) {
    Pan pan(2);
    auto frames = pan.pointers();
    Frame out(frame_bytes(Pan::w, Pan::h));
    auto ctx = make(Pan::w, Pan::h);
    // Each null argument is refused on its own, with the other two valid.
    EXPECT_EQ(denoise_frames(nullptr, frames.data(), 2, 0, out.data()), DENOISE_REFUSED);
    EXPECT_EQ(denoise_frames(ctx.get(), nullptr, 2, 0, out.data()), DENOISE_REFUSED);
    EXPECT_EQ(denoise_frames(ctx.get(), frames.data(), 2, 0, nullptr), DENOISE_REFUSED);
}

TEST(DenoiseFrames, ProgressLinesInOrder) {
    Pan pan(3);
    auto ctx = make(Pan::w, Pan::h);
    std::vector<std::string> lines;
    denoise_set_progress(ctx.get(), collect, &lines);
    Frame out(frame_bytes(Pan::w, Pan::h));
    auto frames = pan.pointers();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(denoise_frames(ctx.get(), frames.data(), 3, 1, out.data()), DENOISE_TEMPORAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the engine writes to no stream";
    std::vector<std::string> want{"start spatial denoise image "};
    for (int band = 0; band < 4; ++band) {
        for (const char* line : {"finish NLM image L0 ", "finish NLM image L1 ", "finish spatial denoise image ",
                                 "finish combine image "}) {
            want.push_back(line);
        }
    }
    want.push_back("finish all denoise  ");
    EXPECT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines, want);

    // A null callback stops the lines even though a user pointer is still passed.
    denoise_set_progress(ctx.get(), nullptr, &lines);
    lines.clear();
    denoise_frames(ctx.get(), frames.data(), 3, 1, out.data());
    EXPECT_TRUE(lines.empty());
}

// n = 1 runs only the spatial stage: chroma is the target's, byte for byte.
// n = 2 merges. The inputs are never modified.
TEST(DenoiseFrames, ResultsAndUntouchedInputs) {
    Pan pan(6, 6.0);
    auto ctx = make(Pan::w, Pan::h);
    auto frames = pan.pointers();
    const auto before = pan.frames;
    const size_t luma = static_cast<size_t>(Pan::w) * Pan::h;
    Frame out(frame_bytes(Pan::w, Pan::h));

    // With n = 1, only the spatial stage runs: chroma is copied unchanged and luma is altered.
    EXPECT_EQ(denoise_frames(ctx.get(), frames.data(), 1, 0, out.data()), DENOISE_SPATIAL);
    EXPECT_TRUE(std::equal(out.begin() + luma, out.end(), pan.frames[0].begin() + luma));
    EXPECT_NE(Frame(out.begin(), out.begin() + luma), Frame(pan.frames[0].begin(), pan.frames[0].begin() + luma));

    EXPECT_EQ(denoise_frames(ctx.get(), frames.data(), 2, 1, out.data()), DENOISE_TEMPORAL);
    EXPECT_EQ(denoise_frames(ctx.get(), frames.data(), 6, 5, out.data()), DENOISE_TEMPORAL);
    // Compared after all three calls, so none of them wrote to an input.
    EXPECT_EQ(pan.frames, before);
}

// Denoises frame `index` of the pan with all its frames; the context stays.
Context denoise_pan(Pan& pan, int index, Frame& out) {
    auto ctx = make(Pan::w, Pan::h);
    auto frames = pan.pointers();
    out.resize(frame_bytes(Pan::w, Pan::h));
    denoise_frames(ctx.get(), frames.data(), static_cast<int>(frames.size()), index, out.data());
    return ctx;
}

TEST(DenoiseFrames, FrameListKeepsTheOrderOfTheOthers) {
    Pan pan(4);
    Frame out;
    auto ctx = denoise_pan(pan, 2, out);
    const auto frames = pan.pointers();
    EXPECT_EQ(ctx->frame_count, 4);
    // With 4 frames and index 2, the target comes first, then the others in their original order.
    // Two slots stay null, and the seventh slot holds the destination.
    const std::array<uint8_t*, 7> want{frames[2], frames[0], frames[1], frames[3], nullptr, nullptr, out.data()};
    EXPECT_EQ(ctx->frame_list, want);
}

// Every one of the five references is aligned, the fifth too: frame i of the
// pan matches the target (frame 0) at (4i, -2i).
TEST(DenoiseFrames, AlignsAllFiveReferences) {
    Pan pan(6);
    Frame out;
    auto ctx = denoise_pan(pan, 0, out);
    // offsets[i - 1] belongs to reference i, in frame_list order. For example, reference 3 must be
    // at (-12, 6).
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(ctx->offsets[i - 1].dx, -4 * i) << "reference " << i;
        EXPECT_EQ(ctx->offsets[i - 1].dy, 2 * i) << "reference " << i;
        EXPECT_EQ(ctx->offsets[i - 1].reserved, 0);
    }
    // And the merge searched the fifth reference: blocks of it were accepted.
    EXPECT_GT(std::count_if(ctx->records[4].begin(), ctx->records[4].end(),
                            [](const enhance::block_match_record& r) { return r.matched == 1; }),
              0);
}

TEST(Thresholds, FromNoiseLevels) {
    struct Case { int y, u, v, luma, limit, chroma; };
    // In every row, the limit is the luma threshold × 3 / 2, rounded down: 15 gives 22 and 60
    // gives 90. Noise levels (0,0,0) and (3,3,3) give the same thresholds.
    for (const Case c : {Case{0, 0, 0, 10, 15, 7}, Case{5, 4, 2, 15, 22, 8}, Case{3, 3, 3, 10, 15, 7},
                         Case{4, 2, 4, 12, 18, 8}, Case{20, 9, 11, 60, 90, 22}}) {
        const auto t = enhance::noise_thresholds(c.y, c.u, c.v);
        EXPECT_EQ(t.luma_threshold, c.luma) << c.y;
        EXPECT_EQ(t.luma_limit, c.limit) << c.y;
        EXPECT_EQ(t.chroma_threshold, c.chroma) << c.u << "," << c.v;
    }
}

TEST(Tables, ReciprocalsSquaresRoots) {
    auto ctx = make(64, 176);
    // The values match 4096 / k truncated, with 0 at index 0. For example, 4096 / 48 = 85.3 gives
    // 85, and 4096 / 96 = 42.7 gives 42.
    EXPECT_EQ(ctx->reciprocal[0], 0);
    EXPECT_EQ(ctx->reciprocal[1], 4096);
    EXPECT_EQ(ctx->reciprocal[32], 128);
    EXPECT_EQ(ctx->reciprocal[48], 85);
    EXPECT_EQ(ctx->reciprocal[96], 42);
    const int32_t* squares = enhance::denoise_squares_table();
    const int32_t* roots = enhance::denoise_root_table();
    EXPECT_EQ(squares[255], 65025);
    EXPECT_EQ(squares[7], 49);
    // Roots are rounded to the nearest integer: √3 ≈ 1.73 gives 2, √7 ≈ 2.65 gives 3, and √6399 ≈
    // 79.99 gives 80.
    for (auto [k, root] : {std::pair{0, 0}, std::pair{2, 1}, std::pair{3, 2}, std::pair{6, 2},
                           std::pair{7, 3}, std::pair{6399, 80}, std::pair{6400, 80}}) {
        EXPECT_EQ(roots[k], root) << k;
    }
}

// Contexts created on several threads at once share the same tables.
TEST(Tables, CreatedConcurrently) {
    std::vector<std::thread> threads;
    std::vector<const int32_t*> seen(8);
    for (int i = 0; i < 8; ++i) {
        // Each thread writes only its own slot of `seen`, and the slots are read after every join.
        // The test therefore checks that all contexts see one table.
        threads.emplace_back([i, &seen] {
            auto ctx = make(64, 176);
            seen[i] = enhance::denoise_root_table();
        });
    }
    for (auto& t : threads) t.join();
    for (const int32_t* table : seen) EXPECT_EQ(table, seen[0]);
    EXPECT_EQ(seen[0][100], 10);
}

TEST(SpatialFirst, NeedsAFrameListOfTheContextsSize) {
    Pan pan(3);
    auto ctx = make(Pan::w, Pan::h);
    auto frames = pan.pointers();
    const denoise_params settings{0, Pan::w, Pan::h, {0, 0, 0}};
    // Refused before any denoise_frames call on this context.
    EXPECT_EQ(denoise_frames_spatial_first(ctx.get(), &settings, frames.data(), nullptr, 3), DENOISE_REFUSED)
        << "no frame list yet";
    Frame out(frame_bytes(Pan::w, Pan::h));
    ASSERT_EQ(denoise_frames(ctx.get(), frames.data(), 3, 0, out.data()), DENOISE_TEMPORAL);
    const denoise_params other{0, Pan::w + 2, Pan::h, {0, 0, 0}};
    // After a 3-frame call, the variant is refused for a different width, for counts 4 and 0, and
    // for a null context or null settings.
    EXPECT_EQ(denoise_frames_spatial_first(ctx.get(), &other, frames.data(), nullptr, 3), DENOISE_REFUSED);
    EXPECT_EQ(denoise_frames_spatial_first(ctx.get(), &settings, frames.data(), nullptr, 4), DENOISE_REFUSED);
    EXPECT_EQ(denoise_frames_spatial_first(ctx.get(), &settings, frames.data(), nullptr, 0), DENOISE_REFUSED);
    EXPECT_EQ(denoise_frames_spatial_first(nullptr, &settings, frames.data(), nullptr, 3), DENOISE_REFUSED);
    EXPECT_EQ(denoise_frames_spatial_first(ctx.get(), nullptr, frames.data(), nullptr, 3), DENOISE_REFUSED);
}

// After a call, the variant smooths the list's frames in place, reports the
// spatial stage's 17 lines per frame, and merges into the call's destination.
TEST(SpatialFirst, RunsOnTheLastFrameList) {
    Pan pan(3, 6.0);
    auto ctx = make(Pan::w, Pan::h);
    auto frames = pan.pointers();
    Frame out(frame_bytes(Pan::w, Pan::h));
    ASSERT_EQ(denoise_frames(ctx.get(), frames.data(), 3, 0, out.data()), DENOISE_TEMPORAL);
    const auto before = pan.frames;
    const auto first_result = out;
    std::vector<std::string> lines;
    denoise_set_progress(ctx.get(), collect, &lines);
    const denoise_params settings{0, Pan::w, Pan::h, {0, 0, 0}};
    EXPECT_EQ(denoise_frames_spatial_first(ctx.get(), &settings, frames.data(), nullptr, 3), DENOISE_TEMPORAL);
    // 17 lines per frame: the 18 of a full call without "finish all denoise  ".
    EXPECT_EQ(lines.size(), 3u * 17);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "start spatial denoise image "), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "finish all denoise  "), 0);
    // The frames in the list are changed in place, and `out`, the earlier call's destination, is
    // rewritten with a different merge.
    for (int i = 0; i < 3; ++i) EXPECT_NE(pan.frames[i], before[i]) << "frame " << i;
    EXPECT_NE(out, first_result);
    EXPECT_FALSE(ctx->weight_table_present);
}

// Six noisy frames of a pan over a smooth texture: away from the 32 samples
// along the frame's edges, where the spatial stage flattens the residuals
// wherever they vary, the result is much closer to the clean target than the
// noisy target is.
TEST(DenoiseFrames, RemovesNoiseFromAPan) {
    constexpr int w = 320, h = 240;
    const Canvas canvas(w + 60, h + 60, 4, 16);
    // Sigma 8 must gain more than 3 dB and sigma 12 more than 4 dB. The canvas is 60 samples
    // larger each way: x reaches 30 + 20 + 320 = 370 ≤ 380, and y drops to at least 20.
    for (auto [sigma, gain] : {std::pair{8.0, 3.0}, std::pair{12.0, 4.0}}) {
        std::vector<Frame> clean, noisy;
        std::vector<uint8_t*> frames;
        for (int i = 0; i < 6; ++i) {
            clean.push_back(canvas.window(30 + 4 * i, 30 - 2 * i, w, h));
            noisy.push_back(with_noise(clean.back(), sigma, 50 + i));
        }
        for (auto& f : noisy) frames.push_back(f.data());
        auto ctx = make(w, h);
        Frame out(frame_bytes(w, h));
        ASSERT_EQ(denoise_frames(ctx.get(), frames.data(), 6, 2, out.data()), DENOISE_TEMPORAL);
        // Luma only (indexes below w × h), skipping 32 samples on each side. The ratio is taken
        // against clean frame 2, the target.
        auto interior = [&](const Frame& f) {
            double sum = 0;
            size_t count = 0;
            for (int y = 32; y < h - 32; ++y) {
                for (int x = 32; x < w - 32; ++x) {
                    const double d = f[static_cast<size_t>(y) * w + x] - clean[2][static_cast<size_t>(y) * w + x];
                    sum += d * d;
                    ++count;
                }
            }
            return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
        };
        const double before = interior(noisy[2]), after = interior(out);
        EXPECT_GT(after, before + gain) << "sigma " << sigma << ": " << before << " dB to " << after << " dB";
    }
}

}  // namespace
