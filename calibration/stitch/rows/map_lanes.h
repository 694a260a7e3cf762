// Lane types of the map kernels: one float, or the eight or sixteen floats
// of an x86-64 vector register, behind the same small set of operations, so
// that one template spells the arithmetic of the plain scalar twin and of
// the vector kernels alike. Arithmetic and comparisons use GCC's vector
// extensions (the same operators as on plain floats); gathers, square roots
// and lane tests use intrinsics.
//
// Each kernel source includes this header under its own target flags, so
// everything here has internal linkage: no copy compiled for one processor
// can stand in for another's.
#pragma once

#include <cstdint>

#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

#include "calibration/stitch_map.h"

namespace {

// Packs one entry per lane: lo = x | wx0 << 16 | wx1 << 24 and
// hi = y | wy0 << 16 | wy1 << 24, the two 32-bit halves of a RemapEntry.
static_assert(sizeof(RemapEntry) == 8);

struct ScalarLanes {
    static constexpr int N = 1;
    using F = float;
    using I = int32_t;
    using M = bool;

    static F load(const float* p) { return *p; }
    static void store(float* p, F v) { *p = v; }
    static F splat(float v) { return v; }
    static I splati(int32_t v) { return v; }
    static I iota() { return 0; }
    static F sqrt(F v) { return __builtin_sqrtf(v); }
    static F abs(F v) { return __builtin_fabsf(v); }
    static I trunc(F v) { return static_cast<int32_t>(v); }
    static F to_float(I v) { return static_cast<float>(v); }
    static F gather(const float* table, I i) { return table[i]; }
    static F lookup(const float* table, I i, int) { return table[i]; }
    // Lookups of several tables at the same indices (see Avx512Lanes).
    struct Window {
        I at;
    };
    static Window window(I i) { return Window{i}; }
    // Indices base + offsets, the offsets below 32.
    static Window window_from(int base, I offsets) { return Window{base + offsets}; }
    static F pick(const float* table, const Window& w) { return table[w.at]; }
    static F select(M m, F a, F b) { return m ? a : b; }
    static I selecti(M m, I a, I b) { return m ? a : b; }
    static M mand(M a, M b) { return a && b; }
    static M mor(M a, M b) { return a || b; }
    static M mnot(M a) { return !a; }
    static M none() { return false; }
    static bool all(M m) { return m; }
    static void store_entries(RemapEntry* out, I lo, I hi) {
        const uint32_t both[2] = {static_cast<uint32_t>(lo), static_cast<uint32_t>(hi)};
        __builtin_memcpy(out, both, sizeof both);
    }
};

#if defined(__AVX2__)
struct Avx2Lanes {
    static constexpr int N = 8;
    using F = float __attribute__((vector_size(32)));
    using I = int32_t __attribute__((vector_size(32)));
    using M = I;   // -1 in a lane that holds, 0 elsewhere

    static F load(const float* p) {
        F v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(float* p, F v) { __builtin_memcpy(p, &v, sizeof v); }
    static F splat(float v) { return (F)_mm256_set1_ps(v); }
    static I splati(int32_t v) { return (I)_mm256_set1_epi32(v); }
    static I iota() { return I{0, 1, 2, 3, 4, 5, 6, 7}; }
    static F sqrt(F v) { return (F)_mm256_sqrt_ps((__m256)v); }
    static F abs(F v) { return (F)((I)v & 0x7fffffff); }
    static I trunc(F v) { return __builtin_convertvector(v, I); }
    static F to_float(I v) { return __builtin_convertvector(v, F); }
    static F gather(const float* table, I i) {
        return (F)_mm256_i32gather_ps(table, (__m256i)i, 4);
    }
    // table[i] from a table of `count` entries (padded to 64).
    static F lookup(const float* table, I i, int) { return gather(table, i); }
    struct Window {
        I at;
    };
    static Window window(I i) { return Window{i}; }
    static Window window_from(int base, I offsets) { return Window{offsets + base}; }
    static F pick(const float* table, const Window& w) { return gather(table, w.at); }
    static F select(M m, F a, F b) { return m ? a : b; }
    static I selecti(M m, I a, I b) { return m ? a : b; }
    static M mand(M a, M b) { return a & b; }
    static M mor(M a, M b) { return a | b; }
    static M mnot(M a) { return ~a; }
    static M none() { return splati(0); }
    static bool all(M m) { return _mm256_movemask_ps((__m256)m) == 0xff; }
    static void store_entries(RemapEntry* out, I lo, I hi) {
        const I first = __builtin_shufflevector(lo, hi, 0, 8, 1, 9, 2, 10, 3, 11);
        const I second = __builtin_shufflevector(lo, hi, 4, 12, 5, 13, 6, 14, 7, 15);
        __builtin_memcpy(out, &first, sizeof first);
        __builtin_memcpy(out + 4, &second, sizeof second);
    }
};
#endif

#if defined(__AVX512F__)
struct Avx512Lanes {
    static constexpr int N = 16;
    using F = float __attribute__((vector_size(64)));
    using I = int32_t __attribute__((vector_size(64)));
    using M = I;

