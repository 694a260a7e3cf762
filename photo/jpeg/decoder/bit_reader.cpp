// Buffer handling, marker segment bytes and bit positions of the reader.
#include "photo/jpeg/decoder/bit_reader.h"

#include <algorithm>
#include <cstdio>

#include "photo/jpeg/common/sys_stream.h"

namespace {

// Reads never fill the last kSlack bytes of the buffer, so append_end always has room for its two
// bytes after the last byte held.
constexpr int64_t kSlack = 16;  // room for the appended FF D9 and 8-byte loads

}  // namespace

int JpegBitReader::init(JpegAllocator& allocator, JpegStreamCursor* cursor, int32_t size) {
    stream = cursor;
    read_size = size;
    // The capacity covers the look-back kept by refill, a block's worth of bytes ahead for the
    // fast path, one read and the slack; with a read size of 4,096 that is 128 + 544 + 4,096 + 16
    // = 4,784 bytes.
    const int64_t capacity = kLookBack + kFastBlockBytes + static_cast<int64_t>(size) + kSlack;
    if (!buffer.allocate(allocator, static_cast<size_t>(capacity))) return JPEG_ERR_NOMEM;
    // Nothing is held yet: p equals end until fill_from loads bytes.
    p = end = buffer.data();
    return JPEG_OK;
}

// Reads up to `room` bytes at `at` from the shared stream at next_read;
// -1 when the stream cannot be positioned there.
static int64_t read_stream(JpegBitReader& r, uint8_t* at, int64_t room) {
    JpegStreamCursor& s = *r.stream;
    // Other readers may have moved the shared stream, so a seek is made only when the recorded
    // position differs from this reader's next_read.
    if (s.position != r.next_read) {
        // Offsets above INT32_MAX cannot go to the 32-bit seek, so they count as a failed seek.
        if (r.next_read > INT32_MAX ||
            jpeg_sys_seek(s.handle, SEEK_SET, static_cast<int32_t>(r.next_read), s.io) != 0) {
            s.position = -1;
            return -1;
        }
        s.position = r.next_read;
    }
    const long got = jpeg_sys_read(s.handle, at, static_cast<int32_t>(room), s.io);
    // A read error counts as zero bytes, so the data just ends; the unknown position makes the
    // next read seek first.
    if (got < 0) {
        s.position = -1;
        return 0;
    }
    // A callback that reports more than was asked is held to room, so positions never run ahead of
    // the bytes stored.
    const int64_t n = std::min<int64_t>(got, room);
    s.position += n;
    r.next_read += n;
    return n;
}

// Ends the data: FF D9 after the last byte held.
static void append_end(JpegBitReader& r, uint8_t* at) {
    at[0] = 0xFF;
    at[1] = 0xD9;
    r.end = at + 2;
    // eof stops refill from reading again, so the appended marker is never followed by new data.
    r.eof = true;
}

int JpegBitReader::fill_from(int64_t offset) {
    // The bits held belonged to the old position, so all entropy state is dropped.
    acc = 0;
    bits = phantom = marker = 0;
    broken = false;
    eof = false;
    buffer_offset = next_read = offset;
    uint8_t* base = buffer.data();
    p = end = base;
    // A negative offset gives a buffer holding only FF D9, so later reads see a marker instead of
    // stale bytes.
    if (offset < 0) {
        append_end(*this, base);
        return JPEG_ERR_DATA;
    }
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(buffer.size()) - kSlack, read_size);
    const int64_t got = read_stream(*this, base, want);
    if (got < 0) {
        append_end(*this, base);
        return JPEG_ERR_DATA;
    }
    // A short read means the stream ended, so the end marker follows the last byte; a full read
    // leaves room for more.
    if (got < want) append_end(*this, base + got);
    else end = base + got;
    return JPEG_OK;
}

