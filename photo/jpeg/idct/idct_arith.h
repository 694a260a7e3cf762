// Arithmetic shared by the scalar stages and the vector kernels: the
// dequantisation product, 32-bit operations that wrap like vector lanes do,
// and the one-dimensional fast transform written once for any lane type.
#pragma once

#include <cstdint>

namespace jpeg_idct {

// (coefficient x entry) >> 6, computed without overflow and saturated to 32 bits.
inline int32_t dequantise(int16_t coefficient, int32_t entry) {
    int32_t product;
    if (__builtin_expect(!__builtin_mul_overflow(static_cast<int32_t>(coefficient), entry, &product), 1))
        return product >> 6;
    const int64_t x = (static_cast<int64_t>(coefficient) * entry) >> 6;
    if (x != static_cast<int32_t>(x)) return x < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(x);
}

// Scalar lanes: two's complement wrapping, arithmetic right shifts.
struct ScalarOps {
    using V = int32_t;
    static V add(V a, V b) { return static_cast<V>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
    static V sub(V a, V b) { return static_cast<V>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
    // (x x c) >> 8 with the product wrapping at 32 bits.
    template <int C>
    static V mulc(V x) {
        return static_cast<V>(static_cast<uint32_t>(x) * static_cast<uint32_t>(C)) >> 8;
    }
};

// The fast transform's 8-bit constants: 1.414213562, 1.847759065, 1.082392200, 2.613125930.
constexpr int kC362 = 362;
constexpr int kC473 = 473;
constexpr int kC277 = 277;
constexpr int kC669 = 669;

// One-dimensional inverse transform of 8 inputs in place (x[0..7] in, the
// samples 0..7 out). With kHalf the inputs 4 to 7 are zero and not read.
template <class Ops, bool kHalf = false>
inline void idct_1d(typename Ops::V* x) {
    using V = typename Ops::V;
    const V zero{};
    const V x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    const V x4 = kHalf ? zero : x[4], x5 = kHalf ? zero : x[5];
    const V x6 = kHalf ? zero : x[6], x7 = kHalf ? zero : x[7];
    // Even part.
    const V t10 = Ops::add(x0, x4), t11 = Ops::sub(x0, x4);
    const V t13 = Ops::add(x2, x6);
    const V t12 = Ops::sub(Ops::template mulc<kC362>(Ops::sub(x2, x6)), t13);
    const V e0 = Ops::add(t10, t13), e3 = Ops::sub(t10, t13);
    const V e1 = Ops::add(t11, t12), e2 = Ops::sub(t11, t12);
    // Odd part.
    const V z13 = Ops::add(x5, x3), z10 = Ops::sub(x5, x3);
    const V z11 = Ops::add(x1, x7), z12 = Ops::sub(x1, x7);
    const V o7 = Ops::add(z11, z13);
    const V u11 = Ops::template mulc<kC362>(Ops::sub(z11, z13));
    const V z5 = Ops::template mulc<kC473>(Ops::add(z10, z12));
    const V u10 = Ops::sub(Ops::template mulc<kC277>(z12), z5);
    const V u12 = Ops::add(Ops::template mulc<-kC669>(z10), z5);
    const V o6 = Ops::sub(u12, o7);
    const V o5 = Ops::sub(u11, o6);
    const V o4 = Ops::add(u10, o5);
    x[0] = Ops::add(e0, o7);
    x[7] = Ops::sub(e0, o7);
    x[1] = Ops::add(e1, o6);
    x[6] = Ops::sub(e1, o6);
    x[2] = Ops::add(e2, o5);
    x[5] = Ops::sub(e2, o5);
    x[4] = Ops::add(e3, o4);
    x[3] = Ops::sub(e3, o4);
}

// Output rule: (sum + 0x40000) >> 11, clamped to 0..255.
inline uint8_t to_sample(int32_t sum) {
    const int32_t v = ScalarOps::add(sum, 0x40000) >> 11;
    if (__builtin_expect(static_cast<uint32_t>(v) > 255, 0)) return v < 0 ? 0 : 255;
    return static_cast<uint8_t>(v);
}

}  // namespace jpeg_idct
