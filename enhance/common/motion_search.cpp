/*
 * Estimates one whole-pixel shift between two planes whose rows are packed at the width.
 * motion_search_global samples the current frame's central window into a sparse grid once. It then
 * runs three diamond searches over shifts bounded by the margins, scoring each shift by the SAD
 * against the reference at the shifted positions. The scalar, SSE2 and AVX-512 row kernels share
 * one layout and are driven by grid_sad. sample_sum_difference gauges a uniform brightness offset,
 * and motion_search_trusted_shift chains the parameter choice, the search and a length test.
 */
#include "enhance/common/motion_search.h"

#include <algorithm>
#include <cstdlib>

#include "enhance/common/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace enhance {
namespace {

// A sampled row is read as whole 64-byte stripes, each giving 16 samples at offsets 0, 4, ..., 60.
// Sampled rows lie 10 apart, and columns past the last whole stripe are never sampled.
constexpr int kStripe = 64;
constexpr int kSamplesPerStripe = 16;
constexpr int kRowStep = 10;

// Returns the largest of 240, 160, 80, 40 and 24 that is not above raw, else 16. For example, 180
// gives 160, 30 gives 24 and 10 gives 16.
int round_margin(int raw) {
    for (int step : {240, 160, 80, 40, 24}) {
        if (raw >= step) return step;
    }
    return 16;
}

uint32_t sad_row_scalar(const uint8_t* grid, const uint8_t* ref, int stripes) {
    uint32_t sum = 0;
    for (int s = 0; s < stripes; ++s) {
        for (int k = 0; k < kSamplesPerStripe; ++k) {
            sum += static_cast<uint32_t>(std::abs(grid[k] - ref[4 * k]));
        }
        grid += kSamplesPerStripe;
        ref += kStripe;
    }
    return sum;
}

#if defined(__SSE2__)
// Every fourth byte of 64 reference bytes packed into 16, then one SAD.
uint32_t sad_row_sse2(const uint8_t* grid, const uint8_t* ref, int stripes) {
    // Masking each 32-bit lane to its low byte keeps the bytes at offsets 0, 4, 8, and so on.
    // Values 0..255 pass both saturating packs unchanged, so the 16 samples come out in order.
    const __m128i low = _mm_set1_epi32(0xff);
    __m128i total = _mm_setzero_si128();
    for (int s = 0; s < stripes; ++s) {
        const __m128i* r = reinterpret_cast<const __m128i*>(ref);
        const __m128i a = _mm_and_si128(_mm_loadu_si128(r), low);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(r + 1), low);
        const __m128i c = _mm_and_si128(_mm_loadu_si128(r + 2), low);
        const __m128i d = _mm_and_si128(_mm_loadu_si128(r + 3), low);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grid));
        total = _mm_add_epi64(total, _mm_sad_epu8(packed, g));
        grid += kSamplesPerStripe;
        ref += kStripe;
    }
    // _mm_sad_epu8 leaves two 64-bit partial sums, and the low 32 bits of each are added together.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(total) +
                                 _mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
}
#endif

#if defined(__x86_64__)
ENHANCE_AVX512_KERNELS_BEGIN
// The low byte of each of sixteen 32-bit lanes is every fourth reference byte.
__attribute__((target("avx512f"))) uint32_t sad_row_avx512(const uint8_t* grid,
                                                           const uint8_t* ref, int stripes) {
    __m128i total = _mm_setzero_si128();
    for (int s = 0; s < stripes; ++s) {
        // Truncating each 32-bit lane to 8 bits keeps its low byte, which gives the same 16
        // samples the SSE2 path packs.
        const __m128i packed = _mm512_cvtepi32_epi8(_mm512_loadu_si512(ref));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grid));
        total = _mm_add_epi64(total, _mm_sad_epu8(packed, g));
        grid += kSamplesPerStripe;
        ref += kStripe;
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(total) +
                                 _mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
}
ENHANCE_AVX512_KERNELS_END
#endif

template <typename RowSad>
uint32_t grid_sad(const uint8_t* grid, const uint8_t* reference, int window_width,
                  int window_height, size_t row_skip, RowSad row_sad) {
    // The grid pointer walks packed samples, while the reference pointer jumps row_skip after each
    // row to reach the next sampled row.
    const int stripes = window_width / kStripe;
    const int rows = window_height / kRowStep;
    uint32_t sum = 0;
    for (int y = 0; y < rows; ++y) {
        sum += row_sad(grid, reference, stripes);
        grid += static_cast<size_t>(stripes) * kSamplesPerStripe;
        reference += static_cast<size_t>(stripes) * kStripe + row_skip;
    }
    return sum;
}

}  // namespace

