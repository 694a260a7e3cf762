// jpeg_dec_seek: position the decoder at an MCU and deliver MCUs from there.
#include <algorithm>
#include <cstring>

#include "photo/jpeg/common/row_index_block.h"
#include "photo/jpeg/decoder/context.h"
#include "photo/jpeg/decoder/progressive.h"
#include "photo/jpeg/decoder/row_index.h"
#include "photo/jpeg/decoder/sequential.h"

namespace {

// Output of the request: planes and strides per component (pixels) or the
// first plane for every component (coefficients).
int set_output(JpegContext& ctx, const JpegSeekRequest& request) {
    // The position and count modes write nothing, so they need no output.
    if (request.mode != JPEG_SEEK_COEFFICIENTS && request.mode != JPEG_SEEK_PIXELS) return JPEG_OK;
    const JpegSeekOutput* out = request.output;
    if (!out || !out->planes || !out->strides) return JPEG_ERR_ARG;
    // Coefficients for every component go into one plane. coefficient_mcu uses coef_stride as the
    // number of int16 values per MCU row.
    if (request.mode == JPEG_SEEK_COEFFICIENTS) {
        if (!out->planes->plane[0]) return JPEG_ERR_ARG;
        ctx.coef_out = reinterpret_cast<int16_t*>(out->planes->plane[0]);
        ctx.coef_stride = out->strides[0];
        return JPEG_OK;
    }
    for (int c = 0; c < ctx.ncomp; ++c) {
        if (!out->planes->plane[c]) return JPEG_ERR_ARG;
        ctx.comp[c].plane = out->planes->plane[c];
        ctx.comp[c].stride = out->strides[c];
    }
    return JPEG_OK;
}

// Moves the reader to an MCU at or before the target: an index entry when
// one is recorded for it, the scan start when the target lies behind.
int position_reader(JpegContext& ctx, int64_t col, int64_t row) {
    JpegBitReader& r = ctx.main;
    const int64_t across = ctx.scan.mcus_across;
    // The finer index is tried before the main one because its entries lie closer to the target.
    for (RowIndex* index : {&ctx.finer, &ctx.index}) {
        const int64_t position = jpeg_index_entry(*index, col, row);
        if (position < 0) continue;
        if (int rc = r.seek_bits(position)) return rc;
        const auto e = static_cast<uint32_t>(row * index->per_row + col / index->spacing);
        for (int c = 0; c < ctx.ncomp; ++c)
            r.dc_pred[c] = row_index_predictor(index->block.data(), index->entries, ctx.ncomp, e, c);
        // The reader lands at the group's first MCU: with spacing 8, column 21 starts at 16, and
        // jpeg_move_to then skips 5 MCUs.
        ctx.mcu_col = col - col % index->spacing;
        ctx.mcu_row = row;
        ctx.position_valid = true;
        // Entries hold no restart state, so it is derived from the MCU number.
        jpeg_restart_state_at(r, ctx.mcu_row * across + ctx.mcu_col);
        return JPEG_OK;
    }
    const int64_t current = ctx.mcu_row * across + ctx.mcu_col;
    // Without an entry, a valid position at or before the target is decoded forward from; anything
    // later rewinds to the scan start.
    if (ctx.position_valid && current <= row * across + col) return JPEG_OK;
    if (int rc = r.seek_bits(ctx.scan_start_bits)) return rc;
    std::memset(r.dc_pred, 0, sizeof r.dc_pred);
    ctx.mcu_col = ctx.mcu_row = 0;
    ctx.position_valid = true;
    jpeg_restart_state_at(r, 0);
    return JPEG_OK;
}

}  // namespace

// Everything between the reached position and the target is decoded with output skipped, which
// keeps the bits, predictors and restart counters in step. position_reader guarantees that this
// count is not negative.
int jpeg_move_to(JpegContext& ctx, int64_t col, int64_t row) {
    const int64_t across = ctx.scan.mcus_across;
    const int64_t target = row * across + col;
    if (ctx.position_valid && ctx.mcu_row * across + ctx.mcu_col == target) return JPEG_OK;
    if (int rc = position_reader(ctx, col, row)) return rc;
    const OutputMode output = ctx.output;
    ctx.output = OutputMode::kSkip;
    const int rc = jpeg_decode_mcus(ctx, target - (ctx.mcu_row * across + ctx.mcu_col), false, 0);
    ctx.output = output;
    return rc;
}

int jpeg_dec_seek(JpegContext* handle, JpegSeekRequest* request) {
    if (!handle || !request) return JPEG_ERR_ARG;
    JpegContext& ctx = *handle;
    const JpegSeekRequest& req = *request;
    if (req.mode < JPEG_SEEK_POSITION || req.mode > JPEG_SEEK_COUNT) return JPEG_ERR_ARG;
    // Bounds are checked against the picture's MCU grid before any output pointer is taken.
    if (req.count < 0 || req.column < 0 || req.row < 0 || req.column >= ctx.mcus_across || req.row >= ctx.mcu_rows)
        return JPEG_ERR_ARG;
    // The output is set before the multi-scan hand-off, so those seeks use the same planes.
    if (int rc = set_output(ctx, req)) return rc;
    if (ctx.scan_mode != ScanMode::kSingle) return jpeg_multiscan_seek(ctx, req);

    const int64_t across = ctx.scan.mcus_across;
    const int64_t target = req.row * across + req.column;
    ctx.state = DecodeState::kScanning;
    int rc = jpeg_move_to(ctx, req.column, req.row);
    // The count is clipped to the MCUs left in the scan: with 10 across and 5 rows, target 47
    // leaves at most 3.
    const int64_t count = std::min<int64_t>(req.count, across * ctx.scan.mcu_rows - target);
    // Output rows are written relative to the requested row, so the caller's planes begin there.
    ctx.out_row_origin = req.row;
    if (rc == JPEG_OK) {
        switch (req.mode) {
        case JPEG_SEEK_COEFFICIENTS:
            ctx.output = OutputMode::kCoefficients;
            rc = jpeg_decode_mcus(ctx, count, false, 0);
            break;
        case JPEG_SEEK_PIXELS:
            ctx.output = OutputMode::kPixels;
            rc = jpeg_decode_mcus(ctx, count, false, 0);
            break;
        case JPEG_SEEK_COUNT: {
            // The position moves without the reader: the next seek finds its
            // place again through the index or from the scan start.
            const int64_t m = target + count;
            // For example, target 47 with count 3 and 10 across gives m = 50, which is row 5,
            // column 0, just past the scan end.
            ctx.mcu_row = m / across;
            ctx.mcu_col = m % across;
            ctx.position_valid = false;
            break;
        }
        default:
            break;
        }
    }
    // Every seek leaves pixel output as the mode for later jpeg_dec_run calls.
    ctx.output = OutputMode::kPixels;
    return rc;
}
