// Chroma gain: rescales U and V about 128 by how much the luma around each
// chroma sample changed in the tone step, so colours keep their saturation.
#pragma once

#include <cstdint>

struct delight_context;

namespace enhance {

// Planar 4:2:0: the enhanced frame's U and V are rewritten from the unenhanced
// frame's, with the gain of the 2x2 luma block (U: gain, V: gain - 10).
void chroma_gain_apply(const delight_context& ctx, const uint8_t* unenhanced,
                       uint8_t* enhanced);
// The AVX2 form alone (gathers from the gain table; the scalar form on
// processors without AVX2); the dispatcher above prefers AVX-512.
void chroma_gain_apply_avx2(const delight_context& ctx, const uint8_t* unenhanced,
                            uint8_t* enhanced);
// The same through the context's tables only, the reference of the fast forms.
void chroma_gain_apply_scalar(const delight_context& ctx, const uint8_t* unenhanced,
                              uint8_t* enhanced);

// Three full planes: per pixel gain, U with gain + 15 (at most the table's last
// row), V with gain - 15.
void chroma_gain_apply_444(const delight_context& ctx, const uint8_t* unenhanced,
                           uint8_t* enhanced);

}  // namespace enhance