// For example, 1920 x 1080 passes no earlier test and gets class 5. 640 x 360 gets class 3,
// because its lo of 360 is at most 700.
void motion_search_params(int width, int height, int* size_class, int* margin_x,
                          int* margin_y) {
    const int lo = std::min(width, height);
    const int hi = std::max(width, height);
    if (lo <= 200 || hi <= 200) {
        *size_class = 1;
    } else if (lo <= 300 || hi <= 400) {
        *size_class = 2;
    } else if (lo <= 700 || hi <= 800) {
        *size_class = 3;
    } else if (lo <= 1000 || hi <= 1400) {
        *size_class = 4;
    } else {
        *size_class = 5;
    }
    // The longer side is divided by 8 and the shorter by 6 before rounding. For 1920 x 1080 this
    // gives margin_x 240 and margin_y round_margin(180) = 160.
    const bool landscape = width >= height;
    *margin_x = round_margin(landscape ? width / 8 : width / 6);
    *margin_y = round_margin(landscape ? height / 6 : height / 8);
}

void motion_sample_grid(const uint8_t* window, int window_width, int /*window_height*/,
                        size_t row_skip, int rows, uint8_t* grid) {
    const int stripes = window_width / kStripe;
    const uint8_t* p = window;
    for (int y = 0; y < rows; ++y) {
        for (int s = 0; s < stripes; ++s) {
            for (int k = 0; k < kSamplesPerStripe; ++k) *grid++ = p[4 * k];
            p += kStripe;
        }
        // row_skip carries p from the end of a row's last whole stripe to the window start ten
        // rows down.
        p += row_skip;
    }
}

uint32_t motion_sample_sad_scalar(const uint8_t* grid, const uint8_t* reference,
                                  int window_width, int window_height, size_t row_skip) {
    return grid_sad(grid, reference, window_width, window_height, row_skip, sad_row_scalar);
}

// AVX-512 is picked at run time. Otherwise the SSE2 form is used, which falls back to scalar when
// SSE2 is not compiled in.
uint32_t motion_sample_sad(const uint8_t* grid, const uint8_t* reference, int window_width,
                           int window_height, size_t row_skip) {
#if defined(__x86_64__)
    if (cpu_has_avx512bw()) {
        return grid_sad(grid, reference, window_width, window_height, row_skip, sad_row_avx512);
    }
#endif
    return motion_sample_sad_sse2(grid, reference, window_width, window_height, row_skip);
}

uint32_t motion_sample_sad_sse2(const uint8_t* grid, const uint8_t* reference, int window_width,
                                int window_height, size_t row_skip) {
#if defined(__SSE2__)
    return grid_sad(grid, reference, window_width, window_height, row_skip, sad_row_sse2);
#else
    return motion_sample_sad_scalar(grid, reference, window_width, window_height, row_skip);
#endif
}

int sample_sum_difference(const uint8_t* grid, const uint8_t* reference, int window_width,
                          int window_height, size_t row_skip) {
    // Walks the same layout as grid_sad, accumulating signed differences in 64 bits. The result is
    // capped at INT32_MAX.
    const int stripes = window_width / kStripe;
    const int rows = window_height / kRowStep;
    int64_t difference = 0;
    for (int y = 0; y < rows; ++y) {
        for (int s = 0; s < stripes; ++s) {
            for (int k = 0; k < kSamplesPerStripe; ++k) difference += grid[k] - reference[4 * k];
            grid += kSamplesPerStripe;
            reference += kStripe;
        }
        reference += row_skip;
    }
    return static_cast<int>(std::min<int64_t>(std::llabs(difference), INT32_MAX));
}

