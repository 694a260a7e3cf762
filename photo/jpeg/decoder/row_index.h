// The decoder's row index of a single-scan sequential picture: per group of
// N MCUs of an MCU row, the stream bit position of the group's first MCU and
// the DC predictors there, so that a seek can start decoding close to any
// MCU. A main index, and optionally a finer one beside a complete main index.
#pragma once

#include <cstdint>

#include "photo/jpeg/decoder/context.h"

// Makes an empty index of spacing N (at least 1). JPEG_ERR_NOMEM when the
// block cannot be allocated or would not fit its 32-bit size.
int jpeg_index_make(JpegContext& ctx, RowIndex& index, int64_t spacing);

// Before MCU (col, row) is decoded: records the entry of its group when the
// MCU is the group's first and the entry is still empty.
void jpeg_index_record(JpegContext& ctx, int64_t col, int64_t row);

// Sizes the index for a byte budget (JPEG_DEC_INDEX_BUDGET).
int jpeg_index_set_budget(JpegContext& ctx, uint32_t budget);

// Loads a block taken from this picture or another copy of it (JPEG_DEC_ROW_INDEX set).
int jpeg_index_load(JpegContext& ctx, const void* block, int64_t size);

// Records every entry by decoding the whole scan without output
// (JPEG_DEC_BUILD_INDEX); the decoder's position is kept.
int jpeg_index_build(JpegContext& ctx);

// The entry of MCU (col, row) in an index, or -1.
int64_t jpeg_index_entry(const RowIndex& index, int64_t col, int64_t row);
