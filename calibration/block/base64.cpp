/*
 * Encodes bytes to standard-alphabet base64 and decodes the leading run of alphabet characters
 * back, with a 256-entry table built at compile time. The table maps each alphabet character to
 * its 6-bit value and every other byte to a marker. Both decode calls measure the run with
 * text_length, so the size from base64_decode_len matches what base64_decode fills.
 * base64_encode_len sizes the text that base64_encode writes.
 */
#include "calibration/base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Any value above 63 cannot be a 6-bit digit, so 64 marks bytes outside the alphabet.
constexpr uint8_t kOutside = 64;

constexpr std::array<uint8_t, 256> build_decode_table() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kOutside;
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = build_decode_table();

// Number of leading alphabet characters within the bytes available.
int text_length(const char* text, int available) {
    if (!text || available <= 0) return 0;
    int n = 0;
    while (n < available && kDecode[static_cast<uint8_t>(text[n])] != kOutside) ++n;
    return n;
}

}  // namespace

int base64_decode_len(const char* text, int available) {
    const int n = text_length(text, available);
    // Rounds up to whole 4-character groups, so it can exceed the real output. Example: 6
    // characters give 2 * 3 + 1 = 7, while decoding writes 4 bytes plus the zero.
    return static_cast<int>((static_cast<int64_t>(n) + 3) / 4 * 3 + 1);
}

int base64_decode(uint8_t* out, const char* text, int available) {
    if (!out) return 0;
    const int n = text_length(text, available);
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    int written = 0;
    int i = 0;
    // Each full group of 4 characters carries 24 bits and yields 3 bytes.
    for (; i + 4 <= n; i += 4) {
        const uint32_t v = (uint32_t{kDecode[in[i]]} << 18) | (uint32_t{kDecode[in[i + 1]]} << 12) |
                           (uint32_t{kDecode[in[i + 2]]} << 6) | uint32_t{kDecode[in[i + 3]]};
        out[written++] = static_cast<uint8_t>(v >> 16);
        out[written++] = static_cast<uint8_t>(v >> 8);
        out[written++] = static_cast<uint8_t>(v);
    }
    const int tail = n - i;   // 0 to 3 characters; a single one carries no whole byte
    if (tail >= 2) {
        // Two characters carry 12 bits and give one byte; three carry 18 bits and give two.
        // Leftover low bits are dropped without checking.
        uint32_t v = (uint32_t{kDecode[in[i]]} << 18) | (uint32_t{kDecode[in[i + 1]]} << 12);
        if (tail == 3) v |= uint32_t{kDecode[in[i + 2]]} << 6;
        out[written++] = static_cast<uint8_t>(v >> 16);
        if (tail == 3) out[written++] = static_cast<uint8_t>(v >> 8);
    }
    out[written] = 0;
    return written;
}

int base64_encode_len(int length) {
    if (length < 0) length = 0;
    // Example: 4 bytes need 2 groups, so 8 characters plus the zero gives 9.
    return static_cast<int>((static_cast<int64_t>(length) + 2) / 3 * 4 + 1);
}

int base64_encode(char* out, const uint8_t* data, int length) {
    if (!out) return 0;
    if (!data || length < 0) length = 0;
    int w = 0;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out[w++] = kAlphabet[(v >> 18) & 63];
        out[w++] = kAlphabet[(v >> 12) & 63];
        out[w++] = kAlphabet[(v >> 6) & 63];
        out[w++] = kAlphabet[v & 63];
    }
    const int tail = length - i;
    if (tail > 0) {
        // A 1-byte tail becomes two characters and "=="; a 2-byte tail becomes three characters
        // and "=".
        uint32_t v = uint32_t{data[i]} << 16;
        if (tail == 2) v |= uint32_t{data[i + 1]} << 8;
        out[w++] = kAlphabet[(v >> 18) & 63];
        out[w++] = kAlphabet[(v >> 12) & 63];
        out[w++] = tail == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[w++] = '=';
    }
    out[w] = '\0';
    return w + 1;
}
