// Building and releasing an encoder: create, create-from and destroy.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "photo/jpeg/encoder/encoder_context.h"

namespace {

// Initial room of the in-memory copy; it grows as the stream does.
constexpr int64_t kCaptureStart = int64_t{64} << 20;

// Annex K DC tables with two further AC tables (create-from mode 2).
constexpr uint8_t kAltAcLumaCounts[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 4};
constexpr uint8_t kAltAcLumaValues[] = {0x00, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x16, 0x15, 0x07, 0x08,
                                        0x14, 0x26, 0x09, 0x0A, 0x25, 0x13, 0x24, 0x34, 0x33, 0x12, 0x23,
                                        0x32, 0x11, 0x17, 0x18, 0x19, 0x1A, 0x22, 0x21, 0x27, 0x28, 0x29,
                                        0x2A, 0x31, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A};
// Both tables code the end of block and runs 0 to 3 before sizes 1 to 10
// (41 symbols; no ZRL, so a run of four zeros or more has no code). The
// chrominance counts total 41 as well: its last symbol, 0x3A, completes the
// run-3 row.
constexpr uint8_t kAltAcChromaCounts[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 0, 0};
constexpr uint8_t kAltAcChromaValues[] = {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12,
                                          0x07, 0x13, 0x22, 0x32, 0x08, 0x14, 0x09, 0x23, 0x33, 0x15, 0x0A,
                                          0x16, 0x24, 0x34, 0x25, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28,
                                          0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A};
// Sums the code counts for lengths 1 to 16. Slot 0 of each 17-entry count array is skipped.
constexpr int count_codes(const uint8_t (&counts)[17]) {
    int total = 0;
    for (int length = 1; length <= 16; ++length) total += counts[length];
    return total;
}
// A count table and its value list that disagree in length stop the build, so any edit to either
// array has to keep the pair in step.
static_assert(count_codes(kAltAcLumaCounts) == sizeof kAltAcLumaValues);
static_assert(count_codes(kAltAcChromaCounts) == sizeof kAltAcChromaValues);

// Loads the Annex K DC tables into slots 0 (luma) and 1 (chroma). With ac_too false, the AC slots
// keep whatever they already hold.
void load_annex_k(JpegEncContext* enc, bool ac_too) {
    jpeg_load_huffman_table(&enc->dc_tables[0], kAnnexKDcLumaCounts, kAnnexKDcLumaValues);
    jpeg_load_huffman_table(&enc->dc_tables[1], kAnnexKDcChromaCounts, kAnnexKDcChromaValues);
    if (!ac_too) return;
    jpeg_load_huffman_table(&enc->ac_tables[0], kAnnexKAcLumaCounts, kAnnexKAcLumaValues);
    jpeg_load_huffman_table(&enc->ac_tables[1], kAnnexKAcChromaCounts, kAnnexKAcChromaValues);
}

// Requests count elements of T from the encoder's allocator. out takes the result even when it is
// null, so the caller's field never keeps an older pointer.
template <class T>
bool allocate(JpegEncContext* enc, T*& out, size_t count) {
    out = static_cast<T*>(enc->allocator.allocate(count * sizeof(T)));
    return out != nullptr;
}

}  // namespace

// Fills the MCU stage table, indexed by JpegInputKind, then selects the forward DCT for the
// current dct_mode and copies the four inverse-DCT stages.
void jpeg_enc_fill_stages(JpegEncContext* enc) {
    enc->mcu_stage[static_cast<int>(JpegInputKind::kSourceDecoder)] = jpeg_enc_mcu_transcode;
    enc->mcu_stage[static_cast<int>(JpegInputKind::kCoefficients)] = jpeg_enc_mcu_coefficients;
    enc->mcu_stage[static_cast<int>(JpegInputKind::kSamples)] = jpeg_enc_mcu_samples;
    enc->mcu_stage[static_cast<int>(JpegInputKind::kRgb)] = jpeg_enc_mcu_rgb;
    jpeg_enc_select_transform(enc);
    for (int s = 0; s < 4; ++s) enc->reconstruct[s] = jpeg_idct_stages[s];
    enc->convert_420 = jpeg_colour::mcu_420_kernel();
}

// Must run again whenever dct_mode changes, as create-from and the DCT_MODE parameter do, so that
// the single and paired forward transforms match the mode.
void jpeg_enc_select_transform(JpegEncContext* enc) {
    enc->fdct = jpeg_fdct_stage(enc->dct_mode);
    enc->fdct_pair = jpeg_fdct_pair_stage(enc->dct_mode);
}

