// AVX2 kernels of the stitch appliers: eight output pixels at a time, the
// four neighbours fetched with two 32-bit gathers per row of eight.
#include "calibration/stitch/stitch_apply_simd.h"

#include <immintrin.h>

#include "calibration/stitch/stitch_apply.h"

namespace stitch_simd {

namespace {

#define AVX2 __attribute__((target("avx2")))

// Splits eight entries into their first words (x, wx0, wx1) and second
// words (y, wy0, wy1), one entry per 32-bit lane, in order.
AVX2 inline void load_entries(const RemapEntry* m, __m256i* xw, __m256i* yw) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 4));
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i a = _mm256_permutevar8x32_epi32(lo, order);   // x0..x3 | y0..y3
    const __m256i b = _mm256_permutevar8x32_epi32(hi, order);   // x4..x7 | y4..y7
    *xw = _mm256_permute2x128_si256(a, b, 0x20);
    *yw = _mm256_permute2x128_si256(a, b, 0x31);
}

// Low 16 bits of each lane as a signed value.
AVX2 inline __m256i low16(__m256i v) {
    return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
}

// Bilinear samples at eight source offsets with packed weights
// (wx0 | wx1 << 8 | wy0 << 16 | wy1 << 24), one per 32-bit lane.
AVX2 inline __m256i bilinear8(const uint8_t* plane, __m256i stride, __m256i offset,
                              __m256i weights) {
    const int* base = reinterpret_cast<const int*>(plane);
    const __m256i top = _mm256_i32gather_epi32(base, offset, 1);
    const __m256i bottom = _mm256_i32gather_epi32(base, _mm256_add_epi32(offset, stride), 1);
    // Bytes 0 and 1 of a lane to 16-bit halves: (p(x), p(x + 1)) and (wx0, wx1).
    const __m256i spread = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1,
                                            0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    const __m256i wx = _mm256_shuffle_epi8(weights, spread);
    const __m256i t = _mm256_madd_epi16(_mm256_shuffle_epi8(top, spread), wx);
    const __m256i b = _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, spread), wx);
    const __m256i wy0 = _mm256_and_si256(_mm256_srli_epi32(weights, 16), _mm256_set1_epi32(0xff));
    const __m256i wy1 = _mm256_srli_epi32(weights, 24);
    __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(t, wy0), _mm256_mullo_epi32(b, wy1));
    sum = _mm256_add_epi32(sum, _mm256_set1_epi32(32768));
    return _mm256_srli_epi32(sum, 16);
}

// Bilinear samples of eight map entries.
AVX2 inline __m256i sample8(const uint8_t* plane, __m256i stride, const RemapEntry* m) {
    __m256i xw, yw;
    load_entries(m, &xw, &yw);
    const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(low16(yw), stride), low16(xw));
    const __m256i weights = _mm256_or_si256(_mm256_srli_epi32(xw, 16),
                                            _mm256_and_si256(yw, _mm256_set1_epi32(-65536)));
    return bilinear8(plane, stride, offset, weights);
}

// The low byte of each of eight lanes, stored as eight bytes.
AVX2 inline void store8(uint8_t* out, __m256i v) {
    const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1);
    const __m256i packed = _mm256_shuffle_epi8(v, pick);
    const uint32_t lo = static_cast<uint32_t>(_mm256_extract_epi32(packed, 0));
    const uint32_t hi = static_cast<uint32_t>(_mm256_extract_epi32(packed, 4));
    const uint64_t bytes = lo | (static_cast<uint64_t>(hi) << 32);
    __builtin_memcpy(out, &bytes, 8);
}

AVX2 void luma_run_avx2(const uint8_t* plane, int stride, const RemapEntry* m, uint8_t* out,
                        int count) {
    const __m256i s = _mm256_set1_epi32(stride);
    int i = 0;
    for (; i + 8 <= count; i += 8) store8(out + i, sample8(plane, s, m + i));
    for (; i < count; ++i) out[i] = static_cast<uint8_t>(remap_sample(plane, stride, m[i]));
}

