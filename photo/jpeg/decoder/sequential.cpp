// The single scan of a sequential picture: per MCU the row index entry, the
// restart handler, then the MCU in the output mode; and the state machine.
#include "photo/jpeg/decoder/sequential.h"

#include <cstddef>
#include <cstring>

#include "photo/jpeg/decoder/markers.h"
#include "photo/jpeg/decoder/output.h"
#include "photo/jpeg/decoder/progressive.h"
#include "photo/jpeg/decoder/restart.h"
#include "photo/jpeg/decoder/row_index.h"

namespace {

// An MCU wholly inside the picture goes from the transform straight into
// the planes; others through the edge rules of jpeg_put_block.
template <Store kStore>
void pixel_mcu(JpegContext& ctx, int64_t col, int64_t row, bool inside) {
    // Block positions are divided by 2^scale_shift: x = 16 with shift 1 lands at column 8.
    const int s = ctx.scale_shift;
    for (int b = 0; b < ctx.scan.blocks; ++b) {
        const BlockPlace& place = ctx.scan.place[b];
        int last = 0;
        const bool ok = jpeg_decode_scan_block<kStore>(ctx, place, ctx.block, &last);
        if (inside && ok) {
            const JpegComponent& c = ctx.comp[place.comp];
            // y counts from out_row_origin, so the planes start at the first row of this call or
            // seek.
            const int64_t x = (col * c.h + place.bx) * 8, y = ((row - ctx.out_row_origin) * c.v + place.by) * 8;
            uint8_t* dst = c.plane + (x >> s) + static_cast<ptrdiff_t>(c.stride) * (y >> s);
            ctx.stage(dst, ctx.block, 1, c.stride, ctx.dequant[c.quant_table], 0, last, ctx.work);
        } else {
            // Edge MCUs and blocks that failed to decode go through jpeg_put_block, which receives
            // the ok flag.
            jpeg_put_block(ctx, place, col, row, ctx.block, last, ok);
        }
    }
}

// Decoding without storing still advances the bit position and the DC predictors.
void skip_mcu(JpegContext& ctx) {
    for (int b = 0; b < ctx.scan.blocks; ++b) {
        int last = 0;
        jpeg_decode_scan_block<Store::kNone>(ctx, ctx.scan.place[b], ctx.block, &last);
    }
}

// Quantised coefficients of an MCU, its blocks one after another, in natural order.
void coefficient_mcu(JpegContext& ctx, int64_t col, int64_t row) {
    // Each MCU takes blocks * 64 coefficients in its row: with 6 blocks, column 3 starts 1152
    // values in.
    int16_t* out = ctx.coef_out + (row - ctx.out_row_origin) * ctx.coef_stride + col * ctx.scan.blocks * 64;
    for (int b = 0; b < ctx.scan.blocks; ++b) {
        int last = 0;
        if (jpeg_decode_scan_block<Store::kAll>(ctx, ctx.scan.place[b], ctx.block, &last))
            std::memcpy(out + 64 * b, ctx.block, sizeof ctx.block);
        else
            std::memset(out + 64 * b, 0, sizeof ctx.block);
        // The next block is decoded into a zeroed buffer.
        std::memset(ctx.block, 0, sizeof ctx.block);
    }
}

}  // namespace

// For MCU m with interval 4: at m = 8, next_restart is 1 and restarts_left is 0, so the next
// jpeg_prepare_mcu consumes RST1. At m = 9, the reader expects RST2 with 3 MCUs left. At m = 0 a
// full interval is loaded and no marker is looked for.
void jpeg_restart_state_at(JpegBitReader& r, int64_t m) {
    const int64_t interval = r.restart_interval;
    if (interval <= 0) return;
    if (m == 0) {
        r.restarts_left = static_cast<int>(interval);
        r.next_restart = 0;
        return;
    }
    r.next_restart = static_cast<int>(((m - 1) / interval) & 7);
    r.restarts_left = m % interval == 0 ? 0 : static_cast<int>(interval - m % interval);
}

