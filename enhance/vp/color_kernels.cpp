#include "enhance/vp/color_kernels.h"

namespace enhance::vp {
namespace {

// The transformed value before truncation, held within +-1024 so that its
// conversion is defined; the nudge and the final clamp only look at values
// near 0..255, so the bound changes no result. NaN counts as -1024.
inline int32_t bounded_truncate(float x) {
    x = x > -1024.0f ? x : -1024.0f;
    x = x < 1024.0f ? x : 1024.0f;
    return static_cast<int32_t>(x);
}

inline void transform_pair(uint8_t u_in, uint8_t v_in, uint8_t* u_out, uint8_t* v_out,
                           ChromaCoefficients k) {
    const float u = static_cast<float>(u_in) - 128.0f;
    const float v = static_cast<float>(v_in) - 128.0f;
    int32_t uu = bounded_truncate(k.c * u + k.s * v + 128.5f);
    int32_t vv = bounded_truncate(k.c * v - k.s * u + 128.5f);
    const int32_t gap = vv - uu;
    const int32_t nudge = (vv >= 129 && uu <= 127 && gap >= 11 && gap <= 19) ? 2 : 0;
    uu -= nudge;
    vv += nudge;
    *u_out = static_cast<uint8_t>(uu < 0 ? 0 : (uu > 255 ? 255 : uu));
    *v_out = static_cast<uint8_t>(vv < 0 ? 0 : (vv > 255 ? 255 : vv));
}

}  // namespace

void map_luma(const uint8_t* in, uint8_t* out, size_t count, const int32_t* map) {
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(map[i]);
    for (size_t i = 0; i < count; ++i) out[i] = lut[in[i]];
}

void transform_chroma(const uint8_t* u_in, const uint8_t* v_in, uint8_t* u_out, uint8_t* v_out,
                      size_t count, ChromaCoefficients k) {
    for (size_t i = 0; i < count; ++i) transform_pair(u_in[i], v_in[i], u_out + i, v_out + i, k);
}

void transform_chroma_scalar(const uint8_t* u_in, const uint8_t* v_in, uint8_t* u_out,
                             uint8_t* v_out, size_t count, ChromaCoefficients k) {
    for (size_t i = 0; i < count; ++i) transform_pair(u_in[i], v_in[i], u_out + i, v_out + i, k);
}

}  // namespace enhance::vp