AVX2 void luma_blend_run_avx2(const uint8_t* plane, int stride, const RemapEntry* m1,
                              const RemapEntry* m2, const int* w, int weight, uint8_t* out,
                              int count) {
    const __m256i s = _mm256_set1_epi32(stride);
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i round = _mm256_set1_epi32(128);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i wa = w ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i))
                             : _mm256_set1_epi32(weight);
        const __m256i a = sample8(plane, s, m1 + i);
        const __m256i b = sample8(plane, s, m2 + i);
        __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(a, wa),
                                     _mm256_mullo_epi32(b, _mm256_sub_epi32(full, wa)));
        store8(out + i, _mm256_srli_epi32(_mm256_add_epi32(v, round), 8));
    }
    for (; i < count; ++i) {
        uint32_t wa = static_cast<uint32_t>(w ? w[i] : weight);
        out[i] = remap_blend(remap_sample(plane, stride, m1[i]), wa,
                             remap_sample(plane, stride, m2[i]));
    }
}

AVX2 void chroma_run_avx2(const uint8_t* u, const uint8_t* v, int chroma_stride,
                          const RemapEntry* m, uint8_t* out_u, uint8_t* out_v, int count) {
    const __m256i cs = _mm256_set1_epi32(chroma_stride);
    const __m256i back = _mm256_set1_epi32(3);
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        // Entries 2j, 2j + 2, ..., 2j + 14: the first 64-bit word of each pair.
        __m256i q[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i e =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 2 * j + 4 * k));
            q[k] = _mm256_permute4x64_epi64(e, 0x08);   // entries 0 and 2 in the low half
        }
        const __m256i lo = _mm256_permute2x128_si256(q[0], q[1], 0x20);
        const __m256i hi = _mm256_permute2x128_si256(q[2], q[3], 0x20);
        const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256i a = _mm256_permutevar8x32_epi32(lo, order);
        const __m256i b = _mm256_permutevar8x32_epi32(hi, order);
        const __m256i xw = _mm256_permute2x128_si256(a, b, 0x20);
        const __m256i yw = _mm256_permute2x128_si256(a, b, 0x31);
        const __m256i x = _mm256_srai_epi32(low16(xw), 1);
        const __m256i y = _mm256_srai_epi32(low16(yw), 1);
        // Each byte is fetched as the top byte of the word that ends on it, so
        // no read passes the end of the V plane.
        const __m256i at = _mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y, cs), x), back);
        const __m256i gu = _mm256_srli_epi32(
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(u), at, 1), 24);
        const __m256i gv = _mm256_srli_epi32(
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(v), at, 1), 24);
        store8(out_u + j, gu);
        store8(out_v + j, gv);
    }
    for (; j < count; ++j) {
        const RemapEntry& e = m[2 * j];
        size_t i = static_cast<size_t>(e.y / 2) * chroma_stride + e.x / 2;
        out_u[j] = u[i];
        out_v[j] = v[i];
    }
}

}  // namespace

namespace {
bool scalar_forced = false;
}

bool available() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have && !scalar_forced;
}

void force_scalar(bool on) {
    scalar_forced = on;
}

namespace {
bool narrow_forced = false;
}

bool wide() {
    static const bool have = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return have && available() && !narrow_forced;
}

void force_narrow(bool on) {
    narrow_forced = on;
}

void luma_run(const uint8_t* plane, int stride, const RemapEntry* m, uint8_t* out, int count) {
    luma_run_avx2(plane, stride, m, out, count);
}

void luma_blend_run(const uint8_t* plane, int stride, const RemapEntry* m1, const RemapEntry* m2,
                    const int* w, int weight, uint8_t* out, int count) {
    luma_blend_run_avx2(plane, stride, m1, m2, w, weight, out, count);
}

void chroma_run(const uint8_t* u, const uint8_t* v, int chroma_stride, const RemapEntry* m,
                uint8_t* out_u, uint8_t* out_v, int count) {
    chroma_run_avx2(u, v, chroma_stride, m, out_u, out_v, count);
}

}  // namespace stitch_simd
