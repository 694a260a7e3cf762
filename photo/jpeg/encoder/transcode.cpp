// Re-encoding the quantised blocks of another coded picture: no transform,
// only the entropy coding is this encoder's own.
#include <cstring>

#include "photo/jpeg/encoder/encoder_context.h"

namespace {

// Sampling factors that give one block of ours per block of the source when
// the source's MCU has 8 or 12 blocks.
bool match_source_blocks(JpegEncContext* enc, int32_t source_blocks) {
    if (source_blocks == enc->blocks_per_mcu) return true;
    if (enc->headers_written || enc->components != 3) return false;
    int ch = 0, cv = 0;
    if (source_blocks == 8 && enc->layout == 1) ch = 1, cv = 2;
    else if (source_blocks == 8 && enc->layout == 2) ch = 2, cv = 1;
    else if (source_blocks == 12 && enc->layout == 3) ch = 2, cv = 2;
    else return false;
    enc->max_h = enc->max_v = 2;
    enc->comp[0].h = enc->comp[0].v = 2;
    for (int c = 1; c < 3; ++c) enc->comp[c].h = ch, enc->comp[c].v = cv;
    jpeg_enc_set_size(enc, enc->width, enc->height);
    return enc->blocks_per_mcu == source_blocks;
}

}  // namespace

int jpeg_enc_mcu_transcode(JpegEncContext* enc, int64_t, int64_t) {
    if (enc->writer.restart_interval) {
        if (int rc = jpeg_enc_restart_step(enc)) return rc;
    }
    enc->data_started = true;
    const JpegBlockSource* source = enc->source;
    for (int b = 0; b < enc->blocks_per_mcu; ++b) {
        JpegEncComponent& comp = enc->comp[enc->mcu_blocks[b].component];
        std::memset(enc->coef, 0, 128);
        if (int rc = source->decode_block(source->source, b, enc->coef)) return rc;
        if (int rc = jpeg_encode_block(&enc->writer, enc->coef, enc->dc_codes[comp.dc_id], enc->ac_codes[comp.ac_id],
                                       &comp.dc_prediction, &comp.last_nonzero)) {
            return rc;
        }
        if (enc->first_mcu.remaining > 0) jpeg_first_mcu_store(enc, enc->coef);
    }
    return JPEG_OK;
}

int32_t jpeg_enc_run_transcode(JpegEncContext* enc, const JpegBlockSource* source, int64_t mcu_count) {
    if (!enc || !source || !source->prepare || !source->decode_block || mcu_count < 0) return JPEG_ERR_ARG;
    if (enc->kind != JpegInputKind::kSourceDecoder) return JPEG_ERR_UNSUPPORTED;
    if (!match_source_blocks(enc, source->blocks_per_mcu)) return JPEG_ERR_UNSUPPORTED;
    enc->source = source;
    enc->writer.spectral_end = 63;
    jpeg_write_headers(enc);
    const int64_t total = enc->mcus_per_row * enc->mcu_rows;
    for (int64_t i = 0; i < mcu_count; ++i) {
        if (enc->mcu_row * enc->mcus_per_row + enc->mcu_column >= total) break;
        if (int rc = source->prepare(source->source)) return rc;
        if (enc->index_missing > 0) jpeg_enc_record_index(enc);
        if (int rc = jpeg_enc_mcu_transcode(enc, enc->mcu_column, enc->mcu_row)) return rc;
        if (++enc->mcu_column == enc->mcus_per_row) {
            enc->mcu_column = 0;
            ++enc->mcu_row;
        }
    }
    return JPEG_OK;
}
