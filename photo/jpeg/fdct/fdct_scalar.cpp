// The scalar forward transform: columns into a 16-bit work block, then rows
// with quantisation.
#include "photo/jpeg/fdct/fdct_kernels.h"

namespace jpeg_fdct {
namespace {

// One pass of the scaled DCT over eight values s[0..7] (read with stride
// `in`) into out[0..7] (written with stride `outs`); `bias` is subtracted
// from each of the four sums of the even part (the level shift of 128 on
// both samples of a pair in the column pass, 0 in the row pass).
template <class In, class Out>
inline void butterflies(const In* s, int in, Out* out, int outs, int bias) {
    const int s0 = s[0], s1 = s[in], s2 = s[2 * in], s3 = s[3 * in];
    const int s4 = s[4 * in], s5 = s[5 * in], s6 = s[6 * in], s7 = s[7 * in];
    const int t0 = s0 + s7 - bias, t1 = s1 + s6 - bias;
    const int t2 = s2 + s5 - bias, t3 = s3 + s4 - bias;
    const int e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
    out[0] = static_cast<Out>(e10 + e11);
    out[4 * outs] = static_cast<Out>(e10 - e11);
    const int z1 = ((e12 + e13) * 45) >> 6;
    out[2 * outs] = static_cast<Out>(e13 + z1);
    out[6 * outs] = static_cast<Out>(e13 - z1);

    const int d7 = s0 - s7, d6 = s1 - s6, d5 = s2 - s5, d4 = s3 - s4;
    const int o10 = d4 + d5, o11 = d5 + d6, o12 = d6 + d7;
    const int z5 = ((o10 - o12) * 3) >> 3;
    const int z2 = z5 + ((o10 * 17) >> 5);
    const int z4 = o12 + ((o12 * 19) >> 6) + z5;
    const int z3 = (o11 * 45) >> 6;
    const int z11 = d7 + z3, z13 = d7 - z3;
    out[5 * outs] = static_cast<Out>(z13 + z2);
    out[3 * outs] = static_cast<Out>(z13 - z2);
    out[1 * outs] = static_cast<Out>(z11 + z4);
    out[7 * outs] = static_cast<Out>(z11 - z4);
}

}  // namespace

void fdct_scalar(int16_t* coef, const uint8_t* first, int pixel_step, int row_stride,
                 const JpegFdctMultipliers* multipliers, bool rounding) {
    int16_t work[64];
    for (int j = 0; j < 8; ++j) butterflies(first + j * pixel_step, row_stride, work + j, 8, 256);

    for (int k = 0; k < 8; ++k) {
        int row[8];
        butterflies(work + 8 * k, 1, row, 1, 0);
        for (int u = 0; u < 8; ++u) {
            const int i = 8 * k + u;
            const int32_t p = row[u] * static_cast<int32_t>(multipliers->multiplier[i]);
            const uint32_t add = rounding ? multipliers->rounding[i] : 0;
            // Without branches: signs are as likely as not.
            const int32_t sign = p >> 31;  // 0 or -1
            const uint32_t magnitude = (static_cast<uint32_t>(p) ^ static_cast<uint32_t>(sign)) - static_cast<uint32_t>(sign);
            const auto q = static_cast<int32_t>((magnitude + add) >> 15);
            coef[i] = static_cast<int16_t>((q ^ sign) - sign);
        }
    }
}

}  // namespace jpeg_fdct
