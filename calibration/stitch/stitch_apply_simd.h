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

// True when the sixteen-lane kernels may run as well: available(), the
// processor has AVX-512 (F, BW, VL) and they are not switched off.
bool wide();

// Switches the sixteen-lane kernels off (true) or back on, so that tests and
// benchmarks can run the eight-lane kernels on the same machine.
void force_narrow(bool on);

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

}  // namespace stitch_simd
