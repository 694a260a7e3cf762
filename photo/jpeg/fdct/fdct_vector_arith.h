// The transform's arithmetic on vectors of 16-bit lanes, written once for the
// 128-bit and the 256-bit kernels. Each kernel file includes it with its own
// lane operations (struct Ops: add, sub, high-half signed product, set1 and
// the unpacks), so every
// name here has internal linkage and keeps the instruction set of the file
// that includes it.
#pragma once

#include <cstdint>

namespace jpeg_fdct {
namespace {

// The constants of the scalar kernel as high-half multipliers: (x * c) >> k
// equals the high half of x * (c << (16 - k)); where that multiplier would
// not fit a signed 16-bit lane, the high half of 2x * (c << (15 - k)).
constexpr int16_t kMul45of64Doubled = 23040;  // 45/64, on 2x
constexpr int16_t kMul3of8 = 24576;           // 3/8
constexpr int16_t kMul17of32Doubled = 17408;  // 17/32, on 2x
constexpr int16_t kMul19of64 = 19456;         // 19/64

// One pass of the scaled DCT over eight vectors in place (lane by lane);
// `bias` is subtracted from each sum of the even part's first stage (the
// level shift of 128 on both samples of a pair in the column pass, 0 in the
// row pass).
template <class Ops, class V>
inline void butterflies(V v[8], V bias) {
    const V t0 = Ops::sub(Ops::add(v[0], v[7]), bias);
    const V t1 = Ops::sub(Ops::add(v[1], v[6]), bias);
    const V t2 = Ops::sub(Ops::add(v[2], v[5]), bias);
    const V t3 = Ops::sub(Ops::add(v[3], v[4]), bias);
    const V d7 = Ops::sub(v[0], v[7]);
    const V d6 = Ops::sub(v[1], v[6]);
    const V d5 = Ops::sub(v[2], v[5]);
    const V d4 = Ops::sub(v[3], v[4]);

    const V e10 = Ops::add(t0, t3), e13 = Ops::sub(t0, t3);
    const V e11 = Ops::add(t1, t2), e12 = Ops::sub(t1, t2);
    v[0] = Ops::add(e10, e11);
    v[4] = Ops::sub(e10, e11);
    const V s = Ops::add(e12, e13);
    const V z1 = Ops::mulhi(Ops::add(s, s), Ops::set1(kMul45of64Doubled));
    v[2] = Ops::add(e13, z1);
    v[6] = Ops::sub(e13, z1);

    const V o10 = Ops::add(d4, d5);
    const V o11 = Ops::add(d5, d6);
    const V o12 = Ops::add(d6, d7);
    const V z5 = Ops::mulhi(Ops::sub(o10, o12), Ops::set1(kMul3of8));
    const V z2 = Ops::add(z5, Ops::mulhi(Ops::add(o10, o10), Ops::set1(kMul17of32Doubled)));
    const V z4 = Ops::add(Ops::add(o12, Ops::mulhi(o12, Ops::set1(kMul19of64))), z5);
    const V z3 = Ops::mulhi(Ops::add(o11, o11), Ops::set1(kMul45of64Doubled));
    const V z11 = Ops::add(d7, z3), z13 = Ops::sub(d7, z3);
    v[5] = Ops::add(z13, z2);
    v[3] = Ops::sub(z13, z2);
    v[1] = Ops::add(z11, z4);
    v[7] = Ops::sub(z11, z4);
}

// Transposes the 8 x 8 lanes of every 128-bit half.
template <class Ops, class V>
inline void transpose(V v[8]) {
    const V a0 = Ops::unpacklo16(v[0], v[1]), a1 = Ops::unpackhi16(v[0], v[1]);
    const V a2 = Ops::unpacklo16(v[2], v[3]), a3 = Ops::unpackhi16(v[2], v[3]);
    const V a4 = Ops::unpacklo16(v[4], v[5]), a5 = Ops::unpackhi16(v[4], v[5]);
    const V a6 = Ops::unpacklo16(v[6], v[7]), a7 = Ops::unpackhi16(v[6], v[7]);
    const V b0 = Ops::unpacklo32(a0, a2), b1 = Ops::unpackhi32(a0, a2);
    const V b2 = Ops::unpacklo32(a1, a3), b3 = Ops::unpackhi32(a1, a3);
    const V b4 = Ops::unpacklo32(a4, a6), b5 = Ops::unpackhi32(a4, a6);
    const V b6 = Ops::unpacklo32(a5, a7), b7 = Ops::unpackhi32(a5, a7);
    v[0] = Ops::unpacklo64(b0, b4);
    v[1] = Ops::unpackhi64(b0, b4);
    v[2] = Ops::unpacklo64(b1, b5);
    v[3] = Ops::unpackhi64(b1, b5);
    v[4] = Ops::unpacklo64(b2, b6);
    v[5] = Ops::unpackhi64(b2, b6);
    v[6] = Ops::unpacklo64(b3, b7);
    v[7] = Ops::unpackhi64(b3, b7);
}

}  // namespace
}  // namespace jpeg_fdct
