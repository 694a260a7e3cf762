// The MCU stages for samples (in place and with edge padding) and for
// quantised coefficients, the restart step, and the reduced reconstruction
// of each coded block.
#include <algorithm>
#include <cstring>

#include "photo/jpeg/encoder/encoder_context.h"

namespace {

// Edge cases by vertical class x 3 + horizontal class (0 inside, 1 partly
// outside, 2 outside): 0 direct, 1 pad columns, 2 pad rows, 3 pad both,
// 4 fill with 128.
constexpr int kEdgeCase[9] = {0, 1, 4, 2, 3, 4, 4, 4, 4};

int64_t ceil_shift(int64_t v, int s) {
    return (v + (int64_t{1} << s) - 1) >> s;
}

// Reconstruction of one coded block into the component's reconstruction
// plane. Blocks that reach past the picture go through a scratch block and
// only their visible samples are stored.
void reconstruct(JpegEncContext* enc, int16_t* coef, JpegEncComponent& comp, int step, int64_t x, int64_t y,
                 bool clip) {
    const int s = enc->scale_shift;
    const int n = 8 >> s;
    const int64_t plane_stride = comp.recon_stride;
    const int64_t row_stride = plane_stride << comp.row_skip;
    uint8_t* dst = comp.recon_row + (y >> s) * row_stride + (x >> s) * step;
    const JpegIdctStage stage = enc->reconstruct[s];
    if (!clip) {
        stage(dst, coef, step, static_cast<int>(row_stride), comp.dequant, comp.row_skip, comp.last_nonzero,
              enc->idct_work);
        return;
    }
    // Scratch rows of 8 samples, each duplicated row right after its row.
    uint8_t* scratch = enc->recon_scratch;
    stage(scratch, coef, 1, 8 << comp.row_skip, comp.dequant, comp.row_skip, comp.last_nonzero, enc->idct_work);
    const int64_t visible_w = ceil_shift(comp.sample_width, s);
    const int64_t plane_rows = comp.row_skip ? ceil_shift(enc->band_rows, s) : ceil_shift(comp.sample_height, s);
    const int64_t first_row = (y >> s) << comp.row_skip;
    const int64_t cols = std::clamp<int64_t>(visible_w - (x >> s), 0, n);
    const int64_t rows = std::clamp<int64_t>(plane_rows - first_row, 0, int64_t{n} << comp.row_skip);
    uint8_t* base = comp.recon_row + first_row * plane_stride + (x >> s) * step;
    for (int64_t j = 0; j < rows; ++j) {
        uint8_t* out = base + j * plane_stride;
        for (int64_t i = 0; i < cols; ++i) out[i * step] = scratch[8 * j + i];
    }
}

// What follows the transform of a sample block: coding, first-MCU store,
// reconstruction.
inline int finish_block(JpegEncContext* enc, int16_t* coef, JpegEncComponent& comp, int step, int64_t x, int64_t y,
                        bool clip) {
    if (int rc = jpeg_encode_block(&enc->writer, coef, enc->dc_codes[comp.dc_id], enc->ac_codes[comp.ac_id],
                                   &comp.dc_prediction, &comp.last_nonzero)) {
        return rc;
    }
    if (enc->first_mcu.remaining > 0) jpeg_first_mcu_store(enc, coef);
    if (enc->scale_shift >= 0 && comp.recon_row) reconstruct(enc, coef, comp, step, x, y, clip);
    return JPEG_OK;
}

// Copies the samples of a block that reaches past the component's data into
// the edge block, repeating the last column and row.
void pad_block(uint8_t* edge, const uint8_t* src, int step, int64_t stride, int kind, int64_t cols, int64_t rows) {
    if (kind == 4) {
        std::memset(edge, 128, 64);
        return;
    }
    const int64_t use_cols = (kind == 1 || kind == 3) ? cols : 8;
    const int64_t use_rows = (kind == 2 || kind == 3) ? rows : 8;
    for (int64_t r = 0; r < use_rows; ++r) {
        const uint8_t* in = src + r * stride;
        uint8_t* out = edge + 8 * r;
        for (int64_t c = 0; c < use_cols; ++c) out[c] = in[c * step];
        for (int64_t c = use_cols; c < 8; ++c) out[c] = out[use_cols - 1];
    }
    for (int64_t r = use_rows; r < 8; ++r) std::memcpy(edge + 8 * r, edge + 8 * (use_rows - 1), 8);
}

// Every transformed block of the MCU at enc->coef finished in MCU order.
int finish_blocks(JpegEncContext* enc, int64_t column, int64_t row, bool clip) {
    for (int b = 0; b < enc->blocks_per_mcu; ++b) {
        const JpegMcuBlock& block = enc->mcu_blocks[b];
        JpegEncComponent& comp = enc->comp[block.component];
        const int64_t x = comp.h * 8 * column + block.x;
        const int64_t y = comp.v * 8 * row + block.y;
        if (int rc = finish_block(enc, enc->coef + 64 * b, comp, comp.pixel_step, x, y, clip)) return rc;
    }
    return JPEG_OK;
}

}  // namespace

