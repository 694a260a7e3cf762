// The decoder's side of transcoding: what the encoder takes of a decoder
// to re-code its blocks unchanged.
#include "photo/jpeg/decoder/transcode_source.h"

#include "photo/jpeg/decoder/sequential.h"
#include "photo/jpeg_codec.h"

// Fills a local record and copies it to `frame` only once every check has passed, so a refused
// picture leaves `frame` untouched. The `quant` pointers it hands out point into the decoder's own
// tables.
int jpeg_dec_source_frame(const JpegContext* dec, JpegSourceFrame* frame) {
    if (!dec || !frame) return JPEG_ERR_ARG;
    const JpegContext& ctx = *dec;
    if (ctx.scan_mode != ScanMode::kSingle || ctx.rgb) return JPEG_ERR_UNSUPPORTED;
    if (ctx.ncomp != 1 && ctx.ncomp != 3) return JPEG_ERR_UNSUPPORTED;
    // The scan must carry every frame component; the loop below also requires them in frame order
    // (scan.comp[c] == c).
    if (ctx.scan.ncomp != ctx.ncomp) return JPEG_ERR_UNSUPPORTED;
    JpegSourceFrame f;
    f.width = ctx.width;
    f.height = ctx.height;
    f.components = ctx.ncomp;
    for (int c = 0; c < ctx.ncomp; ++c) {
        if (ctx.scan.comp[c] != c) return JPEG_ERR_UNSUPPORTED;
        const JpegComponent& comp = ctx.comp[c];
        // All 64 entries of each used table are checked, so a single entry of 0 or above 255
        // refuses the picture.
        for (uint16_t q : ctx.quant[comp.quant_table])
            if (q < 1 || q > 255) return JPEG_ERR_UNSUPPORTED;
        f.h[c] = comp.h;
        f.v[c] = comp.v;
        f.quant_id[c] = comp.quant_table;
        f.quant[c] = ctx.quant[comp.quant_table];
    }
    f.blocks_per_mcu = ctx.scan.blocks;
    f.mcus_across = ctx.scan.mcus_across;
    f.mcu_rows = ctx.scan.mcu_rows;
    *frame = f;
    return JPEG_OK;
}

// Splits the flat MCU number into row and column, e.g. 40 MCUs across and mcu 85 give row 2,
// column 5. The state is set to scanning before jpeg_move_to decodes up to that MCU.
int jpeg_dec_source_seek(JpegContext* dec, int64_t mcu) {
    if (!dec || dec->scan_mode != ScanMode::kSingle) return JPEG_ERR_UNSUPPORTED;
    JpegContext& ctx = *dec;
    const int64_t across = ctx.scan.mcus_across;
    // across <= 0 is refused before the divisions, and a row at or past mcu_rows is out of range.
    if (mcu < 0 || across <= 0 || mcu / across >= ctx.scan.mcu_rows) return JPEG_ERR_ARG;
    ctx.state = DecodeState::kScanning;
    return jpeg_move_to(ctx, mcu % across, mcu / across);
}

int jpeg_dec_source_prepare(JpegContext* dec) {
    JpegContext& ctx = *dec;
    // position_valid is cleared by a damaged block, so preparation is refused until a seek finds
    // the MCU again.
    if (!ctx.position_valid || ctx.mcu_row >= ctx.scan.mcu_rows) return JPEG_ERR_DATA;
    jpeg_prepare_mcu(ctx, ctx.mcu_col, ctx.mcu_row);
    return JPEG_OK;
}

int jpeg_dec_source_block(JpegContext* dec, int32_t block, int16_t* coefficients) {
    JpegContext& ctx = *dec;
    if (block < 0 || block >= ctx.scan.blocks || !ctx.position_valid) return JPEG_ERR_DATA;
    int last = 0;
    if (!jpeg_decode_scan_block<Store::kAll>(ctx, ctx.scan.place[block], coefficients, &last)) {
        // The reader stands inside the MCU: the next use finds the MCU again.
        ctx.position_valid = false;
        return JPEG_ERR_DATA;
    }
    // Only the MCU's last block moves the position: the column wraps at mcus_across, and finishing
    // the last MCU row leaves the decoder between scans.
    if (block + 1 < ctx.scan.blocks) return JPEG_OK;
    if (++ctx.mcu_col == ctx.scan.mcus_across) {
        ctx.mcu_col = 0;
        if (++ctx.mcu_row == ctx.scan.mcu_rows) ctx.state = DecodeState::kBetweenScans;
    }
    return JPEG_OK;
}
