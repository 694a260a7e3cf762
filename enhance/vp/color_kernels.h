// The per-sample loops of the colour stage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace enhance::vp {

// out[i] = low 8 bits of map[in[i]]; in and out may be the same buffer.
void map_luma(const uint8_t* in, uint8_t* out, size_t count, const int32_t* map);

// The chroma transform's two coefficients: cos a and sin a times the gains.
struct ChromaCoefficients {
    float c;
    float s;
};

// For each pair (U, V) with u = U - 128 and v = V - 128:
// U' = truncate(c u + s v + 128.5), V' = truncate(c v - s u + 128.5); a pair
// with V' >= 129, U' <= 127 and 11 <= V' - U' <= 19 moves to (U' - 2, V' + 2);
// both are clamped to 0..255. Outputs may be the inputs.
void transform_chroma(const uint8_t* u_in, const uint8_t* v_in, uint8_t* u_out, uint8_t* v_out,
                      size_t count, ChromaCoefficients k);
// The forms the above chooses from: one pair at a time, and eight.
void transform_chroma_scalar(const uint8_t* u_in, const uint8_t* v_in, uint8_t* u_out,
                             uint8_t* v_out, size_t count, ChromaCoefficients k);
#if defined(__x86_64__)
void transform_chroma_avx2(const uint8_t* u_in, const uint8_t* v_in, uint8_t* u_out,
                           uint8_t* v_out, size_t count, ChromaCoefficients k);
#endif

}  // namespace enhance::vp