int jpeg_write_restart(JpegEncContext* enc) {
    JpegBitWriter* w = &enc->writer;
    jpeg_writer_pad_byte(w);
    int rc = jpeg_writer_put_byte(w, 0xFF);
    const int r2 = jpeg_writer_put_byte(w, static_cast<uint8_t>(0xD0 + w->restart_number));
    if (!rc) rc = r2;
    w->restart_number = (w->restart_number + 1) & 7;
    for (auto& comp : enc->comp) comp.dc_prediction = 0;
    w->restart_countdown = w->restart_interval;
    return rc;
}

int jpeg_enc_restart_step(JpegEncContext* enc) {
    JpegBitWriter* w = &enc->writer;
    if (w->restart_interval == 0) return JPEG_OK;
    int rc = JPEG_OK;
    if (w->restart_countdown == 0) rc = jpeg_write_restart(enc);
    --w->restart_countdown;
    return rc;
}

void jpeg_enc_transform_mcu(const JpegEncContext* enc, int64_t column, int64_t row, bool edge, int16_t* coef,
                            uint8_t* edge_block) {
    const int n = enc->blocks_per_mcu;
    if (edge) {
        for (int b = 0; b < n; ++b) {
            const JpegMcuBlock& block = enc->mcu_blocks[b];
            const JpegEncComponent& comp = enc->comp[block.component];
            const int step = comp.pixel_step;
            const int64_t x = comp.h * 8 * column + block.x;
            const int64_t y = comp.v * 8 * row + block.y;
            const int64_t w = comp.sample_width > 0 ? comp.sample_width : 1;
            const int64_t h = comp.sample_height > 0 ? comp.sample_height : 1;
            // Chroma on the odd rows of a row-interleaved picture of one row
            // has no samples at all.
            const bool empty = comp.odd_rows && comp.sample_height == 0;
            const int hclass = x + 8 < w ? 0 : (x < w ? 1 : 2);
            const int vclass = y + 8 < h ? 0 : (y < h ? 1 : 2);
            const int kind = empty ? 4 : kEdgeCase[vclass * 3 + hclass];
            const uint8_t* first = comp.row + y * comp.stride + x * step;
            if (kind == 0) {
                enc->fdct(coef + 64 * b, first, step, comp.stride, comp.multipliers);
            } else {
                pad_block(edge_block, first, step, comp.stride, kind, w - x, h - y);
                enc->fdct(coef + 64 * b, edge_block, 1, 8, comp.multipliers);
            }
        }
    } else {
        // Where each block's samples start; the transforms run two blocks
        // at a time.
        const uint8_t* first[12];
        int step[12];
        for (int b = 0; b < n; ++b) {
            const JpegMcuBlock& block = enc->mcu_blocks[b];
            const JpegEncComponent& comp = enc->comp[block.component];
            step[b] = comp.pixel_step;
            const int64_t x = comp.h * 8 * column + block.x;
            const int64_t y = comp.v * 8 * row + block.y;
            first[b] = comp.row + y * comp.stride + x * step[b];
        }
        // The rows of a picture band are read side by side, more of them
        // than the processor's stream prefetchers follow: ask for the cache
        // lines two lines ahead of every fourth MCU.
        if ((column & 3) == 0) {
            for (int c = 0; c < enc->components; ++c) {
                const JpegEncComponent& comp = enc->comp[c];
                const int pixel_step = comp.pixel_step;
                // Addresses only: past the picture's last row nothing is read.
                const uintptr_t ahead = reinterpret_cast<uintptr_t>(comp.row) +
                                        static_cast<uintptr_t>(int64_t{comp.v} * 8 * row * comp.stride +
                                                               int64_t{comp.h} * 8 * column * pixel_step + 128);
                for (int r = 0; r < 8 * comp.v; ++r)
                    __builtin_prefetch(
                        reinterpret_cast<const void*>(ahead + static_cast<uintptr_t>(int64_t{r} * comp.stride)));
            }
        }
        int b = 0;
        for (; b + 1 < n; b += 2) {
            const JpegEncComponent& c0 = enc->comp[enc->mcu_blocks[b].component];
            const JpegEncComponent& c1 = enc->comp[enc->mcu_blocks[b + 1].component];
            enc->fdct_pair(coef + 64 * b, first[b], step[b], c0.stride, c0.multipliers, coef + 64 * (b + 1),
                           first[b + 1], step[b + 1], c1.stride, c1.multipliers);
        }
        if (b < n) {
            const JpegEncComponent& c0 = enc->comp[enc->mcu_blocks[b].component];
            enc->fdct(coef + 64 * b, first[b], step[b], c0.stride, c0.multipliers);
        }
    }
    for (int b = 0; b < n; ++b) coef[64 * b] = jpeg_enc_mark_dc(coef[64 * b], enc->quality_class);
}

