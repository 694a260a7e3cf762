// Vector kernels of the stitch appliers (x86-64 AVX2, chosen at run time).
// Each computes exactly what the scalar loop in stitch_apply.cpp computes.
#pragma once

#include <cstdint>

#include "calibration/stitch_map.h"

namespace stitch_simd {

// True when the processor runs the AVX2 kernels and they are not switched off.
bool available();

// Switches the vector kernels off (true) or back on, so that tests and
// benchmarks can run the plain scalar loops on the same machine.
void force_scalar(bool on);

// out[i] = bilinear luma sample of m[i], i = 0 .. count - 1. The plane must
// have readable bytes up to two past the last sample's lower-right pixel (in
// an I420 frame the chroma planes follow the luma plane).
void luma_run(const uint8_t* plane, int stride, const RemapEntry* m, uint8_t* out, int count);

// out[i] = blend of the samples of m1[i] (weight w[i], or `weight` for all
// when w is null) and m2[i].
void luma_blend_run(const uint8_t* plane, int stride, const RemapEntry* m1, const RemapEntry* m2,
                    const int* w, int weight, uint8_t* out, int count);

// Chroma of count blocks: block j takes the entry m[2 j] and writes
// out_u[j], out_v[j] from the U and V planes (nearest). Reads m[0 .. 2 count - 1]
// and up to three bytes before each chroma sample (the preceding plane).
void chroma_run(const uint8_t* u, const uint8_t* v, int chroma_stride, const RemapEntry* m,
                uint8_t* out_u, uint8_t* out_v, int count);

// Plan runs (stitch_plan.h): out[i] = sample at source offset off[i] with the
// packed weights w[i] (wx0 | wx1 << 8 | wy0 << 16 | wy1 << 24). `readable`
// offsets (at least count) may be read from off on, to ask for the source
// rows of the pixels that follow the run.
void plan_luma_run(const uint8_t* plane, int stride, const int32_t* off, const uint32_t* w,
                   uint8_t* out, int count, int64_t readable);
// out[i] = blend of the samples (off1[i], w1[i]) with weight wa[i] (or `weight`
// when wa is null) and (off2[i], w2[i]).
void plan_luma_blend_run(const uint8_t* plane, int stride, const int32_t* off1, const uint32_t* w1,
                         const int32_t* off2, const uint32_t* w2, const int* wa, int weight,
                         uint8_t* out, int count);

// out_u[j] = u[c[j]], out_v[j] = v[c[j]] for j < count. Reads up to three
// bytes before each sample (the preceding plane); `readable` offsets (at
// least count) may be read from c on.
void plan_chroma_run(const uint8_t* u, const uint8_t* v, const int32_t* c, uint8_t* out_u,
                     uint8_t* out_v, int count, int64_t readable);

}  // namespace stitch_simd
