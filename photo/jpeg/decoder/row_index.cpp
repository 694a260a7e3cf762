// Recording, sizing, loading and building the row index.
#include "photo/jpeg/decoder/row_index.h"

#include <algorithm>
#include <cstring>

#include "photo/jpeg/common/row_index_block.h"
#include "photo/jpeg/decoder/sequential.h"

// Every field is reset before anything can fail, so a failed call leaves this index emptied. The
// entry count is per_row entries for each of the picture's MCU rows.
int jpeg_index_make(JpegContext& ctx, RowIndex& index, int64_t spacing) {
    index.block.reset();
    index.spacing = index.entries = 0;
    index.per_row = index.missing = index.rebase = 0;
    spacing = std::max<int64_t>(1, spacing);
    const int64_t per_row = row_index_entries_per_row(ctx.mcus_across, spacing);
    const int64_t entries = per_row * ctx.mcu_rows;
    const int64_t size = row_index_block_size(entries, ctx.ncomp);
    // The spacing must fit the header's 32-bit field, and a negative size from
    // row_index_block_size is refused as out of memory.
    if (spacing > UINT32_MAX || size < 0) return JPEG_ERR_NOMEM;
    if (!index.block.allocate(ctx.allocator, static_cast<size_t>(size))) return JPEG_ERR_NOMEM;
    row_index_write_header(index.block.data(), static_cast<uint32_t>(spacing), static_cast<uint32_t>(entries),
                           ctx.ncomp);
    index.spacing = static_cast<uint32_t>(spacing);
    index.entries = static_cast<uint32_t>(entries);
    index.per_row = per_row;
    // All entries start empty; record_into counts this down and stops writing once it reaches
    // zero.
    index.missing = entries;
    return JPEG_OK;
}

// Entry number is row * per_row + col / spacing: with per_row 3 and spacing 4, MCU (9, 2) gives 2
// * 3 + 2 = 8. A stored 0 marks an empty entry, and a rebased position that is not positive is
// also reported as -1.
int64_t jpeg_index_entry(const RowIndex& index, int64_t col, int64_t row) {
    if (!index.active()) return -1;
    const int64_t e = row * index.per_row + col / index.spacing;
    if (e < 0 || e >= index.entries) return -1;
    const uint32_t stored = row_index_position(index.block.data(), static_cast<uint32_t>(e));
    if (stored == 0) return -1;
    const int64_t position = static_cast<int64_t>(stored) + index.rebase;
    return position > 0 ? position : -1;
}

static void record_into(JpegContext& ctx, RowIndex& index, int64_t col, int64_t row) {
    // Only the first MCU of a group owns an entry, and a full index skips all further work.
    if (index.missing == 0 || col % index.spacing != 0) return;
    const auto e = static_cast<uint32_t>(row * index.per_row + col / index.spacing);
    uint8_t* block = index.block.data();
    // The first recording wins, so a group decoded again after a seek keeps its entry.
    if (row_index_position(block, e) != 0) return;
    // Kept in the block's own base: a loaded block keeps its rebase.
    const int64_t position = ctx.main.bit_position() - index.rebase;
    // Zero is the empty mark and the field holds 32 bits, so only positions from 1 to UINT32_MAX
    // are stored.
    if (position <= 0 || position > UINT32_MAX) return;
    row_index_set_position(block, e, static_cast<uint32_t>(position));
    // The predictors are taken before the MCU is decoded, which is the state a seek must restore
    // to decode from here.
    for (int c = 0; c < ctx.ncomp; ++c)
        row_index_set_predictor(block, index.entries, ctx.ncomp, e, c, ctx.main.dc_pred[c]);
    --index.missing;
}

// Both indexes are fed from the same decode when both are active.
void jpeg_index_record(JpegContext& ctx, int64_t col, int64_t row) {
    if (ctx.index.active()) record_into(ctx, ctx.index, col, row);
    if (ctx.finer.active()) record_into(ctx, ctx.finer, col, row);
}