bool jpeg_enc_edge_mcu(const JpegEncContext* enc, int64_t mcu_column, int64_t mcu_row) {
    return mcu_column == enc->full_mcus_across || mcu_row >= enc->edge_mcu_row;
}

int jpeg_enc_mcu_samples(JpegEncContext* enc, int64_t column, int64_t row) {
    if (enc->writer.restart_interval) {
        if (int rc = jpeg_enc_restart_step(enc)) return rc;
    }
    enc->data_started = true;
    const bool edge = jpeg_enc_edge_mcu(enc, enc->mcu_column, enc->mcu_row);
    if (edge) return jpeg_enc_mcu_edge(enc, column, row);
    const int n = enc->blocks_per_mcu;
    int16_t* coef = enc->coef;
    jpeg_enc_transform_mcu(enc, column, row, false, coef, enc->edge);
    if (enc->first_mcu.remaining > 0 || enc->scale_shift >= 0) return finish_blocks(enc, column, row, false);
    // Nothing to do between the blocks: the MCU is coded in one call.
    JpegCodedBlock blocks[12];
    for (int b = 0; b < n; ++b) {
        JpegEncComponent& comp = enc->comp[enc->mcu_blocks[b].component];
        blocks[b] = JpegCodedBlock{coef + 64 * b, enc->dc_codes[comp.dc_id], enc->ac_codes[comp.ac_id],
                                   &comp.dc_prediction, &comp.last_nonzero, &enc->ac_coder[comp.ac_id]};
    }
    return jpeg_encode_blocks(&enc->writer, blocks, n);
}

int jpeg_enc_mcu_edge(JpegEncContext* enc, int64_t column, int64_t row) {
    jpeg_enc_transform_mcu(enc, column, row, true, enc->coef, enc->edge);
    return finish_blocks(enc, column, row, true);
}

int jpeg_enc_mcu_coefficients(JpegEncContext* enc, int64_t column, int64_t row) {
    if (enc->writer.restart_interval) {
        if (int rc = jpeg_enc_restart_step(enc)) return rc;
    }
    enc->data_started = true;
    const JpegEncComponent& source = enc->comp[0];
    const uint8_t* blocks = source.row + row * source.stride + column * enc->blocks_per_mcu * 128;
    for (int b = 0; b < enc->blocks_per_mcu; ++b) {
        JpegEncComponent& comp = enc->comp[enc->mcu_blocks[b].component];
        int16_t* coef = enc->coef;
        std::memcpy(coef, blocks + 128 * b, 128);
        if (int rc = jpeg_encode_block(&enc->writer, coef, enc->dc_codes[comp.dc_id], enc->ac_codes[comp.ac_id],
                                       &comp.dc_prediction, &comp.last_nonzero)) {
            return rc;
        }
        if (enc->first_mcu.remaining > 0) jpeg_first_mcu_store(enc, coef);
    }
    return JPEG_OK;
}
