// Sequential Huffman decoding of one 8 x 8 block (ITU-T T.81 F.2.2): the DC
// difference added to the component's predictor, then the AC coefficients in
// zigzag order into a block in natural order.
//
// kFast: at least kFastBlockBytes are held ahead of the reader, so the bit
// buffer is filled without end checks, eight bytes at a time where none is
// FF. kStore: which coefficients are stored (all, those the output stage
// reads, or none when only the predictor matters).
#pragma once

#include <cstdint>

#include "photo/jpeg/common/zigzag.h"
#include "photo/jpeg/decoder/bit_reader.h"
#include "photo/jpeg/decoder/huffman.h"

enum class Store { kAll, kMasked, kNone };

// DC categories above 11 do not occur with 8-bit samples: the data is corrupt.
constexpr int kMaxDcSize = 11;

// Decodes one block. Returns false when the block is damaged: the reader had
// stopped (marker or corrupt data before this block), the block used bits
// beyond the data, or its codes are corrupt (the reader then stays stopped
// until the next restart). *last is the zigzag position of the last
// coefficient stored (0 when only the DC).
template <bool kFast, Store kStore>
inline bool jpeg_decode_block(JpegBitReader& r, const JpegHuffman& dc, const JpegHuffman& ac, int16_t& pred,
                              int16_t* block, const bool* keep, int* last) {
    if (r.stopped()) return false;
    uint64_t a = r.acc;
    int n = r.bits;
    const uint8_t* q = r.p;
    bool corrupt = false;
    int stored = 0;

    // DC difference.
    if (n < 32) jpeg_fill_bits<kFast>(r, a, n, q);
    int32_t e = dc.lookup[a >> (64 - kLookupBits)];
    int32_t diff = 0;
    if (e & kHuffFused) {
        const int len = e & 31;
        a <<= len;
        n -= len;
        diff = e >> 16;
    } else {
        int len = e & 31;
        const int size = e ? (e >> 8) & 0xFF : jpeg_huffman_decode_slow(dc, a, &len);
        if (size < 0 || size > kMaxDcSize) {
            corrupt = true;
            goto done;
        }
        a <<= len;
        n -= len;
        if (size) {
            diff = jpeg_extend(static_cast<uint32_t>(a >> (64 - size)), size);
            a <<= size;
            n -= size;
        }
    }
    pred = static_cast<int16_t>(pred + diff);
    if (kStore != Store::kNone) block[0] = pred;

    // AC coefficients 1..63.
    for (int k = 1; k < 64;) {
        if (n < 32) jpeg_fill_bits<kFast>(r, a, n, q);
        e = ac.lookup[a >> (64 - kLookupBits)];
        if (e & kHuffFused) {
            const int len = e & 31;
            a <<= len;
            n -= len;
            k += (e >> 8) & 15;
            if (k > 63) break;
            if (kStore == Store::kAll || (kStore == Store::kMasked && keep[k])) {
                block[jpeg_zigzag[k]] = static_cast<int16_t>(e >> 16);
                stored = k;
            }
            ++k;
            continue;
        }
        int len = e & 31;
        const int symbol = e ? (e >> 8) & 0xFF : jpeg_huffman_decode_slow(ac, a, &len);
        if (symbol < 0) {
            corrupt = true;
            break;
        }
        a <<= len;
        n -= len;
        const int run = symbol >> 4, size = symbol & 15;
        if (size == 0) {
            if (run != 15) break;  // end of block
            k += 16;               // sixteen zeros
            continue;
        }
        k += run;
        const int32_t value = jpeg_extend(static_cast<uint32_t>(a >> (64 - size)), size);
        a <<= size;
        n -= size;
        if (k > 63) break;
        if (kStore == Store::kAll || (kStore == Store::kMasked && keep[k])) {
            block[jpeg_zigzag[k]] = static_cast<int16_t>(value);
            stored = k;
        }
        ++k;
    }

done:
    r.acc = a;
    r.bits = n;
    r.p = q;
    *last = stored;
    if (corrupt) {
        r.broken = true;
        return false;
    }
    return !(r.marker && r.bits < r.phantom);
}