// Each entry is counted as 4 bytes plus 2 per component, and per row the budget affords at least
// one entry. For example, a budget of 60000 with 100 MCU rows and 3 components gives 60 entries
// per row, so 240 MCUs across get spacing 4.
int jpeg_index_set_budget(JpegContext& ctx, uint32_t budget) {
    if (ctx.scan_mode != ScanMode::kSingle) return JPEG_OK;
    const int64_t per_entry = 2 * static_cast<int64_t>(ctx.ncomp) + 4;
    const int64_t affordable = std::max<int64_t>(1, budget / (ctx.mcu_rows * per_entry));
    const int64_t spacing = std::max<int64_t>(1, ctx.mcus_across / affordable);
    if (!ctx.index.active()) return jpeg_index_make(ctx, ctx.index, spacing);
    // An incomplete main index is rebuilt only when the spacing changes, which drops what it had
    // recorded.
    if (!ctx.index.complete()) {
        if (spacing == ctx.index.spacing) return JPEG_OK;
        return jpeg_index_make(ctx, ctx.index, spacing);
    }
    // A complete main index is kept, and only a finer spacing makes or replaces the finer index
    // beside it.
    if (spacing >= ctx.index.spacing) return JPEG_OK;
    if (ctx.finer.active() && ctx.finer.spacing == spacing) return JPEG_OK;
    return jpeg_index_make(ctx, ctx.finer, spacing);
}

int jpeg_index_load(JpegContext& ctx, const void* data, int64_t size) {
    if (ctx.scan_mode != ScanMode::kSingle) return JPEG_ERR_UNSUPPORTED;
    if (!data) return JPEG_ERR_ARG;
    const auto* block = static_cast<const uint8_t*>(data);
    RowIndexHeader header;
    if (!row_index_read_header(block, size, ctx.ncomp, header)) return JPEG_ERR_UNSUPPORTED;
    const int64_t per_row = row_index_entries_per_row(ctx.mcus_across, header.spacing);
    // The block's entry count must match this picture's MCU geometry at its own spacing.
    if (per_row * ctx.mcu_rows != header.entries) return JPEG_ERR_UNSUPPORTED;
    const uint32_t first = row_index_position(block, 0);
    if (first == 0) return JPEG_ERR_UNSUPPORTED;  // nothing to rebase on
    RowIndex loaded;
    if (!loaded.block.allocate(ctx.allocator, static_cast<size_t>(size))) return JPEG_ERR_NOMEM;
    std::memcpy(loaded.block.data(), block, static_cast<size_t>(size));
    loaded.spacing = header.spacing;
    loaded.entries = header.entries;
    loaded.per_row = per_row;
    // Empty entries are counted so that recording fills the gaps of a partial block.
    for (uint32_t e = 0; e < header.entries; ++e) loaded.missing += row_index_position(block, e) == 0;
    // Positions were taken in the block's copy of the picture; this copy's
    // scan may start elsewhere (other header lengths).
    loaded.rebase = ctx.scan_start_bits - static_cast<int64_t>(first);
    // Only the main index is replaced; a finer index stays as it was.
    ctx.index = std::move(loaded);
    return JPEG_OK;
}

int jpeg_index_build(JpegContext& ctx) {
    if (!ctx.index.active()) return JPEG_ERR_ARG;
    if (ctx.scan_mode != ScanMode::kSingle) return JPEG_ERR_UNSUPPORTED;
    JpegBitReader& r = ctx.main;
    // Where the decoder stands, to come back to afterwards (a pending marker
    // is met again when the bits run up to it).
    const int64_t saved_bits = r.bit_position();
    int16_t saved_pred[4];
    std::memcpy(saved_pred, r.dc_pred, sizeof saved_pred);
    const int saved_left = r.restarts_left, saved_next = r.next_restart;
    const bool saved_broken = r.broken;
    const int64_t saved_col = ctx.mcu_col, saved_row = ctx.mcu_row;
    const bool saved_valid = ctx.position_valid;
    const OutputMode saved_output = ctx.output;

    // The whole scan is decoded from its start with output skipped. jpeg_prepare_mcu records each
    // group's entry along the way, and no progress is reported.
    int rc = r.seek_bits(ctx.scan_start_bits);
    if (rc == JPEG_OK) {
        std::memset(r.dc_pred, 0, sizeof r.dc_pred);
        jpeg_restart_state_at(r, 0);
        ctx.mcu_col = ctx.mcu_row = 0;
        ctx.output = OutputMode::kSkip;
        rc = jpeg_decode_mcus(ctx, ctx.scan.mcus_across * ctx.scan.mcu_rows, false, 0);
    }
    // The output mode is restored even when the decode failed.
    ctx.output = saved_output;
    // When the seek back fails, the rest of the saved state is not restored, and a decode error
    // takes precedence in the return code.
    if (int back = r.seek_bits(saved_bits)) return rc ? rc : back;
    std::memcpy(r.dc_pred, saved_pred, sizeof saved_pred);
    r.restarts_left = saved_left;
    r.next_restart = saved_next;
    r.broken = saved_broken;
    ctx.mcu_col = saved_col;
    ctx.mcu_row = saved_row;
    ctx.position_valid = saved_valid;
    return rc;
}
