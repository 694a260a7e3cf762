// Decoding a single-scan sequential picture MCU by MCU, and the decoding
// state machine behind a row read.
#pragma once

#include <cstdint>

#include "photo/jpeg/decoder/block_decode.h"
#include "photo/jpeg/decoder/context.h"

// Decodes the single scan's next block (its component from `place`) into
// `block`, without end checks when enough data is held ahead. False for a
// damaged block (see jpeg_decode_block).
template <Store kStore>
inline bool jpeg_decode_scan_block(JpegContext& ctx, const BlockPlace& place, int16_t* block, int* last) {
    JpegBitReader& r = ctx.main;
    if (r.end - r.p < kFastBlockBytes && !r.eof) r.refill();
    const JpegComponent& c = ctx.comp[place.comp];
    const JpegHuffman& dc = *ctx.dc_tables[c.dc_table];
    const JpegHuffman& ac = *ctx.ac_tables[c.ac_table];
    int16_t& pred = r.dc_pred[place.comp];
    if (r.end - r.p >= kFastBlockBytes)
        return jpeg_decode_block<true, kStore>(r, dc, ac, pred, block, ctx.keep, last);
    return jpeg_decode_block<false, kStore>(r, dc, ac, pred, block, ctx.keep, last);
}

// What runs before the single scan's MCU (col, row) is decoded: its row
// index entry when due, then the restart handling before the first MCU of
// a restart interval.
void jpeg_prepare_mcu(JpegContext& ctx, int64_t col, int64_t row);

// Decodes `count` MCUs of the single scan from the current position in the
// current output mode (row index entries are recorded on the way). With
// `report`, the progress callback runs after each MCU row completed, except
// the picture's last, with the MCU rows completed out of `report_rows`.
int jpeg_decode_mcus(JpegContext& ctx, int64_t count, bool report, int64_t report_rows);

// The state machine: decodes ceil(rows / MCU height) MCU rows.
int jpeg_dec_run(JpegContext& ctx, int64_t rows);

// Moves the single scan's decoding to MCU (col, row): through a row index
// entry or from the scan start when needed, then decoding the MCUs before
// it without output.
int jpeg_move_to(JpegContext& ctx, int64_t col, int64_t row);

// Sets the restart state of the single scan's reader for the MCU about to be
// decoded (its MCU index m): expected number ((m - 1) / R) mod 8 and R - (m
// mod R) MCUs before the next restart (0 when m is a multiple of R); R and 0
// at m = 0.
void jpeg_restart_state_at(JpegBitReader& r, int64_t m);