bool JpegBitReader::refill() {
    if (eof) return false;
    uint8_t* base = buffer.data();
    // At most kLookBack bytes before p are kept, so bit_position and seek_bits can step back over
    // bytes already loaded into the bit buffer.
    const uint8_t* keep = std::max<const uint8_t*>(base, p - kLookBack);
    const int64_t held = end - keep;
    std::memmove(base, keep, static_cast<size_t>(held));
    // Everything shifts down by moved, and buffer_offset grows by the same amount, so offset_of
    // still maps pointers to the same stream offsets.
    const int64_t moved = keep - base;
    buffer_offset += moved;
    p -= moved;
    end -= moved;
    const int64_t room = std::min<int64_t>(read_size, static_cast<int64_t>(buffer.size()) - kSlack - held);
    if (room <= 0) return true;  // the buffer is full of unread bytes
    // A failed seek counts as zero bytes read, so the data ends here with the appended marker.
    const int64_t got = std::max<int64_t>(0, read_stream(*this, base + held, room));
    if (got < room) {
        append_end(*this, base + held + got);
        return true;
    }
    end = base + held + got;
    return true;
}

int JpegBitReader::read_u8(int& value) {
    // After the data the appended FF D9 still comes out as two bytes; the error comes only once
    // those are used and eof blocks any refill.
    if (p >= end && (!refill() && p >= end)) return JPEG_ERR_DATA;
    value = *p++;
    return JPEG_OK;
}

int JpegBitReader::read_u16(int& value) {
    int hi = 0, lo = 0;
    if (int rc = read_u8(hi)) return rc;
    if (int rc = read_u8(lo)) return rc;
    value = hi << 8 | lo;
    return JPEG_OK;
}

int JpegBitReader::read_bytes(uint8_t* out, int64_t count) {
    while (count > 0) {
        if (p >= end && (!refill() && p >= end)) return JPEG_ERR_DATA;
        const int64_t n = std::min<int64_t>(count, end - p);
        std::memcpy(out, p, static_cast<size_t>(n));
        out += n;
        p += n;
        count -= n;
    }
    return JPEG_OK;
}

int JpegBitReader::skip(int64_t count) {
    while (count > 0) {
        if (p >= end && (!refill() && p >= end)) return JPEG_ERR_DATA;
        const int64_t n = std::min<int64_t>(count, end - p);
        p += n;
        count -= n;
    }
    return JPEG_OK;
}

void JpegBitReader::leave_entropy_data() {
    acc = 0;
    bits = phantom = marker = 0;
    broken = false;
}

int64_t JpegBitReader::bit_position() const {
    // Phantom bits are not in the stream, so only real bits count, and none when phantom exceeds
    // what is held.
    const int real = std::max(0, real_bits());
    // Walk back over the bytes still held in the bit buffer; a data byte FF
    // took two stream bytes (FF 00).
    int back = real / 8 + (real % 8 != 0);
    const uint8_t* q = p;
    const uint8_t* base = buffer.data();
    while (back-- > 0 && q > base) {
        --q;
        if (*q == 0x00 && q > base && q[-1] == 0xFF) --q;
    }
    // With p just past FF 00 41 and 12 real bits, back is 2: the first step lands on 41, the
    // second on 00 after FF and so on FF; the result is FF's offset x 8 + 4.
    return offset_of(q) * 8 + (real % 8 ? 8 - real % 8 : 0);
}

int JpegBitReader::seek_bits(int64_t position) {
    if (position < 0) return JPEG_ERR_DATA;
    const int64_t byte = position / 8;
    // The appended FF D9 are not stream bytes, so after the end they are left out of the range
    // that can be reused.
    const int64_t held_end = eof ? offset_of(end) - 2 : offset_of(end);
    if (byte >= buffer_offset && byte < held_end) {
        p = buffer.data() + (byte - buffer_offset);
        acc = 0;
        bits = phantom = marker = 0;
        broken = false;
    } else if (int rc = fill_from(byte)) {
        return rc;
    }
    // Position 8,003 goes to byte 1,000: its bits are loaded and the first 3 shifted out; a
    // whole-byte position loads nothing.
    const int skip_bits = static_cast<int>(position % 8);
    if (skip_bits) {
        const uint8_t* q = p;
        load_bytes<true>(acc, bits, q);
        p = q;
        acc <<= skip_bits;
        bits -= skip_bits;
    }
    return JPEG_OK;
}