// The index entry is recorded before any restart marker is consumed. Its position therefore lies
// before that marker, and restoring it with jpeg_restart_state_at makes the restart run again.
void jpeg_prepare_mcu(JpegContext& ctx, int64_t col, int64_t row) {
    if (ctx.index.active() || ctx.finer.active()) jpeg_index_record(ctx, col, row);
    JpegBitReader& r = ctx.main;
    if (r.restart_interval) {
        if (r.restarts_left == 0) jpeg_restart(r);
        --r.restarts_left;
    }
}

int jpeg_decode_mcus(JpegContext& ctx, int64_t count, bool report, int64_t report_rows) {
    const ScanInfo& scan = ctx.scan;
    int64_t rows_done = 0;
    // The run crosses row ends and stops at the scan's last row, whatever count remains.
    while (count > 0 && ctx.mcu_row < scan.mcu_rows) {
        const int64_t row = ctx.mcu_row;
        for (; ctx.mcu_col < scan.mcus_across && count > 0; ++ctx.mcu_col, --count) {
            const int64_t col = ctx.mcu_col;
            jpeg_prepare_mcu(ctx, col, row);
            switch (ctx.output) {
            case OutputMode::kPixels: {
                const bool inside = row < scan.full_rows && col < scan.full_across;
                if (ctx.scale_shift == 0) pixel_mcu<Store::kAll>(ctx, col, row, inside);
                else pixel_mcu<Store::kMasked>(ctx, col, row, inside);
                break;
            }
            case OutputMode::kSkip:
                skip_mcu(ctx);
                break;
            case OutputMode::kCoefficients:
                coefficient_mcu(ctx, col, row);
                break;
            }
        }
        // The count ran out mid-row, and the next call resumes at this column.
        if (ctx.mcu_col < scan.mcus_across) break;  // stopped inside the row
        ctx.mcu_col = 0;
        ++ctx.mcu_row;
        ++rows_done;
        // Progress is reported after each completed row except the scan's last, as a percentage of
        // report_rows; a nonzero callback result stops the run at the start of the next row.
        if (report && ctx.progress && ctx.mcu_row < scan.mcu_rows &&
            ctx.progress(static_cast<int>(rows_done * 100 / report_rows), ctx.progress_user))
            return JPEG_ERR_STOPPED;
    }
    return JPEG_OK;
}

int jpeg_dec_run(JpegContext& ctx, int64_t rows) {
    const int mcu_height = ctx.state == DecodeState::kMultiScan ? 8 * ctx.vmax : ctx.scan.mcu_height;
    // Pixel rows are rounded up to whole MCU rows: 20 rows of height 16 give 2.
    int64_t mcu_rows = (rows + mcu_height - 1) / mcu_height;
    if (mcu_rows <= 0) return JPEG_OK;
    for (;;) {
        switch (ctx.state) {
        case DecodeState::kBetweenScans:
            if (int rc = jpeg_read_markers(ctx)) return rc;
            break;
        case DecodeState::kScanHeader:
            ctx.state = DecodeState::kScanning;
            break;
        case DecodeState::kScanning: {
            // After a count seek the reader is not where the position says, so it is brought there
            // first.
            if (!ctx.position_valid)
                if (int rc = jpeg_move_to(ctx, ctx.mcu_col, ctx.mcu_row)) return rc;
            ctx.out_row_origin = ctx.mcu_row;
            // The current row's MCUs that were already decoded are not counted again.
            const int64_t count = mcu_rows * ctx.scan.mcus_across - ctx.mcu_col;
            const int rc = jpeg_decode_mcus(ctx, count, true, mcu_rows);
            if (ctx.mcu_row >= ctx.scan.mcu_rows) ctx.state = DecodeState::kBetweenScans;
            return rc;
        }
        case DecodeState::kEnd:
            return JPEG_OK;
        case DecodeState::kMultiScan:
            return jpeg_multiscan_rows(ctx, mcu_rows);
        }
    }
}
