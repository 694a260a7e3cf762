// Building the decoding tables of a Huffman table.
#include "photo/jpeg/decoder/huffman.h"

#include <cstring>

#include "photo/jpeg_codec.h"

namespace {

// Largest size category whose value can be fused into a DC entry: DC
// differences have categories up to 11 for 8-bit samples; larger ones are
// corrupt and left to the decoder to refuse.
constexpr int kMaxDcCategory = 11;

int32_t fused_entry(int consumed, int run, int32_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16) | run << 8 |
           kHuffFused | consumed;
}

}  // namespace

int jpeg_huffman_build(JpegHuffman& table, bool dc, const uint8_t counts[16], const uint8_t* symbols) {
    table = JpegHuffman{};
    table.dc = dc;
    int total = 0;
    for (int l = 0; l < 16; ++l) total += counts[l];
    if (total > 256) return JPEG_ERR_ARG;
    std::memcpy(table.values, symbols, static_cast<size_t>(total));

    // Canonical codes (T.81 C.2): consecutive within a length, doubled for
    // the next length. A code that needs more bits than its length is refused.
    int32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        const int n = counts[l - 1];
        if (n == 0) {
            table.max_code[l] = -1;
        } else {
            table.value_base[l] = k - code;
            if (code + n > (1 << l)) return JPEG_ERR_ARG;
            for (int i = 0; i < n; ++i, ++code, ++k) {
                if (l > kLookupBits) continue;
                const int sym = table.values[k];
                const int spare = kLookupBits - l;
                const int first = code << spare;
                for (int j = 0; j < (1 << spare); ++j) {
                    // Bits that follow the code in this lookup index.
                    const auto follow = static_cast<uint32_t>(j);
                    int32_t entry = sym << 8 | l;
                    const int size = dc ? sym : (sym & 15);
                    const bool has_value = dc ? size <= kMaxDcCategory : size > 0;
                    if (has_value && l + size <= kLookupBits) {
                        const uint32_t raw = size ? (follow >> (spare - size)) & ((1u << size) - 1) : 0;
                        entry = fused_entry(l + size, dc ? 0 : sym >> 4, jpeg_extend(raw, size));
                    }
                    table.lookup[first + j] = entry;
                }
            }
            table.max_code[l] = code - 1;
        }
        code <<= 1;
    }
    table.max_code[17] = INT32_MAX;  // sentinel: ends the search
    return JPEG_OK;
}

int jpeg_huffman_decode_slow(const JpegHuffman& table, uint64_t bits, int* length) {
    for (int l = 1; l <= 16; ++l) {
        const auto code = static_cast<int32_t>(bits >> (64 - l));
        if (table.max_code[l] >= 0 && code <= table.max_code[l]) {
            *length = l;
            return table.values[table.value_base[l] + code];
        }
    }
    return -1;
}
