/*
 * Local tone mapping of an 8-bit luma plane. The frame is shrunk by 4, 8 or 16, depending on its
 * pixel count, and box means of the small plane are taken. Tables are built from histogram
 * statistics, and each full-size pixel is mapped through an input curve, minus surround terms read
 * from the upsampled small planes, then through an inverse table. ToneWorkspace::prepare sizes
 * every buffer for one frame size, and enhance_local_tone prepares again only when the size
 * changes. apply_rows walks the output rows, keeping two interpolated small rows per plane and
 * reusing them as the row weights advance; a scalar or AVX2 row kernel does the per-pixel work.
 */
#include "enhance/local_tone.h"

#include <algorithm>
#include <new>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace enhance {
namespace {

// prepare copies the first set into the workspace weights when the scale is 4, and the second for
// scales 8 and 16; they reach the table builders through ToneInputs.
constexpr float kQuarterWeights[3] = {0.6f, 0.4f, 0.0f};
constexpr float kSmallWeights[3] = {0.4f, 0.3f, 0.3f};

// One small-plane row interpolated to full width: v = (P[c] 1024 +
// (P[c+1] - P[c]) e + 512) >> 10, and P[c] alone where e is 0.
void interpolate_small_row(const uint8_t* row, const AxisEntry* columns, int width,
                           int32_t* out) {
    for (int x = 0; x < width; ++x) {
        const AxisEntry e = columns[x];
        const int a = row[e.index];
        // Weights are in 1024ths: P[c] = 100, P[c+1] = 120 and e = 512 give (102400 + 10240 + 512)
        // >> 10 = 110. A zero weight never reads P[c+1], so an entry on the last column needs no
        // neighbour.
        out[x] = e.weight == 0 ? a : (a * 1024 + (row[e.index + 1] - a) * e.weight + 512) >> 10;
    }
}

// Per plane, the two small rows above and below the current output row, already widened to full
// width; the vertical weight blends them.
struct RowPair {
    int32_t* top[3];
    int32_t* bottom[3];
};

// The same 1024ths blend as the row interpolation, taken down the columns; t = 0 returns top
// exactly.
inline int vertical(int top, int bottom, int t) { return (top * 1024 + (bottom - top) * t + 512) >> 10; }

// Each result is then held within 25 of the byte already in the destination: a destination of 100
// and a looked-up 140 give 125.
void tone_row_scalar(const RowPair& rows, const bool* active, int t, const uint8_t* src,
                     uint8_t* dst, int width, const ToneTables& tables) {
    for (int x = 0; x < width; ++x) {
        int index = tables.in_curve[src[x]];
        for (int k = 0; k < 3; ++k) {
            if (active[k]) index -= tables.surround[k][vertical(rows.top[k][x], rows.bottom[k][x], t)];
        }
        // Subtracting the surround terms can leave the table's range, so the index is pinned to
        // its first or last entry.
        index = std::clamp(index, 0, kInverseSize - 1);
        const int n = tables.inverse[index];
        const int c = dst[x];
        dst[x] = static_cast<uint8_t>(std::clamp(n, c - 25, c + 25));
    }
}

#if defined(__x86_64__)
// Eight pixels per step with the scalar kernel's arithmetic, using gathers for the table lookups
// and a shift by 10 for the multiply by 1024. When width is not a multiple of 8, the remaining
// pixels go to the scalar kernel with every pointer advanced by x.
__attribute__((target("avx2"))) void tone_row_avx2(const RowPair& rows, const bool* active,
                                                   int t, const uint8_t* src, uint8_t* dst,
                                                   int width, const ToneTables& tables) {
    const __m256i weight = _mm256_set1_epi32(t);
    const __m256i round = _mm256_set1_epi32(512);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi32(kInverseSize - 1);
    const __m256i limit = _mm256_set1_epi32(25);
    const __m256i pick = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i y = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
        __m256i index = _mm256_i32gather_epi32(tables.in_curve, y, 4);
        for (int k = 0; k < 3; ++k) {
            if (!active[k]) continue;
            const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.top[k] + x));
            const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.bottom[k] + x));
            const __m256i delta = _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), weight);
            const __m256i s = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(top, 10), delta), round), 10);
            index = _mm256_sub_epi32(index, _mm256_i32gather_epi32(tables.surround[k], s, 4));
        }
        index = _mm256_min_epi32(_mm256_max_epi32(index, zero), last);
        const __m256i n = _mm256_i32gather_epi32(tables.inverse, index, 4);
        const __m256i c = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + x)));
        const __m256i out = _mm256_min_epi32(_mm256_max_epi32(n, _mm256_sub_epi32(c, limit)),
                                             _mm256_add_epi32(c, limit));
        // The saturating packs work within each 128-bit half, leaving pixels 0-3 in dword 0 and
        // 4-7 in dword 4; pick joins them into the low 8 bytes. Saturation also keeps the ±25
        // clamp's result, which can reach -25 or 280, within 0..255.
        const __m256i words = _mm256_packus_epi32(out, out);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, pick)));
    }
    if (x < width) tone_row_scalar(RowPair{{rows.top[0] + x, rows.top[1] + x, rows.top[2] + x},
                                           {rows.bottom[0] + x, rows.bottom[1] + x, rows.bottom[2] + x}},
                                   active, t, src + x, dst + x, width - x, tables);
}

