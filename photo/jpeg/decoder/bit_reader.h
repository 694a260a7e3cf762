// The buffered reader of a JPEG stream: bytes of marker segments as they
// are, and the bits of entropy-coded data with the T.81 rules (FF 00 is a
// data byte FF; FF followed by anything else is a marker, which ends the
// data).
//
// Buffer: the reader reads `read_size` bytes at a time and keeps at least
// kLookBack bytes before the read position, so that the bit position of
// bits already loaded can be found again. When the stream ends, the bytes
// FF D9 (an end-of-image marker) are appended after its data, so every
// reader ends on a marker.
//
// Entropy-coded data goes through a 64-bit bit buffer, most significant bit
// first. When a marker stops the data, the bit buffer is topped up with zero
// bits ("phantom" bits) and the marker stays pending; a block that used any
// phantom bit is damaged. Several readers may share one stream (one per scan
// of a progressive picture): each remembers where its next read starts and
// seeks the stream there when it stands elsewhere.
#pragma once

#include <cstdint>
#include <cstring>

#include "photo/jpeg/common/sys_alloc.h"
#include "photo/jpeg_codec.h"

// A stream shared by readers: handle, callback and where it stands (-1 unknown).
struct JpegStreamCursor {
    void* handle = nullptr;
    JpegStreamFn io = nullptr;
    int64_t position = -1;
};

constexpr int kLookBack = 128;
// Bytes that one block can take at most (63 coefficients of 16-bit codes and
// 15 value bits, a DC code, every byte stuffed) plus the bit buffer's reach:
// with this many bytes ahead a block decodes without end checks.
constexpr int64_t kFastBlockBytes = 512 + 32;

struct JpegBitReader {
    JpegStreamCursor* stream = nullptr;
    JpegArray<uint8_t> buffer;
    int32_t read_size = 0;      // bytes asked for per read
    int64_t buffer_offset = 0;  // stream offset of buffer[0]
    int64_t next_read = 0;      // stream offset of the next read
    const uint8_t* p = nullptr;    // next byte
    const uint8_t* end = nullptr;  // end of the bytes held (the appended FF D9 included)
    bool eof = false;

    // Entropy-coded data.
    uint64_t acc = 0;   // bits, left-aligned
    int bits = 0;       // bits held in acc
    int phantom = 0;    // zero bits added after a pending marker
    int marker = 0;     // pending marker code, 0 when none
    bool broken = false;  // data undecodable until the next restart

    // Scan state carried by the reader.
    int restart_interval = 0;
    int restarts_left = 0;
    int next_restart = 0;
    int eob_run = 0;
    int16_t dc_pred[4] = {};

    // Allocates the buffer for reads of read_size bytes.
    int init(JpegAllocator& allocator, JpegStreamCursor* cursor, int32_t read_size);

    // Fills the buffer from stream offset `offset` (seeking when the stream
    // stands elsewhere); clears the entropy state. JPEG_ERR_DATA when the
    // seek fails.
    int fill_from(int64_t offset);
    // Reads more bytes behind those held, keeping the look-back. False when
    // nothing more can come (the end is then already appended).
    bool refill();

    int64_t offset_of(const uint8_t* q) const { return buffer_offset + (q - buffer.data()); }

    // Marker segment bytes; JPEG_ERR_DATA past the end.
    int read_u8(int& value);
    int read_u16(int& value);
    int read_bytes(uint8_t* out, int64_t count);
    int skip(int64_t count);

    // Leaves entropy-coded data: drops the bit buffer (what it held lies
    // before the pending marker or the point where the search goes on).
    void leave_entropy_data();

    // Stream bit position of the next entropy-coded bit not yet used.
    int64_t bit_position() const;
    // Moves to a stream bit position: the entropy state is cleared and the
    // bits of a partly used byte are skipped. JPEG_ERR_DATA when the stream
    // cannot be positioned there.
    int seek_bits(int64_t position);

    // Real (not phantom) bits still held.
    int real_bits() const { return bits - phantom; }
    // True when decoding cannot go on before the next restart.
    bool stopped() const { return broken || (marker != 0 && real_bits() <= 0); }

    // Byte-by-byte loading with the stuffing and marker rules, until more
    // than 56 bits are held; kChecked reads through end checks and refills.
    template <bool kChecked>
    void load_bytes(uint64_t& a, int& n, const uint8_t*& q);
};

// Big-endian 8-byte load.
inline uint64_t jpeg_load_be64(const uint8_t* q) {
    uint64_t w;
    std::memcpy(&w, q, 8);
    return __builtin_bswap64(w);
}

// True when any byte of w is FF.
inline bool jpeg_has_ff(uint64_t w) {
    const uint64_t inverse = ~w;
    return ((inverse - 0x0101010101010101ull) & w & 0x8080808080808080ull) != 0;
}

template <bool kChecked>
inline void JpegBitReader::load_bytes(uint64_t& a, int& n, const uint8_t*& q) {
    while (n <= 56) {
        if (marker) {
            // Data has ended: zero bits from here on, counted as phantom.
            phantom += 64 - n;
            n = 64;
            return;
        }
        if (kChecked && end - q < 2) {
            p = q;
            while (end - p < 2 && refill()) {
            }
            q = p;
            if (end - q < 2) {
                // Only reachable with a buffer that lost its appended end.
                marker = 0xD9;
                continue;
            }
        }
        const uint8_t b = q[0];
        if (b == 0xFF) {
            if (q[1] != 0x00) {
                // A marker (or a fill byte FF before one): q stays at this FF.
                marker = q[1];
                continue;
            }
            q += 2;
        } else {
            ++q;
        }
        a |= static_cast<uint64_t>(b) << (56 - n);
        n += 8;
    }
}

// Tops up a local copy of the bit buffer to more than 56 bits (or phantom
// zeros). kFast: at least kFastBlockBytes are held ahead, so eight bytes can
// be taken at once when none of them is FF.
template <bool kFast>
inline void jpeg_fill_bits(JpegBitReader& r, uint64_t& a, int& n, const uint8_t*& q) {
    if (kFast) {
        const uint64_t w = jpeg_load_be64(q);
        if (!jpeg_has_ff(w)) {
            a |= w >> n;
            const int bytes = (63 - n) >> 3;
            q += bytes;
            n += bytes << 3;
            return;
        }
        r.load_bytes<false>(a, n, q);
    } else {
        r.load_bytes<true>(a, n, q);
    }
}
