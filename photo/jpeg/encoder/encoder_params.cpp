// The encoder's numbered parameters.
#include <cstdio>
#include <cstring>

#include "photo/jpeg/common/params.h"
#include "photo/jpeg/encoder/encoder_context.h"

namespace {

constexpr int32_t kUserBlockLimit = 65529;  // the APP1 length field is 16 bits

// Copies eight bytes out of value with memcpy, so value needs no int64 alignment.
int64_t read_int64_unchecked(const void* value) {
    int64_t v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// Once the headers are written (and, with headers at create, once coded data
// follows them), settings that the headers state can no longer change without
// making the stream disagree with itself.
bool headers_fixed(const JpegEncContext* enc) {
    // For example, with headers at create and no coded data yet this returns false, so quality can
    // still change and causes a header rewrite.
    return enc->headers_written && (!enc->headers_at_create || enc->data_started);
}

// Headers at create: a new quality rewrites the whole header at the start
// of the stream.
void rewrite_headers(JpegEncContext* enc) {
    JpegBitWriter* w = &enc->writer;
    // Flags the quantisation, DC and AC tables used by each component as pending before the
    // headers are written again.
    for (int c = 0; c < enc->components; ++c) {
        enc->quant_pending[enc->comp[c].quant_id] = 1;
        enc->dc_tables[enc->comp[c].dc_id].pending = 1;
        enc->ac_tables[enc->comp[c].ac_id].pending = 1;
    }
    enc->headers_written = false;
    // The writer restarts, the stream seeks back to stream_base and the capture is emptied, so the
    // new headers replace the old ones instead of following them.
    jpeg_writer_reset(w, w->stream);
    jpeg_sys_seek(w->stream, SEEK_SET, static_cast<int32_t>(enc->stream_base), w->io);
    enc->capture.fill = 0;
    jpeg_write_headers(enc);
    jpeg_writer_flush(w);
}

int set_quality(JpegEncContext* enc, const void* value) {
    const int64_t quality = read_int64_unchecked(value);
    // An unchanged quality succeeds even after the headers are fixed.
    if (quality == enc->quality) return JPEG_OK;
    if (headers_fixed(enc)) return JPEG_ERR_ARG;
    jpeg_enc_set_quality(enc, quality);
    // This rewrite happens only when the headers were written at create and no coded data follows
    // yet.
    if (enc->headers_at_create && enc->headers_written) rewrite_headers(enc);
    jpeg_enc_prepare_dequant(enc);
    return JPEG_OK;
}

int set_user_block(JpegEncContext* enc, const void* value, int32_t size) {
    // Accepts sizes from 0 to kUserBlockLimit, and only before any header is written. Size 0 just
    // clears the block.
    if (size < 0 || size > kUserBlockLimit || enc->headers_written) return JPEG_ERR_ARG;
    // The old block is released before the new one is allocated, so a failed allocation leaves no
    // user block.
    enc->allocator.release(enc->user_block);
    enc->user_block = nullptr;
    enc->user_block_size = 0;
    if (size == 0) return JPEG_OK;
    auto* copy = static_cast<uint8_t*>(enc->allocator.allocate(static_cast<size_t>(size)));
    if (!copy) return JPEG_ERR_NOMEM;
    std::memcpy(copy, value, static_cast<size_t>(size));
    enc->user_block = copy;
    enc->user_block_size = size;
    return JPEG_OK;
}

// Maps a factor of 1, 2, 4 or 8 to a right shift of 0 to 3. Factor 0 sets -1, which turns scaling
// off: SCALED_OUTPUT then does nothing and SCALED_SIZE writes nothing.
int set_scale(JpegEncContext* enc, const void* value) {
    const int64_t scale = read_int64_unchecked(value);
    int shift;
    switch (scale) {
    case 0: shift = -1; break;
    case 1: shift = 0; break;
    case 2: shift = 1; break;
    case 4: shift = 2; break;
    case 8: shift = 3; break;
    default: return JPEG_ERR_ARG;
    }
    enc->scale_shift = shift;
    jpeg_enc_prepare_dequant(enc);
    return JPEG_OK;
}

int set_scaled_output(JpegEncContext* enc, const void* value, int32_t size) {
    JpegEncOutput output{};
    if (int rc = jpeg_param_read(value, size, output)) return rc;
    // With scaling off, the output description is read and then ignored.
    if (enc->scale_shift < 0) return JPEG_OK;
    switch (enc->format) {
    // Per the format table, these are the grey, RGB, coefficient, transcoding and kNone formats.
    case 0: case 5: case 6: case 16: case 17: case 18: case 19: case 20: case 23:
        return JPEG_ERR_UNSUPPORTED;
    default:
        break;
    }
    if (!output.planes || !output.strides) return JPEG_ERR_ARG;
    // Only the first entry behind planes and strides is kept; each component's reconstruction
    // pointer is derived from it.
    enc->recon_planes = *output.planes;
    enc->recon_strides = *output.strides;
    enc->recon_planes_set = true;
    jpeg_enc_point_reconstruction(enc);
    return JPEG_OK;
}

int set_image_size(JpegEncContext* enc, const void* value, int32_t size) {
    int64_t pair[2];
    if (int rc = jpeg_param_read(value, size, pair)) return rc;
    // Both sides must be 1 to 65535. Unlike at create, a height of zero cannot defer the height
    // here.
    if (pair[0] < 1 || pair[0] > 65535 || pair[1] < 1 || pair[1] > 65535) return JPEG_ERR_ARG;
    jpeg_enc_set_size(enc, static_cast<int32_t>(pair[0]), static_cast<int32_t>(pair[1]));
    // After the headers are written, height_field is left as it was.
    if (!enc->headers_written) enc->height_field = static_cast<int32_t>(pair[1]);
    return JPEG_OK;
}

int set_sampling(JpegEncContext* enc, const void* value, int32_t size) {
    int32_t layout = 0;
    if (int rc = jpeg_param_read(value, size, layout)) return rc;
    if (layout < 0 || layout > 4 || headers_fixed(enc)) return JPEG_ERR_ARG;
    // The component count stays; formats whose planes have one layout keep it.
    if (jpeg_enc_layout_info(layout).components != enc->components) return JPEG_ERR_ARG;
    if (jpeg_enc_format_layout_fixed(enc->format) && layout != enc->layout) return JPEG_ERR_ARG;
    // Formats 7 to 10 take only layouts 0 and 1, matching jpeg_enc_format_layout.
    if (enc->format >= 7 && enc->format <= 10 && layout > 1) return JPEG_ERR_ARG;
    jpeg_enc_apply_layout(enc, layout);
    // Setting the same size again rebuilds the component sample sizes, the MCU block list and the
    // grid for the new layout.
    jpeg_enc_set_size(enc, enc->width, enc->height);
    jpeg_enc_prepare_dequant(enc);
    return JPEG_OK;
}

int set_buffer_size(JpegEncContext* enc, const void* value, int32_t size) {
    int64_t capacity = 0;
    if (int rc = jpeg_param_read(value, size, capacity)) return rc;
    // The capacity must be positive, must fit in int32 together with the margin, and may change
    // only before the headers are written.
    if (capacity <= 0 || enc->headers_written || capacity > INT32_MAX - kJpegWriterMargin) return JPEG_ERR_ARG;
    JpegBitWriter* w = &enc->writer;
    if (capacity == w->capacity) return JPEG_OK;
    // The new buffer is allocated before the old one is released, so on failure the writer keeps
    // its old buffer and capacity.
    auto* buffer = static_cast<uint8_t*>(enc->allocator.allocate(static_cast<size_t>(capacity) + kJpegWriterMargin));
    if (!buffer) return JPEG_ERR_NOMEM;
    enc->allocator.release(w->buffer);
    w->buffer = buffer;
    w->capacity = static_cast<int32_t>(capacity);
    jpeg_writer_reset(w, w->stream);
    return JPEG_OK;
}

int set_rotation(JpegEncContext* enc, const void* value, int32_t size) {
    int64_t degrees = 0;
    if (int rc = jpeg_param_read(value, size, degrees)) return rc;
    // 0 and 180 degrees succeed without changing anything; only 90 and 270 transpose the tables,
    // and only while the headers are not fixed.
    if (degrees == 0 || degrees == 180) return JPEG_OK;
    if (degrees != 90 && degrees != 270) return JPEG_ERR_ARG;
    if (headers_fixed(enc)) return JPEG_ERR_ARG;
    jpeg_enc_transpose_tables(enc);
    return JPEG_OK;
}

int set_frame_size(JpegEncContext* enc, const void* value, int32_t size) {
    int64_t pair[2];
    if (int rc = jpeg_param_read(value, size, pair)) return rc;
    return jpeg_enc_patch_frame_size(enc, pair[0], pair[1]);
}

}  // namespace

// Dispatches on id. value points at the parameter's data, and size is its byte count for the
// setters that read it through jpeg_param_read.
int32_t jpeg_enc_set_param(JpegEncContext* enc, uint32_t id, const void* value, int32_t size) {
    if (!enc || !value) return JPEG_ERR_ARG;
    int64_t v = 0;
    switch (id) {
    case JPEG_ENC_QUALITY:
        return set_quality(enc, value);
    case JPEG_ENC_USER_BLOCK:
        return set_user_block(enc, value, size);
    case JPEG_ENC_PROGRESS: {
        JpegProgress progress{};
        if (int rc = jpeg_param_read(value, size, progress)) return rc;
        enc->progress = progress.callback;
        // A null callback also clears the user pointer.
        enc->progress_user = progress.callback ? progress.user : nullptr;
        return JPEG_OK;
    }
    case JPEG_ENC_SCALE:
        return set_scale(enc, value);
    case JPEG_ENC_SCALED_OUTPUT:
        return set_scaled_output(enc, value, size);
    case JPEG_ENC_IMAGE_SIZE:
        return set_image_size(enc, value, size);
    case JPEG_ENC_RESTART_INTERVAL:
        if (int rc = jpeg_param_read(value, size, v)) return rc;
        // The interval must be 0 to 65535, and the countdown restarts at the new interval.
        if (v < 0 || v > 65535 || headers_fixed(enc)) return JPEG_ERR_ARG;
        enc->writer.restart_interval = static_cast<int32_t>(v);
        enc->writer.restart_countdown = static_cast<int32_t>(v);
        return JPEG_OK;
    case JPEG_ENC_SAMPLING:
        return set_sampling(enc, value, size);
    case JPEG_ENC_BUFFER_SIZE:
        return set_buffer_size(enc, value, size);
    case JPEG_ENC_ROTATION:
        return set_rotation(enc, value, size);
    case JPEG_ENC_DCT_MODE:
        if (int rc = jpeg_param_read(value, size, v)) return rc;
        if (v != 0 && v != 1) return JPEG_ERR_ARG;
        enc->dct_mode = static_cast<int32_t>(v);
        // The transforms are reselected so they follow the new mode.
        jpeg_enc_select_transform(enc);
        return JPEG_OK;
    case JPEG_ENC_INDEX_SPACING:
        if (int rc = jpeg_param_read(value, size, v)) return rc;
        // Once an index exists, or for spacing 0, nothing changes; only the first positive spacing
        // builds the index.
        if (enc->index_block || v == 0) return JPEG_OK;
        if (v < 0) return JPEG_ERR_ARG;
        return jpeg_enc_make_index(enc, v);
    case JPEG_ENC_INDEX_BUDGET:
        if (int rc = jpeg_param_read(value, size, v)) return rc;
        // Only the low 32 bits count, read as unsigned: -1 becomes 4294967295 and 2^32 + 5 becomes
        // 5.
        return jpeg_enc_set_index_budget(enc, static_cast<int64_t>(static_cast<uint32_t>(v)));
    case JPEG_ENC_FIRST_MCU_RECORD:
        if (int rc = jpeg_param_read(value, size, v)) return rc;
        return jpeg_enc_enable_first_mcu(enc, v != 0);
    case JPEG_ENC_FRAME_SIZE:
        return set_frame_size(enc, value, size);
    default:
        return JPEG_OK;  // unknown ids, and those without a setter, are ignored
    }
}

// A size above INT64_MAX is clamped to INT64_MAX before it is passed on as a signed size.
int32_t jpeg_enc_get_param(JpegEncContext* enc, uint32_t id, void* value, uint64_t size) {
    if (!enc || !value) return JPEG_ERR_ARG;
    const auto sz = size > INT64_MAX ? INT64_MAX : static_cast<int64_t>(size);
    switch (id) {
    case JPEG_ENC_QUALITY:
        return jpeg_param_write(value, sz, enc->quality);
    case JPEG_ENC_SCALED_SIZE: {
        if (enc->scale_shift < 0) return JPEG_OK;
        // Each side is padded to whole MCUs before the shift. Width 100 and height 75 in 4:2:0 pad
        // to 112 by 80, and factor 2 (shift 1) then gives 56 by 40.
        const int64_t mw = 8 * enc->max_h, mh = 8 * enc->max_v;
        const int64_t w = (enc->width + mw - 1) / mw * mw, h = (int64_t{enc->height} + mh - 1) / mh * mh;
        return jpeg_param_write_pair(value, sz, w >> enc->scale_shift, h >> enc->scale_shift);
    }
    case JPEG_ENC_DCT_MODE:
        return jpeg_param_write(value, sz, int64_t{enc->dct_mode});
    case JPEG_ENC_ROW_INDEX: {
        if (sz != static_cast<int64_t>(sizeof(JpegIndexBlock))) return JPEG_ERR_ARG;
        // The index is handed out only when it exists and no entries are missing.
        if (!enc->index_block || enc->index_missing > 0) return JPEG_ERR_NOT_READY;
        JpegIndexBlock out{};
        const auto bytes = static_cast<uint32_t>(enc->index_size);
        std::memcpy(&out.size, &bytes, sizeof bytes);  // the low half of the first slot
        out.data = enc->index_block;
        return jpeg_param_write(value, sz, out);
    }
    case JPEG_ENC_BYTES_WRITTEN: {
        if (sz != 8) return JPEG_ERR_ARG;
        // Reading the count finishes the stream first. The total is the bytes already flushed plus
        // those still in the buffer, and the finish result is returned after the total is written.
        const int rc = jpeg_enc_finish_stream(enc);
        const JpegBitWriter& w = enc->writer;
        const int64_t total = w.bytes_flushed + (w.write_ptr - w.buffer);
        std::memcpy(value, &total, sizeof total);
        return rc;
    }
    default:
        return JPEG_OK;
    }
}
