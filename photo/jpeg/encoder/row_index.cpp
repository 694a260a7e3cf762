// The row index the encoder records while coding: per group of MCUs of an
// MCU row, the bit position where the group's first MCU begins and the DC
// predictions in force there (the JpegRowIndex block).
#include "photo/jpeg/common/row_index_block.h"
#include "photo/jpeg/encoder/encoder_context.h"

int jpeg_enc_make_index(JpegEncContext* enc, int64_t spacing) {
    // A spacing of zero or less leaves indexing off and still reports success.
    if (spacing <= 0) return JPEG_OK;
    if (enc->mcu_rows <= 0) return JPEG_ERR_NOT_READY;  // the height is not known yet
    const int64_t per_row = row_index_entries_per_row(enc->mcus_per_row, spacing);
    const int64_t entries = per_row * enc->mcu_rows;
    const int64_t size = row_index_block_size(entries, enc->components);
    // A negative size from row_index_block_size is reported as out of memory.
    if (size < 0) return JPEG_ERR_NOMEM;
    auto* block = static_cast<uint8_t*>(enc->allocator.allocate(static_cast<size_t>(size)));
    if (!block) return JPEG_ERR_NOMEM;
    // The old block is released only after the new one is allocated, so a failed allocation keeps
    // the previous index.
    enc->allocator.release(enc->index_block);
    row_index_write_header(block, static_cast<uint32_t>(spacing), static_cast<uint32_t>(entries), enc->components);
    enc->index_block = block;
    enc->index_size = size;
    enc->index_spacing = spacing;
    enc->index_entries_per_row = per_row;
    enc->index_entries = entries;
    // index_missing counts the entries not yet recorded and is decremented as each one is set.
    enc->index_missing = entries;
    return JPEG_OK;
}

int jpeg_enc_set_index_budget(JpegEncContext* enc, int64_t budget) {
    if (enc->mcu_rows <= 0) return JPEG_ERR_NOT_READY;
    if (budget < 0) budget = 0;
    // Each entry is budgeted at 2 * components + 4 bytes per MCU row: with 100 rows, 3 components
    // and 50000 bytes, 50 entries fit per row, and 250 MCUs per row give a spacing of 5.
    int64_t affordable = budget / (enc->mcu_rows * (2 * enc->components + 4));
    if (affordable == 0) affordable = 1;
    int64_t spacing = enc->mcus_per_row / affordable;
    if (spacing == 0) spacing = 1;
    // An existing index with the same spacing is kept as it is.
    if (enc->index_block && spacing == enc->index_spacing) return JPEG_OK;
    return jpeg_enc_make_index(enc, spacing);
}

void jpeg_enc_record_index_entry(JpegEncContext* enc, int64_t entry, int64_t bit_position,
                                 const int32_t* predictions) {
    if (entry >= enc->index_entries) return;
    uint8_t* block = enc->index_block;
    const auto e = static_cast<uint32_t>(entry);
    // A nonzero stored position means the entry is already set; the first record wins, and
    // index_missing is not decremented again.
    if (row_index_position(block, e) != 0) return;
    row_index_set_position(block, e, static_cast<uint32_t>(bit_position));
    for (int c = 0; c < enc->components; ++c) {
        row_index_set_predictor(block, static_cast<uint32_t>(enc->index_entries), enc->components, e, c,
                                static_cast<int16_t>(predictions[c]));
    }
    --enc->index_missing;
}

void jpeg_enc_record_index(JpegEncContext* enc) {
    const int32_t predictions[3] = {enc->comp[0].dc_prediction, enc->comp[1].dc_prediction,
                                    enc->comp[2].dc_prediction};
    // The entry is mcu_row * entries per row + mcu_column / spacing: row 3, 4 entries per row,
    // column 10 and spacing 5 give entry 14.
    jpeg_enc_record_index_entry(enc, enc->mcu_row * enc->index_entries_per_row + enc->mcu_column / enc->index_spacing,
                                jpeg_writer_bit_position(&enc->writer), predictions);
}