int motion_search_global(global_motion* result, int width, int height, int margin_x,
                         int margin_y, int size_class, int* found, const uint8_t* current,
                         const uint8_t* reference, MotionGrid* scratch) {
    const int window_width = width - 2 * margin_x;
    const int window_height = height - 2 * margin_y;
    // A window narrower than one stripe or lower than one sampled row yields no samples, so the
    // search fails with *found cleared.
    if (margin_x < 0 || margin_y < 0 || window_width < kStripe || window_height < kRowStep) {
        *found = 0;
        return 0;
    }
    const int rows = window_height / kRowStep;
    const int stripes = window_width / kStripe;
    // The skip is the leftover columns, then the right and next left margin, then nine full rows.
    // For example, width 640 with margin_x 80 gives a 480 window ending 32 short, so row_skip = 32
    // + 160 + 5760 = 5952.
    const size_t row_skip = static_cast<size_t>(2 * margin_x) + 9 * static_cast<size_t>(width) +
                            static_cast<size_t>(window_width % kStripe);
    MotionGrid local;
    // A caller's scratch keeps the buffer's capacity across frames; otherwise a local grid is
    // allocated on each call.
    MotionGrid& grid = scratch ? *scratch : local;
    grid.samples.resize(static_cast<size_t>(rows) * stripes * kSamplesPerStripe);
    const size_t window_at = static_cast<size_t>(margin_y) * width + margin_x;
    motion_sample_grid(current + window_at, window_width, window_height, row_skip, rows,
                       grid.samples.data());

    // With |dx| <= margin_x and |dy| <= margin_y, every sampled reference byte stays inside the
    // plane.
    auto reference_at = [&](int dx, int dy) {
        return reference + static_cast<ptrdiff_t>(window_at) +
               static_cast<ptrdiff_t>(dy) * width + dx;
    };
    auto sad = [&](int dx, int dy) {
        return motion_sample_sad(grid.samples.data(), reference_at(dx, dy), window_width,
                                 window_height, row_skip);
    };

    // Classes 1 and 2 start at step 4, class 3 at 8, class 4 at 16 and class 5 at 32.
    const int first_step = size_class < 3 ? 4 : size_class == 3 ? 8 : size_class == 4 ? 16 : 32;
    // t is window_width / 4 per sampled row, close to the grid's sample count, and r allows a mean
    // absolute difference of 10 per sample. For example, a 1440 x 760 window gives t = 27360 and r
    // = 273600.
    const int64_t t = static_cast<int64_t>(window_width >> 2) * (window_height / kRowStep);
    const int64_t r = 10 * t;
    uint32_t best = sad(0, 0);
    uint32_t m = 0xFFFFFF;
    int64_t o = 0;

    enum Direction { kNone, kLeft, kRight, kUp, kDown };
    for (int pass = 1; pass <= 3; ++pass) {
        int dx = 0, dy = 0;
        Direction last = kNone;
        // Each pass restarts at (0, 0) but keeps best, so it moves only to shifts that beat every
        // earlier pass.
        int step = pass == 1 ? first_step : pass == 2 ? 4 * first_step : 1;
        for (;;) {
            struct Candidate { int dx, dy; Direction dir; bool allowed; };
            // A move may not step straight back, since that point was the previous centre.
            // Candidates outside the margins are skipped.
            const Candidate candidates[4] = {
                {dx - step, dy, kLeft, dx - step >= -margin_x && last != kRight},
                {dx + step, dy, kRight, dx + step <= margin_x && last != kLeft},
                {dx, dy - step, kUp, dy - step >= -margin_y && last != kDown},
                {dx, dy + step, kDown, dy + step <= margin_y && last != kUp},
            };
            const Candidate* chosen = nullptr;
            for (const Candidate& c : candidates) {
                if (!c.allowed) continue;
                const uint32_t value = sad(c.dx, c.dy);
                // Only a strict improvement counts, so a tie keeps the earlier candidate in the
                // order left, right, up, down.
                if (value < best) {
                    best = value;
                    chosen = &c;
                }
            }
            if (chosen) {
                dx = chosen->dx;
                dy = chosen->dy;
                last = chosen->dir;
                continue;
            }
            if (step == 1) break;
            // The step halves and drops to 1 once it is below 5. A start of 32 therefore runs 32,
            // 16, 8, 4, 1, and failing at step 1 ends the pass.
            step = step < 5 ? 1 : step / 2;
            last = kNone;
        }

        // *result is written only when this pass lowered best below the last recorded value.
        if (best < m) {
            *result = {dx, dy, 0};
            m = best;
        }
        // A mean absolute difference of at most 10 per sample is trusted at once.
        if (best <= r) {
            *found = 1;
            return 1;
        }
        // The signed sum difference at the pass-1 position measures a uniform brightness change.
        // It is taken once and reused by the later passes.
        if (pass == 1) {
            o = sample_sum_difference(grid.samples.data(), reference_at(dx, dy), window_width,
                                      window_height, row_skip);
        }
        // A SAD within r plus that offset is accepted. *found is 1 only if the offset stays within
        // 11 per sample.
        if (best < r + o) {
            *found = o <= 11 * t ? 1 : 0;
            return 1;
        }
        if (pass == 3) {
            // After the last pass, a SAD under three times that allowance returns 1 and leaves
            // *found untouched.
            if (best < 3 * (r + o)) return 1;
            *found = 0;
            return 0;
        }
    }
    return 0;
}

bool motion_search_trusted_shift(int width, int height, const uint8_t* current,
                                 const uint8_t* reference, int longest, global_motion* shift,
                                 MotionGrid* scratch) {
    int size_class = 0, margin_x = 0, margin_y = 0;
    motion_search_params(width, height, &size_class, &margin_x, &margin_y);
    *shift = {0, 0, 0};
    int found = 0;
    const int searched = motion_search_global(shift, width, height, margin_x, margin_y,
                                              size_class, &found, current, reference, scratch);
    // The shift is accepted only if the search succeeded, marked it trusted, and |dx| + |dy| is
    // below longest.
    return searched == 1 && found == 1 && std::abs(shift->dx) + std::abs(shift->dy) < longest;
}

}  // namespace enhance
