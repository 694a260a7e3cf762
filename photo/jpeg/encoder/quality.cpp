// Quantisation tables from the quality (the Annex K tables scaled), the
// quality class, and the tables derived from them.
#include <algorithm>

#include "photo/jpeg/common/zigzag.h"
#include "photo/jpeg/encoder/encoder_context.h"

namespace {

// ITU-T T.81 Annex K, Tables K.1 (luminance) and K.2 (chrominance), natural order.
constexpr uint16_t kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

constexpr uint16_t kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Multiplies by the factor as a percentage, rounding to nearest, then clamps to 1..255 so each
// entry fits an 8-bit DQT entry and is never zero; factor 20 turns 16 into (320 + 50) / 100 = 3.
void scale_table(const uint16_t base[64], int64_t factor, uint16_t out[64]) {
    for (int i = 0; i < 64; ++i) {
        const int64_t q = (factor * base[i] + 50) / 100;
        out[i] = static_cast<uint16_t>(std::clamp<int64_t>(q, 1, 255));
    }
}

}  // namespace

// Maps quality to a class from 0 to 5: for example 95 falls in class 3, and only 100 gets 5.
int32_t jpeg_enc_quality_class(int64_t quality) {
    if (quality == 100) return 5;
    if (quality >= 96) return 4;
    if (quality >= 94) return 3;
    if (quality >= 90) return 2;
    if (quality >= 40) return 1;
    return 0;
}

// For each component, rebuilds the forward-transform multipliers of its table and marks that table
// pending, so the next headers write it.
int32_t jpeg_enc_update_multipliers(JpegEncContext* enc) {
    if (!enc) return JPEG_ERR_ARG;
    for (int c = 0; c < enc->components; ++c) {
        JpegEncComponent& comp = enc->comp[c];
        const int t = comp.quant_id;
        jpeg_fdct_prepare_multipliers(enc->quant[t], &enc->multipliers[t]);
        comp.multipliers = &enc->multipliers[t];
        // The table the multipliers come from goes into the next header.
        enc->quant_pending[t] = 1;
    }
    return JPEG_OK;
}

int32_t jpeg_enc_update_code_tables(JpegEncContext* enc) {
    if (!enc) return JPEG_ERR_ARG;
    for (int c = 0; c < enc->components; ++c) {
        const JpegEncComponent& comp = enc->comp[c];
        jpeg_derive_huffman_codes(&enc->dc_tables[comp.dc_id], enc->dc_codes[comp.dc_id], kJpegDcCodes);
        jpeg_derive_huffman_codes(&enc->ac_tables[comp.ac_id], enc->ac_codes[comp.ac_id], kJpegAcCodes);
        jpeg_ac_coder_table(enc->ac_codes[comp.ac_id], &enc->ac_coder[comp.ac_id]);
    }
    return JPEG_OK;
}

// The stored quality and its class use the value as given; only the scaling clamps it. q 10 gives
// factor 500, q 75 gives 50 and q 100 gives 0, which the clamp turns into all ones. The
// chrominance cap of 240 acts only for q at most 20 (5000 / 20 = 250).
void jpeg_enc_set_quality(JpegEncContext* enc, int64_t quality) {
    enc->quality = quality;
    enc->quality_class = jpeg_enc_quality_class(quality);
    const int64_t q = std::clamp<int64_t>(quality, 1, 100);
    const int64_t factor = q < 50 ? 5000 / q : 200 - 2 * q;
    scale_table(kLuminance, factor, enc->quant[0]);
    scale_table(kChrominance, std::min<int64_t>(factor, 240), enc->quant[1]);
    jpeg_enc_update_multipliers(enc);
}

void jpeg_enc_prepare_dequant(JpegEncContext* enc) {
    // A negative scale_shift skips this step; otherwise all four tables are prepared and each
    // component points at its own table's result.
    if (enc->scale_shift < 0) return;
    for (int t = 0; t < 4; ++t) jpeg_idct_prepare_dequant(enc->quant[t], enc->scale_shift, enc->dequant[t]);
    for (int c = 0; c < enc->components; ++c) enc->comp[c].dequant = enc->dequant[enc->comp[c].quant_id];
}

void jpeg_enc_transpose_tables(JpegEncContext* enc) {
    // Swaps each entry across the diagonal in every table, so the entry at (u, v) moves to (v, u);
    // the derived data is rebuilt afterwards.
    for (auto& table : enc->quant) {
        for (int u = 0; u < 8; ++u) {
            for (int v = u + 1; v < 8; ++v) std::swap(table[8 * u + v], table[8 * v + u]);
        }
    }
    jpeg_enc_update_multipliers(enc);
    // Every table is marked pending, but the headers write only the ones a component refers to.
    for (int& pending : enc->quant_pending) pending = 1;
    jpeg_enc_prepare_dequant(enc);
}