void jpeg_enc_release(JpegEncContext* enc) {
    if (!enc) return;
    // The allocator is moved out first because the destructor below ends the context's members,
    // and the context's own memory still has to be released through the allocator last.
    JpegAllocator allocator = std::move(enc->allocator);
    allocator.release(enc->writer.buffer);
    allocator.release(enc->index_block);
    allocator.release(enc->user_block);
    allocator.release(enc->first_mcu.block_area);
    allocator.release(enc->coef);
    allocator.release(enc->edge);
    allocator.release(enc->convert);
    allocator.release(enc->idct_work);
    allocator.release(enc->recon_scratch);
    enc->~JpegEncContext();
    allocator.release(enc);
}

// Validates the config, constructs the context with placement new in allocator memory, sizes it,
// allocates the writer buffer and work areas, then loads quality 85 and the Annex K tables. Any
// failure after placement releases the partial context, so *out is written only on success.
int jpeg_enc_build(JpegEncContext** out, const JpegEncConfig* config) {
    if (config->format >= JPEG_ENC_FORMAT_COUNT) return JPEG_ERR_ARG;
    const int32_t layout = jpeg_enc_format_layout(config->format, config->sampling);
    // Only layouts 0 to 4 index the layout table. A negative value can come from a caller sampling
    // below 0 for formats that take the caller's sampling.
    if (layout < 0 || layout > 4) return JPEG_ERR_ARG;
    // The frame header holds 16-bit sizes.
    if (config->width < 1 || config->width > 65535 || config->height > 65535 || config->buffer_size < 0)
        return JPEG_ERR_ARG;

    JpegAllocator allocator;
    if (int rc = allocator.setup(config->alloc, config->free, config->alloc_user)) return rc;
    void* block = allocator.allocate(sizeof(JpegEncContext));
    if (!block) return JPEG_ERR_NOMEM;
    auto* enc = new (block) JpegEncContext();
    // From here on the allocator lives inside the context, which is what lets jpeg_enc_release
    // free every block and the context itself.
    enc->allocator = std::move(allocator);

    enc->headers_at_create = config->headers_at_create != 0;
    enc->format = config->format;
    enc->kind = jpeg_enc_format_kind(config->format);
    enc->components = jpeg_enc_layout_info(layout).components;
    jpeg_enc_apply_layout(enc, layout);
    // A height of zero or below defers the height: the size is set with height 0, so there are no
    // MCU rows, and destroy patches the frame size when it finishes the stream.
    enc->deferred_height = config->height <= 0;
    enc->height_field = config->height;
    jpeg_enc_set_size(enc, config->width, enc->deferred_height ? 0 : config->height);

    // A buffer_size of 0 picks kJpegWriterDefaultCapacity; negative sizes were rejected above.
    const int32_t capacity = config->buffer_size > 0 ? config->buffer_size : kJpegWriterDefaultCapacity;
    JpegBitWriter& w = enc->writer;
    w.capacity = capacity;
    w.io = config->stream_io;
    // Without stream_io the writer points at the in-memory capture; with it, capture stays null.
    w.capture = config->stream_io ? nullptr : &enc->capture;
    // The buffer gets kJpegWriterMargin bytes beyond its capacity, and the first test keeps
    // capacity plus margin within int32.
    bool ok = capacity <= INT32_MAX - kJpegWriterMargin &&
              allocate(enc, w.buffer, static_cast<size_t>(capacity) + kJpegWriterMargin);
    if (ok && !config->stream_io) {
        // The reserve assumes 1.5 bytes per pixel, capped at kCaptureStart. For example, 1920 by
        // 1080 gives 3110400 bytes. A deferred height counts as 1.
        const int64_t expected = int64_t{config->width} * std::max(config->height, 1) * 3 / 2;
        ok = enc->capture.reserve(std::min(expected, kCaptureStart));
    }
    // Sizes are in elements of each field's type: coef and convert get 12 × 64, edge and idct_work
    // 64, and recon_scratch 128.
    ok = ok && allocate(enc, enc->coef, 12 * 64) && allocate(enc, enc->edge, 64) &&
         allocate(enc, enc->idct_work, 64) && allocate(enc, enc->recon_scratch, 16 * 8) &&
         allocate(enc, enc->convert, 12 * 64);
    if (!ok) {
        jpeg_enc_release(enc);
        return JPEG_ERR_NOMEM;
    }
    // The writer is reset only once its buffer exists.
    jpeg_writer_reset(&w, config->stream);

    jpeg_enc_fill_stages(enc);
    jpeg_enc_set_quality(enc, 85);
    // Both the DC and AC tables are loaded before update_code_tables derives the code tables.
    // Create-from repeats these two steps after choosing its own tables.
    load_annex_k(enc, true);
    jpeg_enc_update_code_tables(enc);

    // With headers at create, the headers are written and flushed now. A flush error releases the
    // context and returns that error.
    if (enc->headers_at_create) {
        jpeg_write_headers(enc);
        if (int rc = jpeg_writer_flush(&enc->writer)) {
            jpeg_enc_release(enc);
            return rc;
        }
    }
    *out = enc;
    return JPEG_OK;
}