// Queried once; the function-local static keeps the answer for later calls.
bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// The upsample table holds width column entries followed by height row entries, each a small-plane
// index and a 1024ths weight. Scratch must hold six full-width int32 rows, a top and a bottom for
// each plane.
template <typename RowKernel>
void apply_rows(const AxisEntry* upsample, const uint8_t* const planes[3], int small_width,
                int small_height, const uint8_t* source, uint8_t* destination, int width,
                int height, const ToneTables& tables, int32_t* scratch, RowKernel kernel) {
    (void)small_width;
    // A plane whose 256 surround entries are all zero would subtract nothing, so its rows are
    // never interpolated and never read.
    bool active[3];
    for (int k = 0; k < 3; ++k) {
        active[k] = std::any_of(tables.surround[k], tables.surround[k] + 256,
                                [](int32_t v) { return v != 0; });
    }
    RowPair rows;
    for (int k = 0; k < 3; ++k) {
        rows.top[k] = scratch + static_cast<size_t>(2 * k) * width;
        rows.bottom[k] = scratch + static_cast<size_t>(2 * k + 1) * width;
    }
    const AxisEntry* columns = upsample;
    const AxisEntry* row_entries = upsample + width;
    int held_top = -1, held_bottom = -1;
    for (int y = 0; y < height; ++y) {
        const int o = row_entries[y].index;
        const int t = row_entries[y].weight;
        // The bottom row is the next small row, unless the weight is 0 or the top is the last
        // small row; then both rows are the same and the blend returns it unchanged.
        const int second = (o < small_height - 1 && t > 0) ? o + 1 : o;
        // Rows are rebuilt only when the pair changes. Moving from pair (3, 4) to (4, 5), the old
        // bottom is the new top, so the buffers are swapped and only the bottom is interpolated
        // again.
        if (o != held_top || second != held_bottom) {
            const bool reuse = (o == held_bottom);
            for (int k = 0; k < 3; ++k) {
                if (!active[k]) continue;
                const uint8_t* plane = planes[k];
                if (reuse) {
                    std::swap(rows.top[k], rows.bottom[k]);
                } else {
                    interpolate_small_row(plane + static_cast<size_t>(o) * small_width, columns,
                                          width, rows.top[k]);
                }
                interpolate_small_row(plane + static_cast<size_t>(second) * small_width, columns,
                                      width, rows.bottom[k]);
            }
            held_top = o;
            held_bottom = second;
        }
        // Source and destination rows are taken width bytes apart.
        const size_t at = static_cast<size_t>(y) * width;
        kernel(rows, active, t, source + at, destination + at, width, tables);
    }
}

}  // namespace

// Scale 4 applies up to kQuarterScaleMax pixels, 8 up to kEighthScaleMax, and 16 above that. Sizes
// whose small plane would be under 2 on a side are refused: width 7 at scale 4 gives 1. Half and
// quarter buffers are always sized; eighth and sixteenth only when the scale reaches them.
bool ToneWorkspace::prepare(int w, int h) {
    const int64_t pixels = static_cast<int64_t>(w) * h;
    const int s = pixels <= kQuarterScaleMax ? 4 : (pixels <= kEighthScaleMax ? 8 : 16);
    if (w / s < 2 || h / s < 2) return false;
    try {
        width = w;
        height = h;
        scale = s;
        small_width = w / s;
        small_height = h / s;
        std::copy_n(s == 4 ? kQuarterWeights : kSmallWeights, 3, weights);
        half.resize(static_cast<size_t>(w / 2) * (h / 2));
        quarter.resize(static_cast<size_t>(w / 4) * (h / 4));
        to_half.prepare(w, h, w / 2, h / 2);
        to_quarter.prepare(w / 2, h / 2, w / 4, h / 4);
        if (s >= 8) {
            eighth.resize(static_cast<size_t>(w / 8) * (h / 8));
            to_eighth.prepare(w / 4, h / 4, w / 8, h / 8);
        }
        if (s >= 16) {
            sixteenth.resize(static_cast<size_t>(w / 16) * (h / 16));
            to_sixteenth.prepare(w / 8, h / 8, w / 16, h / 16);
        }
        box_means.resize(2 * static_cast<size_t>(small_width) * small_height);
        stats.integral.reserve(small_width, small_height);
        upsample.resize(static_cast<size_t>(w) + h);
        upsample_table_fill(small_width, small_height, w, h, 1, upsample, nullptr);
        rows.resize(6 * static_cast<size_t>(w));
    } catch (const std::bad_alloc&) {
        width = height = 0;
        return false;
    }
    return true;
}

