// Constant tables of the forward transform and the multiplier tables built
// from a quantisation table.
#include "photo/jpeg/fdct/fdct.h"

// round(4096 / (f(u) f(v))) with f(0) = 1, f(k) = sqrt(2) cos(k pi / 16),
// u the row (vertical frequency), v the column.
const uint16_t jpeg_fdct_scale[64] = {
     4096,  2953,  3135,  3483,  4096,  5213,  7568, 14846,
     2953,  2129,  2260,  2511,  2953,  3759,  5457, 10703,
     3135,  2260,  2399,  2666,  3135,  3990,  5793, 11363,
     3483,  2511,  2666,  2962,  3483,  4433,  6436, 12625,
     4096,  2953,  3135,  3483,  4096,  5213,  7568, 14846,
     5213,  3759,  3990,  4433,  5213,  6635,  9633, 18895,
     7568,  5457,  5793,  6436,  7568,  9633, 13985, 27432,
    14846, 10703, 11363, 12625, 14846, 18895, 27432, 53809,
};

namespace {

// round(32768 / n); 32768 / n is never exactly half-way for n in 1..255.
constexpr std::array<uint16_t, 256> make_reciprocals() {
    std::array<uint16_t, 256> r{};
    r[0] = 32768;
    for (int n = 1; n < 256; ++n) r[n] = static_cast<uint16_t>((32768 + n / 2) / n);
    return r;
}

}  // namespace

const std::array<uint16_t, 256> jpeg_fdct_reciprocal = make_reciprocals();

void jpeg_fdct_prepare_multipliers(const uint16_t quant[64], JpegFdctMultipliers* out) {
    for (int i = 0; i < 64; ++i) {
        const unsigned q = quant[i] & 0xFF;
        const uint32_t scale = jpeg_fdct_scale[i];
        out->multiplier[i] = static_cast<uint16_t>((scale * jpeg_fdct_reciprocal[q]) >> 15);
        out->rounding[i] = static_cast<uint16_t>(q >= 2 ? 16384 : scale >> 1);
    }
}
