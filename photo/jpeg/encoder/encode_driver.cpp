// The encode call, the row-band driver, the plain MCU driver, the input
// setter, finishing and the in-memory copy.
#include <algorithm>

#include "photo/jpeg/encoder/encoder_context.h"

namespace {

// Rounds up for positive b, e.g. ceil_div(17, 8) = 3.
int64_t ceil_div(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// A component with a smaller vertical factor and no row skip gets half the reconstructed rows,
// e.g. chroma with v = 1 when max_v = 2.
bool chroma_counts_half(const JpegEncContext* enc, const JpegEncComponent& comp) {
    return !comp.row_skip && comp.v < enc->max_v;
}

// The plain MCU driver reads where jpeg_enc_set_input pointed it.
bool input_set(const JpegEncContext* enc) {
    if (enc->kind == JpegInputKind::kRgb) return enc->rgb[0] != nullptr;
    // Only the samples kind reads a plane per component; the other kinds read from comp[0].row
    // alone.
    const int planes = enc->kind == JpegInputKind::kSamples ? enc->components : 1;
    for (int c = 0; c < planes; ++c)
        if (!enc->comp[c].row) return false;
    return true;
}

// Advances in raster order: the column wraps to 0 at mcus_per_row and the MCU row goes up by one.
void advance_position(JpegEncContext* enc) {
    if (++enc->mcu_column == enc->mcus_per_row) {
        enc->mcu_column = 0;
        ++enc->mcu_row;
    }
}

}  // namespace

// Works from the current MCU row. Example: mcu_h 16, mcu_row 3, band_rows 40, height 100,
// full_mcu_rows 6 gives first 48, band_end_row 88, data_rows 40, so edge_mcu_row = 3 + min(3, 40 /
// 16 = 2) = 5.
void jpeg_enc_prepare_band(JpegEncContext* enc, int64_t band_rows) {
    const int64_t mcu_h = 8 * enc->max_v;
    const int64_t first = enc->mcu_row * mcu_h;
    enc->band_rows = band_rows;
    enc->band_end_row = std::min<int64_t>(first + band_rows, enc->height);
    const int64_t data_rows = enc->band_end_row - first;
    enc->edge_mcu_row = enc->mcu_row + std::max<int64_t>(0, std::min(enc->full_mcu_rows - enc->mcu_row,
                                                                      data_rows / mcu_h));
    for (int c = 0; c < enc->components; ++c) {
        JpegEncComponent& comp = enc->comp[c];
        if (enc->kind == JpegInputKind::kSamples) {
            // Rounds up, e.g. width 101 with h 1 and max_h 2 gives 51 samples across.
            comp.sample_width = static_cast<int32_t>(ceil_div(int64_t{comp.h} * enc->width, enc->max_h));
            // Chroma on the odd rows of a row-interleaved format has a row
            // only below every complete pair of picture rows.
            comp.sample_height = comp.odd_rows
                                     ? static_cast<int32_t>(data_rows / 2)
                                     : static_cast<int32_t>(ceil_div(int64_t{comp.v} * data_rows, enc->max_v));
        } else if (enc->kind == JpegInputKind::kRgb) {
            // For RGB input the sizes describe one MCU's conversion block, not the band.
            comp.sample_width = 8 * comp.h;
            comp.sample_height = 8 * comp.v;
            comp.stride = 8 * comp.h;
        }
        // Cleared for every band and set only when reconstruction is on and a plane exists,
        // starting below the recon_rows already delivered.
        comp.recon_row = nullptr;
        if (enc->scale_shift >= 0 && comp.recon_base) {
            comp.recon_row = comp.recon_base + int64_t{comp.recon_rows} * comp.recon_stride;
        }
    }
    if (enc->kind == JpegInputKind::kRgb) {
        const int mcu_samples = 64 * enc->max_h * enc->max_v;
        // Luma takes the first 64 x max_h x max_v bytes of the conversion block; each chroma block
        // follows, 64 bytes apart.
        enc->comp[0].row = enc->convert;
        for (int c = 1; c < enc->components; ++c) enc->comp[c].row = enc->convert + mcu_samples + 64 * (c - 1);
    }
}


int jpeg_enc_run_rows(JpegEncContext* enc, int64_t width, int64_t band_rows) {
    (void)width;
    const int64_t mcu_h = 8 * enc->max_v;
    // With a deferred height the height grows by each band, capped at INT32_MAX, and the geometry
    // is updated before the band is prepared.
    if (enc->deferred_height) {
        enc->height = static_cast<int32_t>(std::min<int64_t>(enc->height + band_rows, INT32_MAX));
        jpeg_enc_update_rows(enc);
    }
    jpeg_enc_prepare_band(enc, band_rows);
    // Never more MCU rows than the frame header announces.
    const int64_t rows = std::min(ceil_div(band_rows, mcu_h), std::max<int64_t>(0, enc->mcu_rows - enc->mcu_row));
    // The shared multi-thread path is tried first; when it takes the band, rc carries its result
    // and nothing else runs.
    if (int rc = JPEG_OK; jpeg_enc_run_rows_shared(enc, rows, &rc)) return rc;
    const JpegEncMcuStage stage = enc->mcu_stage[static_cast<int>(enc->kind)];
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < enc->mcus_per_row; ++c) {
            // Index entries still missing are recorded before the MCU's data is coded.
            if (enc->index_missing > 0) jpeg_enc_record_index(enc);
            if (int rc = stage(enc, c, r)) return rc;
            advance_position(enc);
        }
        // Reports after each MCU row as mcu_row x 100 / mcu_rows; a nonzero return from the
        // callback stops with JPEG_ERR_STOPPED.
        if (enc->progress && enc->progress(static_cast<int>(enc->mcu_row * 100 / enc->mcu_rows), enc->progress_user))
            return JPEG_ERR_STOPPED;
    }
    if (enc->progress && enc->progress(100, enc->progress_user)) return JPEG_ERR_STOPPED;
    return JPEG_OK;
}