// *out is cleared before building, so a failed create leaves it null.
int32_t jpeg_enc_create(JpegEncContext** out, const JpegEncConfig* config) {
    if (!out || !config) return JPEG_ERR_ARG;
    *out = nullptr;
    return jpeg_enc_build(out, config);
}

// Builds a fresh encoder from config, then takes source, quality, DCT mode and restart interval
// from other. Mode 0 loads the Annex K set, mode 2 loads the Annex K DC tables with the
// alternative AC tables, and any other value copies other's tables and table ids.
int32_t jpeg_enc_create_from(JpegEncContext** out, const JpegEncConfig* config, const JpegEncContext* other,
                             int32_t mode) {
    if (!out || !config || !other) return JPEG_ERR_ARG;
    *out = nullptr;
    // The headers wait until the tables below are in place.
    JpegEncConfig copy = *config;
    // Only the local copy is edited, so the caller's config keeps its flag, which is tested again
    // once the tables are set.
    copy.headers_at_create = 0;
    JpegEncContext* enc = nullptr;
    if (int rc = jpeg_enc_build(&enc, &copy)) return rc;
    enc->source = other->source;
    jpeg_enc_set_quality(enc, other->quality);
    enc->dct_mode = other->dct_mode;
    jpeg_enc_select_transform(enc);
    enc->writer.restart_interval = other->writer.restart_interval;
    // The countdown starts at the full interval, as the RESTART_INTERVAL parameter also does.
    enc->writer.restart_countdown = other->writer.restart_interval;
    // The tables loaded by the build are derived again from what follows.
    for (auto& t : enc->dc_tables) t.pending = 0;
    for (auto& t : enc->ac_tables) t.pending = 0;
    if (mode == 0) {
        load_annex_k(enc, true);
    } else if (mode == 2) {
        load_annex_k(enc, false);
        jpeg_load_huffman_table(&enc->ac_tables[0], kAltAcLumaCounts, kAltAcLumaValues);
        jpeg_load_huffman_table(&enc->ac_tables[1], kAltAcChromaCounts, kAltAcChromaValues);
    } else {
        // Only components that both encoders have are copied. For example, a three-component
        // encoder made from a grey one copies component 0 and keeps its default ids for components
        // 1 and 2.
        for (int c = 0; c < std::min(enc->components, other->components); ++c) {
            enc->comp[c].dc_id = other->comp[c].dc_id;
            enc->comp[c].ac_id = other->comp[c].ac_id;
        }
        // All four DC and AC slots are copied byte for byte, and pending is cleared in each copy
        // just as it was for the build's tables.
        for (int t = 0; t < 4; ++t) {
            std::memcpy(&enc->dc_tables[t], &other->dc_tables[t], sizeof(JpegHuffmanTable));
            std::memcpy(&enc->ac_tables[t], &other->ac_tables[t], sizeof(JpegHuffmanTable));
            enc->dc_tables[t].pending = enc->ac_tables[t].pending = 0;
        }
    }
    // Derives the code tables from whichever tables the mode left in place.
    jpeg_enc_update_code_tables(enc);
    if (config->headers_at_create) {
        enc->headers_at_create = true;
        jpeg_write_headers(enc);
        if (int rc = jpeg_writer_flush(&enc->writer)) {
            jpeg_enc_release(enc);
            return rc;
        }
    }
    *out = enc;
    return JPEG_OK;
}

// Only a stream whose headers were written after create is finished here. A deferred height is
// then patched into the frame size. The context is released whatever finish returned, and that
// result is passed back.
int32_t jpeg_enc_destroy(JpegEncContext* enc) {
    if (!enc) return JPEG_ERR_ARG;
    int rc = JPEG_OK;
    if (enc->headers_written && !enc->headers_at_create) {
        rc = jpeg_enc_finish_stream(enc);
        if (enc->deferred_height) jpeg_enc_patch_frame_size(enc, enc->width, enc->height);
    }
    jpeg_enc_release(enc);
    return rc;
}