// Returns the first level at which the running count passes 0.3% of the pixels: with 1,000,000
// pixels the threshold is 3000. An empty plane gives 0 for the level and for bright_share, the
// fraction of pixels at 250 or above.
int luma_histogram_stats(const uint8_t* plane, int width, int stride, int height,
                         float* bright_share, Histogram& counts) {
    histogram_count(plane, width, stride, height, counts);
    const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const auto threshold = static_cast<uint64_t>(0.003f * static_cast<float>(n));
    int clip = 0;
    uint64_t below = 0;
    for (int level = 0; level < 256; ++level) {
        below += counts[level];
        if (below > threshold) {
            clip = level;
            break;
        }
    }
    uint64_t bright = 0;
    for (int level = 250; level < 256; ++level) bright += counts[level];
    *bright_share = n ? static_cast<float>(bright) / static_cast<float>(n) : 0.0f;
    return clip;
}

void apply_tone_tables_scalar(const AxisEntry* upsample, const uint8_t* const planes[3],
                              int small_width, int small_height, const uint8_t* source,
                              uint8_t* destination, int width, int height,
                              const ToneTables& tables, int32_t* rows) {
    apply_rows(upsample, planes, small_width, small_height, source, destination, width, height,
               tables, rows, tone_row_scalar);
}

// The AVX2 kernel is used when the CPU reports it; otherwise, and on other architectures, the
// scalar kernel runs the same integer arithmetic.
void apply_tone_tables(const AxisEntry* upsample, const uint8_t* const planes[3],
                       int small_width, int small_height, const uint8_t* source,
                       uint8_t* destination, int width, int height, const ToneTables& tables,
                       int32_t* rows) {
#if defined(__x86_64__)
    if (cpu_has_avx2()) {
        apply_rows(upsample, planes, small_width, small_height, source, destination, width,
                   height, tables, rows, tone_row_avx2);
        return;
    }
#endif
    apply_tone_tables_scalar(upsample, planes, small_width, small_height, source, destination,
                             width, height, tables, rows);
}

void enhance_local_tone(const uint8_t* source, uint8_t* destination, int* mode, int width,
                        int stride, int height, float strength, float contrast, int variant,
                        ToneWorkspace& ws) {
    // When preparation fails, the destination is left unwritten.
    if ((ws.width != width || ws.height != height) && !ws.prepare(width, height)) return;

    // The small plane: halve twice, then once or twice more for larger frames.
    ws.to_half.run(source, ws.half.data());
    ws.to_quarter.run(ws.half.data(), ws.quarter.data());
    const uint8_t* small = ws.quarter.data();
    if (ws.scale >= 8) {
        ws.to_eighth.run(small, ws.eighth.data());
        small = ws.eighth.data();
    }
    if (ws.scale >= 16) {
        ws.to_sixteenth.run(small, ws.sixteenth.data());
        small = ws.sixteenth.data();
    }

    static constexpr int kBoxSizes[2] = {2, 4};
    int small_mean = 0;
    int lowest = 0;
    // box_means receives two planes of the small size, which become the second and third surround
    // planes. small_mean goes to the table builders; lowest is not read again.
    plane_stats_box_means(small, ws.box_means.data(), &small_mean, &lowest, ws.small_width,
                          ws.small_width, ws.small_height, kBoxSizes, 2, ws.stats);

    float bright_share = 0.0f;
    const int clip = luma_histogram_stats(source, width, stride, height, &bright_share,
                                          ws.histogram);
    // A clip level of 11 or less sets mode to 0 through the caller's pointer, so the change lasts
    // into later calls that pass the same variable.
    if (clip <= 11 && *mode != 0) *mode = 0;

    ToneInputs in{*mode, clip, {ws.weights[0], ws.weights[1], ws.weights[2]}, bright_share,
                  strength, contrast, small_mean};
    if (variant == 0) {
        build_tone_tables(in, ws.tables);
    } else {
        build_tone_tables_direct(in, ws.tables);
    }

    const size_t plane_size = static_cast<size_t>(ws.small_width) * ws.small_height;
    // The order here matches the surround tables: the small plane is paired with surround[0] and
    // the two box-mean planes with surround[1] and surround[2].
    const uint8_t* planes[3] = {small, ws.box_means.data(), ws.box_means.data() + plane_size};
    apply_tone_tables(ws.upsample.data(), planes, ws.small_width, ws.small_height, source,
                      destination, width, height, ws.tables, ws.rows.data());
}

}  // namespace enhance
