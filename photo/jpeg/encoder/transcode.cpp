// Re-encoding the quantised blocks of another coded picture: no transform,
// only the entropy coding is this encoder's own. The blocks come from a
// caller's block source or from one of our decoders.
#include <algorithm>
#include <cstring>

#include "photo/jpeg/decoder/transcode_source.h"
#include "photo/jpeg/encoder/encoder_context.h"

namespace {

// The 16 x 16 MCU forms of the three-component layouts for a source MCU of
// 8 or 12 blocks, luma 2 x 2: 4:2:2 with chroma 1 x 2, 4:4:0 with chroma
// 2 x 1, 4:4:4 with chroma 2 x 2. False for any other pairing.
bool wide_mcu_chroma(int32_t layout, int32_t source_blocks, int* ch, int* cv) {
    if (source_blocks == 8 && layout == JPEG_ENC_LAYOUT_422) *ch = 1, *cv = 2;
    else if (source_blocks == 8 && layout == JPEG_ENC_LAYOUT_440) *ch = 2, *cv = 1;
    else if (source_blocks == 12 && layout == JPEG_ENC_LAYOUT_444) *ch = 2, *cv = 2;
    else return false;
    return true;
}

// The sampling factors of the encoder's MCU form that has `source_blocks`
// blocks: its present form, or, while the frame header is not out and there
// is chroma to widen, the 16 x 16 form of its layout. False when no form has
// that many blocks.
bool form_with_blocks(const JpegEncContext* enc, int32_t source_blocks, int h[3], int v[3]) {
    for (int c = 0; c < enc->components; ++c) h[c] = enc->comp[c].h, v[c] = enc->comp[c].v;
    if (source_blocks == enc->blocks_per_mcu) return true;
    int ch = 0, cv = 0;
    if (enc->headers_written || enc->components != 3 || !wide_mcu_chroma(enc->layout, source_blocks, &ch, &cv))
        return false;
    h[0] = v[0] = 2;
    h[1] = h[2] = ch;
    v[1] = v[2] = cv;
    return true;
}

// Codes from now on with the given factors (the geometry follows).
void use_form(JpegEncContext* enc, const int h[3], const int v[3]) {
    bool same = true;
    for (int c = 0; c < enc->components; ++c) same = same && enc->comp[c].h == h[c] && enc->comp[c].v == v[c];
    if (same) return;
    enc->max_h = enc->max_v = 1;
    for (int c = 0; c < enc->components; ++c) {
        enc->comp[c].h = h[c], enc->comp[c].v = v[c];
        enc->max_h = std::max(enc->max_h, h[c]), enc->max_v = std::max(enc->max_v, v[c]);
    }
    jpeg_enc_set_size(enc, enc->width, enc->height);
}

// One block of ours per block of the source: the source's block count
// picks the layout's MCU form.
bool match_source_blocks(JpegEncContext* enc, int32_t source_blocks) {
    int h[3] = {}, v[3] = {};
    if (!form_with_blocks(enc, source_blocks, h, v)) return false;
    use_form(enc, h, v);
    return enc->blocks_per_mcu == source_blocks;
}

// A decoder's frame: every component must be coded with the source's
// sampling factors (the MCU form of the encoder's layout that has them),
// or the blocks would land elsewhere in the picture.
int match_frame_layout(JpegEncContext* enc, const JpegSourceFrame& frame) {
    if (frame.components != enc->components) return JPEG_ERR_UNSUPPORTED;
    int h[3] = {}, v[3] = {};
    if (!form_with_blocks(enc, frame.blocks_per_mcu, h, v)) return JPEG_ERR_UNSUPPORTED;
    for (int c = 0; c < enc->components; ++c)
        if (h[c] != frame.h[c] || v[c] != frame.v[c]) return JPEG_ERR_UNSUPPORTED;
    use_form(enc, h, v);
    return JPEG_OK;
}

// The copied coefficients keep the source's quantisation, so the stream
// carries the source's tables, numbered as the source numbers them. Once
// the headers are out they must already be those tables.
int take_quant_tables(JpegEncContext* enc, const JpegSourceFrame& frame) {
    constexpr size_t kTableBytes = sizeof enc->quant[0];
    if (enc->headers_written) {
        for (int c = 0; c < enc->components; ++c) {
            const int t = frame.quant_id[c];
            if (enc->comp[c].quant_id != t || std::memcmp(enc->quant[t], frame.quant[c], kTableBytes) != 0)
                return JPEG_ERR_UNSUPPORTED;
        }
        return JPEG_OK;
    }
    for (int c = 0; c < enc->components; ++c) {
        const int t = frame.quant_id[c];
        enc->comp[c].quant_id = t;
        std::memcpy(enc->quant[t], frame.quant[c], kTableBytes);
    }
    return jpeg_enc_update_multipliers(enc);
}

// The transcoding driver over any block source: per MCU the source's MCU
// preparation, the index recorder and the transcoding stage.
int run_source(JpegEncContext* enc, const JpegBlockSource* source, int64_t mcu_count) {
    enc->source = source;
    enc->writer.spectral_end = 63;
    jpeg_write_headers(enc);
    const int64_t total = enc->mcus_per_row * enc->mcu_rows;
    int rc = JPEG_OK;
    for (int64_t i = 0; i < mcu_count && rc == JPEG_OK; ++i) {
        if (enc->mcu_row * enc->mcus_per_row + enc->mcu_column >= total) break;
        rc = source->prepare(source->source);
        if (rc != JPEG_OK) break;
        if (enc->index_missing > 0) jpeg_enc_record_index(enc);
        rc = jpeg_enc_mcu_transcode(enc, enc->mcu_column, enc->mcu_row);
        if (rc != JPEG_OK) break;
        if (++enc->mcu_column == enc->mcus_per_row) {
            enc->mcu_column = 0;
            ++enc->mcu_row;
        }
    }
    enc->source = nullptr;
    return rc;
}

int32_t prepare_decoder_mcu(void* decoder) {
    return jpeg_dec_source_prepare(static_cast<JpegContext*>(decoder));
}

int32_t decode_decoder_block(void* decoder, int32_t block, int16_t* coefficients) {
    return jpeg_dec_source_block(static_cast<JpegContext*>(decoder), block, coefficients);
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

int32_t jpeg_enc_run_block_source(JpegEncContext* enc, const JpegBlockSource* source, int64_t mcu_count) {
    if (!enc || !source || !source->prepare || !source->decode_block || mcu_count < 0) return JPEG_ERR_ARG;
    if (enc->kind != JpegInputKind::kSourceDecoder) return JPEG_ERR_UNSUPPORTED;
    if (!match_source_blocks(enc, source->blocks_per_mcu)) return JPEG_ERR_UNSUPPORTED;
    return run_source(enc, source, mcu_count);
}

int32_t jpeg_enc_run_transcode(JpegEncContext* enc, const JpegTranscodeJob* job) {
    if (!enc || !job || !job->decoder || job->mcu_count < 0) return JPEG_ERR_ARG;
    if (enc->kind != JpegInputKind::kSourceDecoder) return JPEG_ERR_UNSUPPORTED;
    JpegContext* dec = job->decoder;
    JpegSourceFrame frame;
    if (int rc = jpeg_dec_source_frame(dec, &frame)) return rc;
    // A picture of another size (or one whose height is still being counted)
    // would get a frame header that disagrees with its blocks.
    if (frame.width != enc->width || frame.height != enc->height) return JPEG_ERR_ARG;
    if (int rc = match_frame_layout(enc, frame)) return rc;
    if (frame.mcus_across != enc->mcus_per_row || frame.mcu_rows != enc->mcu_rows) return JPEG_ERR_UNSUPPORTED;
    if (int rc = take_quant_tables(enc, frame)) return rc;
    // Both sides stand at the same MCU: the decoder moves to where the
    // encoder goes on.
    const int64_t next = enc->mcu_row * enc->mcus_per_row + enc->mcu_column;
    if (next < enc->mcus_per_row * enc->mcu_rows) {
        if (int rc = jpeg_dec_source_seek(dec, next)) return rc;
    }
    const JpegBlockSource source{dec, frame.blocks_per_mcu, prepare_decoder_mcu, decode_decoder_block};
    return run_source(enc, &source, job->mcu_count);
}