int32_t jpeg_enc_encode(JpegEncContext* enc, const JpegPlanes* planes, const JpegEncStrides* strides,
                        const int32_t* first_row, const int32_t* row_count) {
    if (!enc || !planes || !strides || !first_row || !row_count || *row_count < 1 || *first_row < 0)
        return JPEG_ERR_ARG;
    jpeg_write_headers(enc);
    if (enc->kind == JpegInputKind::kNone || enc->kind == JpegInputKind::kSourceDecoder)
        return JPEG_ERR_UNSUPPORTED;
    if (int rc = jpeg_enc_point_components(enc, planes, strides, *first_row)) return rc;
    // Only sample input is reconstructed, so other kinds turn reconstruction off.
    if (enc->kind != JpegInputKind::kSamples) enc->scale_shift = -1;
    // Coefficient input with a known height is coded in one go: the whole height is taken
    // regardless of *row_count.
    const bool whole_picture = enc->kind == JpegInputKind::kCoefficients && !enc->deferred_height;
    const int64_t rows = whole_picture ? enc->height : *row_count;
    const int rc = jpeg_enc_run_rows(enc, enc->width, rows);
    if (enc->scale_shift >= 0) {
        // E.g. 64 rows with scale_shift 1 add 32 rows to luma and 16 to chroma counted half.
        const int64_t scaled = rows >> enc->scale_shift;
        for (int c = 0; c < enc->components; ++c) {
            JpegEncComponent& comp = enc->comp[c];
            comp.recon_rows += static_cast<int32_t>(chroma_counts_half(enc, comp) ? scaled / 2 : scaled);
        }
    }
    return rc;
}

int32_t jpeg_enc_run_mcus(JpegEncContext* enc, const JpegMcuJob* job) {
    if (!enc || !job || job->mcu_count < 0) return JPEG_ERR_ARG;
    // Each stage reads the input its own kind was set up with; the decoder
    // kind needs a decoder, which the transcoding driver brings.
    const int kind = static_cast<int>(enc->kind);
    // The job must name the kind the encoder was set up with.
    if (job->kind != kind || enc->kind == JpegInputKind::kNone || enc->kind == JpegInputKind::kSourceDecoder)
        return JPEG_ERR_UNSUPPORTED;
    if (!input_set(enc)) return JPEG_ERR_ARG;
    jpeg_write_headers(enc);
    const JpegEncMcuStage stage = enc->mcu_stage[kind];
    const int64_t total = enc->mcus_per_row * enc->mcu_rows;
    for (int64_t i = 0; i < job->mcu_count; ++i) {
        // Stops early at the end of the picture and still returns JPEG_OK, having coded fewer than
        // mcu_count MCUs.
        if (enc->mcu_row * enc->mcus_per_row + enc->mcu_column >= total) break;
        if (enc->index_missing > 0) jpeg_enc_record_index(enc);
        if (int rc = stage(enc, enc->mcu_column, enc->mcu_row)) return rc;
        advance_position(enc);
    }
    return JPEG_OK;
}

int32_t jpeg_enc_set_input(JpegEncContext* enc, int32_t mode, const JpegEncInput* input) {
    if (!enc || !input) return JPEG_ERR_ARG;
    if (mode == 0) return JPEG_OK;
    if (!input->planes || !input->strides) return JPEG_ERR_ARG;
    // Mode 1 sets plane 0 and its stride only, which is all the coefficients stage reads.
    if (mode == 1) {
        enc->comp[0].row = input->planes->plane[0];
        enc->comp[0].stride = input->strides->stride[0];
        return JPEG_OK;
    }
    if (mode == 3) {
        if (enc->format != JPEG_ENC_FORMAT_RGB565) return JPEG_ERR_UNSUPPORTED;
    } else {
        switch (enc->format) {
        case 0: case 1: case 2: case 3: case 4: case 7: case 11: case 21: case 22:
            break;
        default:
            return JPEG_ERR_UNSUPPORTED;
        }
    }
    if (int rc = jpeg_enc_point_components(enc, input->planes, input->strides, 0)) return rc;
    // The whole picture is the band (which starts at MCU row 0).
    const int64_t saved_row = enc->mcu_row;
    // jpeg_enc_prepare_band starts from enc->mcu_row, so it is set to 0 for the call and restored
    // afterwards.
    enc->mcu_row = 0;
    jpeg_enc_prepare_band(enc, enc->height);
    enc->mcu_row = saved_row;
    return JPEG_OK;
}

int32_t jpeg_enc_finish(JpegEncContext* enc) {
    if (!enc) return JPEG_ERR_ARG;
    return jpeg_enc_finish_stream(enc);
}

int32_t jpeg_enc_set_threads(JpegEncContext* enc, int32_t threads) {
    if (!enc || threads < 1) return JPEG_ERR_ARG;
    enc->threads = std::min(threads, kJpegEncMaxThreads);
    return JPEG_OK;
}

const uint8_t* jpeg_enc_get_output(JpegEncContext* enc, int32_t* length) {
    if (!enc) return nullptr;
    // The length is 0 when the writer has a stream to write to; otherwise it is the captured byte
    // count.
    if (length) *length = static_cast<int32_t>(enc->writer.io ? 0 : enc->capture.length);
    return enc->capture.data;
}