    static F load(const float* p) {
        F v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(float* p, F v) { __builtin_memcpy(p, &v, sizeof v); }
    static F splat(float v) { return (F)_mm512_set1_ps(v); }
    static I splati(int32_t v) { return (I)_mm512_set1_epi32(v); }
    static I iota() { return I{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; }
    static F sqrt(F v) { return (F)_mm512_maskz_sqrt_ps(0xffff, (__m512)v); }
    static F abs(F v) { return (F)((I)v & 0x7fffffff); }
    static I trunc(F v) { return __builtin_convertvector(v, I); }
    static F to_float(I v) { return __builtin_convertvector(v, F); }
    static F gather(const float* table, I i) {
        return (F)_mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xffff, (__m512i)i, table, 4);
    }
    // table[i] from a table of `count` entries (padded to 64): up to 64
    // entries are picked from registers, far cheaper than a gather.
    static F lookup(const float* table, I i, int count) {
        const __m512i at = (__m512i)i;
        const __m512 t0 = _mm512_loadu_ps(table);
        if (count <= 16) return (F)_mm512_maskz_permutexvar_ps(0xffff, at, t0);
        const __m512 low = _mm512_permutex2var_ps(t0, at, _mm512_loadu_ps(table + 16));
        if (count <= 32) return (F)low;
        const __m512 high =
            _mm512_permutex2var_ps(_mm512_loadu_ps(table + 32), at, _mm512_loadu_ps(table + 48));
        return (F)_mm512_mask_blend_ps(_mm512_test_epi32_mask(at, _mm512_set1_epi32(32)), low, high);
    }
    // Lookups of one or several tables at the same indices, which in a row
    // of neighbouring rays mostly lie within 32 entries of each other: then
    // the 32 entries from the least index on are picked from registers,
    // else gathered. The tables need 31 readable entries past the largest
    // index.
    struct Window {
        __m512i at;    // indices, or offsets from base when narrow
        int base;
        bool narrow;
    };
    static Window window(I i) {
        const __m512i at = (__m512i)i;
        I low_v = i, high_v = i;
        auto fold = [&low_v, &high_v](I l, I h) {
            low_v = l < low_v ? l : low_v;
            high_v = h > high_v ? h : high_v;
        };
        fold(__builtin_shufflevector(low_v, low_v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7),
             __builtin_shufflevector(high_v, high_v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
        fold(__builtin_shufflevector(low_v, low_v, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11),
             __builtin_shufflevector(high_v, high_v, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11));
        fold(__builtin_shufflevector(low_v, low_v, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13),
             __builtin_shufflevector(high_v, high_v, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
        fold(__builtin_shufflevector(low_v, low_v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14),
             __builtin_shufflevector(high_v, high_v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
        const int low = low_v[0];
        const int high = high_v[0];
        if (high - low < 32) return Window{_mm512_sub_epi32(at, _mm512_set1_epi32(low)), low, true};
        return Window{at, 0, false};
    }
    static Window window_from(int base, I offsets) { return Window{(__m512i)offsets, base, true}; }
    static F pick(const float* table, const Window& w) {
        if (!w.narrow) return gather(table, (I)w.at);
        const float* from = table + w.base;
        return (F)_mm512_permutex2var_ps(_mm512_loadu_ps(from), w.at, _mm512_loadu_ps(from + 16));
    }
    static F select(M m, F a, F b) { return m ? a : b; }
    static I selecti(M m, I a, I b) { return m ? a : b; }
    static M mand(M a, M b) { return a & b; }
    static M mor(M a, M b) { return a | b; }
    static M mnot(M a) { return ~a; }
    static M none() { return splati(0); }
    static bool all(M m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) == 0xffff; }
    static void store_entries(RemapEntry* out, I lo, I hi) {
        const I first = __builtin_shufflevector(lo, hi, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6,
                                                22, 7, 23);
        const I second = __builtin_shufflevector(lo, hi, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                                 29, 14, 30, 15, 31);
        __builtin_memcpy(out, &first, sizeof first);
        __builtin_memcpy(out + 8, &second, sizeof second);
    }
};
#endif

}  // namespace
