// Buffering, flushing and segment bytes of the encoder's bit writer.
#include "photo/jpeg/blockcode/bit_writer.h"

#include <cstring>

int jpeg_writer_reset(JpegBitWriter* w, void* stream) {
    w->stream = stream;
    std::memset(w->buffer, 0, static_cast<size_t>(w->capacity) + kJpegWriterMargin);
    w->write_ptr = w->buffer;
    w->bits_placed = 0;
    w->bytes_free = w->capacity;
    w->bytes_flushed = 0;
    return JPEG_OK;
}

int jpeg_writer_flush(JpegBitWriter* w) {
    const int32_t count = static_cast<int32_t>(w->write_ptr - w->buffer);
    int rc = JPEG_OK;
    if (count > 0) {
        const long written = jpeg_sys_write(w->capture, w->stream, w->buffer, count, w->io);
        if (written != count) rc = JPEG_ERR_WRITE;
    }
    if (w->bits_placed > 0) w->buffer[0] = *w->write_ptr;
    w->write_ptr = w->buffer;
    w->bytes_free = w->capacity;
    w->bytes_flushed += count;
    return rc;
}

int jpeg_writer_put_byte(JpegBitWriter* w, uint8_t byte) {
    *w->write_ptr++ = byte;
    const bool full = w->bytes_free <= 1;
    --w->bytes_free;
    return full ? jpeg_writer_flush(w) : JPEG_OK;
}

int jpeg_writer_put_u16(JpegBitWriter* w, uint32_t value) {
    w->write_ptr[0] = static_cast<uint8_t>(value >> 8);
    w->write_ptr[1] = static_cast<uint8_t>(value);
    w->write_ptr += 2;
    w->bytes_free -= 2;
    return w->bytes_free <= 0 ? jpeg_writer_flush(w) : JPEG_OK;
}

int jpeg_writer_put_bytes(JpegBitWriter* w, const uint8_t* bytes, int64_t count) {
    int rc = JPEG_OK;
    for (int64_t i = 0; i < count; ++i) {
        if (int r = jpeg_writer_put_byte(w, bytes[i]); r && !rc) rc = r;
    }
    return rc;
}

void jpeg_writer_pad_byte(JpegBitWriter* w) {
    if (w->bits_placed == 0) return;
    const uint8_t byte = static_cast<uint8_t>(*w->write_ptr | (0xFFu >> w->bits_placed));
    *w->write_ptr++ = byte;
    --w->bytes_free;
    if (byte == 0xFF) {
        *w->write_ptr++ = 0;
        --w->bytes_free;
    }
    w->bits_placed = 0;
}
