// Writing decoded blocks into the caller's planes: blocks wholly inside the
// picture go straight from the inverse transform into the plane; blocks on
// the right or bottom edge go through a scratch block of which only the
// visible part is copied; blocks wholly outside are not written. A damaged
// block's visible part is written as mid-grey 128.
#pragma once

#include <cstdint>

#include "photo/jpeg/decoder/context.h"

// Writes one block (component and offsets from place) of MCU (col, row),
// whose coefficients are in coef, through the stage of the current scale;
// `last` is the zigzag position of its last coefficient. The plane row of
// MCU row ctx.out_row_origin is the plane pointer's first row. The
// coefficients are cleared.
void jpeg_put_block(JpegContext& ctx, const BlockPlace& place, int64_t col, int64_t row, int16_t* coef, int last,
                    bool ok);

// Fills n x n samples (rows of at most `width`, at most `height` rows) with 128.
void jpeg_fill_grey(uint8_t* dst, int32_t stride, int width, int height);
