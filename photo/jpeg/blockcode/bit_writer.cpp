// Buffering, flushing and segment bytes of the encoder's bit writer.
#include "photo/jpeg/blockcode/bit_writer.h"

#include <algorithm>
#include <cstring>

int jpeg_writer_reset(JpegBitWriter* w, void* stream) {
    w->stream = stream;
    // Capacity plus margin is cleared, so the byte at write_ptr, which holds the partial bits,
    // starts at 0 as put_few and put_raw expect.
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
    // Only whole bytes before write_ptr go out. A partial byte is copied to buffer[0] so that its
    // bits continue at the new write position.
    if (w->bits_placed > 0) w->buffer[0] = *w->write_ptr;
    w->write_ptr = w->buffer;
    w->bytes_free = w->capacity;
    // Counted even when the write failed, which keeps jpeg_writer_bit_position in step with what
    // was placed.
    w->bytes_flushed += count;
    return rc;
}

int jpeg_writer_put_byte(JpegBitWriter* w, uint8_t byte) {
    *w->write_ptr++ = byte;
    // With one byte free before this put, the buffer is now full. For example, capacity 4096
    // flushes right after the 4096th byte.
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
        // Every byte is written; only the first error is kept.
        if (int r = jpeg_writer_put_byte(w, bytes[i]); r && !rc) rc = r;
    }
    return rc;
}

void jpeg_writer_pad_byte(JpegBitWriter* w) {
    if (w->bits_placed == 0) return;
    // 0xFF >> bits_placed sets the unused low bits to 1. For example, 3 placed bits 101 become
    // 10111111 = 0xBF.
    const uint8_t byte = static_cast<uint8_t>(*w->write_ptr | (0xFFu >> w->bits_placed));
    *w->write_ptr++ = byte;
    --w->bytes_free;
    if (byte == 0xFF) {
        *w->write_ptr++ = 0;
        --w->bytes_free;
    }
    w->bits_placed = 0;
}

namespace {

// Places up to 8 bits (right-aligned in `bits`) after the partial byte.
void put_few(JpegBitWriter* w, uint32_t bits, int count) {
    const int placed = w->bits_placed;
    // The placed bits are shifted to the bottom and the new bits appended. For example, placed 11
    // with count 3 bits 010 give acc 11010 and total 5, which is stored back as 11010000.
    uint32_t acc = (static_cast<uint32_t>(*w->write_ptr) >> (8 - placed)) << count | bits;
    int total = placed + count;
    if (total >= 8) {
        total -= 8;
        const auto byte = static_cast<uint8_t>(acc >> total);
        *w->write_ptr++ = byte;
        --w->bytes_free;
        if (byte == 0xFF) {
            *w->write_ptr++ = 0;
            --w->bytes_free;
        }
        acc &= (1u << total) - 1;
    }
    *w->write_ptr = total ? static_cast<uint8_t>(acc << (8 - total)) : 0;
    w->bits_placed = total;
}

uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// A zero byte in ~v is an FF byte in v.
bool has_ff_byte(uint64_t v) {
    // ~v has a zero byte exactly where v has an FF, and this subtract-and-mask test is true
    // exactly when ~v has some zero byte.
    return ((~v - 0x0101010101010101ull) & v & 0x8080808080808080ull) != 0;
}

}  // namespace

int jpeg_writer_put_raw(JpegBitWriter* w, const uint8_t* raw, int64_t first_bit, int64_t end_bit) {
    int rc = JPEG_OK;
    auto make_room = [&](int32_t bytes) {
        if (w->bytes_free >= bytes) return;
        if (int r = jpeg_writer_flush(w); r && !rc) rc = r;
    };
    int64_t bit = first_bit;
    // Up to the next whole byte of the source.
    if (bit < end_bit && (bit & 7) != 0) {
        // For example, first_bit 13 and end_bit 40: bit 13 is position 5 of byte 1, so 3 bits are
        // put here and bit reaches 16, byte-aligned.
        const int count = static_cast<int>(std::min<int64_t>(8 - (bit & 7), end_bit - bit));
        const uint32_t byte = raw[bit >> 3];
        make_room(2);
        put_few(w, (byte >> (8 - (bit & 7) - count)) & ((1u << count) - 1), count);
        bit += count;
    }
    // Eight source bytes at a time: shifted right by the bits already
    // placed, stored in one go unless an FF needs its 00.
    const uint8_t* src = raw + (bit >> 3);
    int64_t words = (end_bit - bit) >> 6;
    // The source is byte-aligned now and each word adds 64 bits, so the output bit offset stays
    // the same for every word.
    const int shift = w->bits_placed;
    while (words > 0) {
        // Each word takes at most 16 bytes with its 00s, and the store
        // writes 8 bytes past the write pointer. A buffer smaller than that
        // takes one word at a time into its margin.
        make_room(32);
        // After make_room, 4096 free bytes allow (4096 - 16) / 16 = 255 words of at most 16 bytes
        // each. With less room than that, at least one word is taken and the margin absorbs the
        // overrun.
        const int64_t batch = std::min<int64_t>(words, std::max<int32_t>(1, (w->bytes_free - 16) / 16));
        // The bits already placed in the partial byte become the top of the first output word.
        uint32_t carry = shift ? static_cast<uint32_t>(*w->write_ptr) >> (8 - shift) : 0;
        uint8_t* out = w->write_ptr;
        for (int64_t i = 0; i < batch; ++i, src += 8) {
            const uint64_t v = load_be64(src);
            const uint64_t word = shift ? (uint64_t{carry} << (64 - shift)) | (v >> shift) : v;
            // The low `shift` bits of v do not fit this word; they start the next one.
            carry = shift ? static_cast<uint32_t>(v & ((uint64_t{1} << shift) - 1)) : 0;
            if (has_ff_byte(word)) [[unlikely]] {
                for (int k = 0; k < 8; ++k) {
                    const auto byte = static_cast<uint8_t>(word >> (56 - 8 * k));
                    *out++ = byte;
                    if (byte == 0xFF) *out++ = 0;
                }
            } else {
                const uint64_t be = __builtin_bswap64(word);
                std::memcpy(out, &be, 8);
                out += 8;
            }
        }
        *out = shift ? static_cast<uint8_t>(carry << (8 - shift)) : 0;
        w->bytes_free -= static_cast<int32_t>(out - w->write_ptr);
        w->write_ptr = out;
        words -= batch;
        bit += 64 * batch;
    }
    // The rest byte by byte.
    while (bit < end_bit) {
        const int count = static_cast<int>(std::min<int64_t>(8, end_bit - bit));
        const uint32_t byte = raw[bit >> 3];
        make_room(2);
        put_few(w, (byte >> (8 - count)) & ((1u << count) - 1), count);
        bit += count;
    }
    // A last flush when the trailing puts left no free bytes, so the next caller starts with room.
    if (w->bytes_free <= 0) {
        if (int r = jpeg_writer_flush(w); r && !rc) rc = r;
    }
    return rc;
}
