// The first-MCU record: the coded blocks of the first MCU after it is
// switched on, the bit positions after that MCU and at the end of the data,
// and the final DC predictions, appended after EOI.
#include <cstring>

#include "photo/jpeg/encoder/encoder_context.h"

int jpeg_enc_enable_first_mcu(JpegEncContext* enc, bool on) {
    JpegFirstMcuRecord& record = enc->first_mcu;
    if (!on) {
        record.appending = false;
        return JPEG_OK;
    }
    if (!record.block_area) {
        const size_t bytes = static_cast<size_t>(enc->blocks_per_mcu) * 128;
        record.block_area = static_cast<int16_t*>(enc->allocator.allocate(bytes));
        if (!record.block_area) return JPEG_ERR_NOMEM;
        record.blocks = enc->blocks_per_mcu;
        record.remaining = enc->blocks_per_mcu;
        // Restart markers would cut the recorded MCU off from its stream
        // state; the interval can only change while no header is written.
        if (!enc->headers_written) {
            enc->writer.restart_interval = 0;
            enc->writer.restart_countdown = 0;
        }
    }
    record.appending = true;
    return JPEG_OK;
}

void jpeg_first_mcu_store(JpegEncContext* enc, const int16_t* coef) {
    JpegFirstMcuRecord& record = enc->first_mcu;
    std::memcpy(record.block_area + 64 * (record.blocks - record.remaining), coef, 128);
    --record.remaining;
    record.after_first_bits = jpeg_writer_bit_position(&enc->writer);
}
