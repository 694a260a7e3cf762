// The encoder's bit writer: a byte buffer of `capacity` bytes plus a margin
// that takes what one coded block may write past the capacity (the space is
// checked once per block), flushed to the codec's stream functions.
//
// Entropy-coded bits are packed most significant first; every byte FF of
// coded data is followed by a stuffed 00. The bits of an unfinished byte live
// in the byte at the write pointer, `bits_placed` of them from the top.
#pragma once

#include <cstdint>

#include "photo/jpeg/blockcode/huffman_tables.h"
#include "photo/jpeg/common/sys_stream.h"
#include "photo/jpeg_codec.h"

// The largest coded block (a DC of 27 bits and 63 AC values of 26 bits,
// every byte stuffed) takes about 420 bytes; the margin holds the twelve
// blocks of the largest MCU, which jpeg_encode_blocks codes before it looks
// at the free space, and the coder's 8-byte stores and 16-byte reads past
// its last byte.
constexpr int32_t kJpegWriterMargin = 12 * 420 + 64;
constexpr int32_t kJpegWriterDefaultCapacity = 4096;

struct JpegBitWriter {
    void* stream = nullptr;
    uint8_t* buffer = nullptr;      // capacity + kJpegWriterMargin bytes
    int32_t capacity = 0;
    int64_t bytes_flushed = 0;      // handed to the stream since the last reset
    uint8_t* write_ptr = nullptr;
    int32_t bits_placed = 0;        // 0..7 bits of the byte at write_ptr
    int32_t bytes_free = 0;         // may fall to 0 or below inside a block
    int32_t spectral_start = 0;
    int32_t spectral_end = 63;
    int32_t restart_number = 0;     // n of the next RSTn marker
    int32_t restart_interval = 0;   // MCUs, 0 = none
    int32_t restart_countdown = 0;  // MCUs before the next marker
    JpegStreamFn io = nullptr;
    JpegCapture* capture = nullptr;  // copy of what goes to a FILE stream
};

// Takes the stream handle, clears the buffer and the counts (the restart
// number stays).
int jpeg_writer_reset(JpegBitWriter* w, void* stream);

// Hands the buffered whole bytes to the stream; a partial byte moves to the
// buffer start. JPEG_ERR_WRITE when the stream takes another count (also for
// a null stream with bytes to write); the bytes count as written anyway.
int jpeg_writer_flush(JpegBitWriter* w);

// Segment bytes (no stuffing): one byte, then flush when at most one byte
// was free; a 16-bit big-endian value; a run of bytes.
int jpeg_writer_put_byte(JpegBitWriter* w, uint8_t byte);
int jpeg_writer_put_u16(JpegBitWriter* w, uint32_t value);
int jpeg_writer_put_bytes(JpegBitWriter* w, const uint8_t* bytes, int64_t count);

// Completes the partial byte with 1-bits (stuffing a 00 after a resulting FF)
// so that a marker can follow.
void jpeg_writer_pad_byte(JpegBitWriter* w);

// Appends the bits [first_bit, end_bit) of `raw`, entropy-coded data without
// its stuffed 00 bytes (most significant bit first), as coded data: a 00
// after every FF that results, the buffer flushed as it fills. 0 or the
// first failing flush's JPEG_ERR_WRITE (the bits are placed all the same).
int jpeg_writer_put_raw(JpegBitWriter* w, const uint8_t* raw, int64_t first_bit, int64_t end_bit);

// 8 x (bytes written, stuffing included) + bits placed; counts from the
// first byte the encoder wrote (or from the last reset).
inline int64_t jpeg_writer_bit_position(const JpegBitWriter* w) {
    return 8 * (w->bytes_flushed + (w->write_ptr - w->buffer)) + w->bits_placed;
}

// Baseline Huffman coding of one block (64 int16, natural order) with the
// component's DC and AC code tables (T.81 F.1.2.1, F.1.2.2). The DC
// prediction takes the block's DC; last_nonzero receives the zigzag position
// of the last nonzero AC value coded (0 when none). JPEG_ERR_RANGE when the
// DC difference needs a category above 11 (nothing of the block written) or
// an AC value one above 10 or a symbol has no code (the block written up to
// there); else 0 or the result of the flush that follows a block leaving no
// free bytes.
int jpeg_encode_block(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes, const JpegCode* ac_codes,
                      int32_t* dc_prediction, int32_t* last_nonzero);
// The same coding value by value, without the block symbols: the plain twin
// that tests hold the coder against.
int jpeg_encode_block_plain(JpegBitWriter* w, const int16_t* coef, const JpegCode* dc_codes,
                            const JpegCode* ac_codes, int32_t* dc_prediction, int32_t* last_nonzero);

// A block for jpeg_encode_blocks: its coefficients and its component's code
// tables, DC prediction and last-nonzero field, and optionally the coder's
// table of its AC codes (jpeg_ac_coder_table), with which blocks without a
// run of 16 zeros are put symbol by symbol without a check.
struct JpegCodedBlock {
    const int16_t* coef;
    const JpegCode* dc_codes;
    const JpegCode* ac_codes;
    int32_t* dc_prediction;
    int32_t* last_nonzero;
    const JpegAcCoderTable* ac_coder = nullptr;
};

// The blocks of one MCU coded one after another as jpeg_encode_block codes
// each, the free space looked at once after them: the same bytes. Stops at
// the first error (the blocks before it written).
int jpeg_encode_blocks(JpegBitWriter* w, const JpegCodedBlock* blocks, int count);

// The block in zigzag order (zz[k] = coef[zigzag[k]]) and the set of nonzero
// AC positions as bits 1..63: the vector version the coder uses and its
// scalar twin.
uint64_t jpeg_zigzag_nonzero(const int16_t* coef, int16_t* zz);
uint64_t jpeg_zigzag_nonzero_scalar(const int16_t* coef, int16_t* zz);
