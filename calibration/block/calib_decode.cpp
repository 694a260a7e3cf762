/*
 * Finds the calibration tag in a byte region, Base64-decodes the text that follows it behind a
 * copy of the tag, deciphers that buffer with a given or configured key and parses the result into
 * a record. Both public entry points share one decode routine. That routine resets out before
 * anything else, so an early failure leaves empty bytes, an empty record and CALIB_PARSE_OK. The
 * status name function maps each status to a short text for messages.
 */
#include "calibration/calib_decode.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "calibration/base64.h"
#include "calibration/calib_decipher.h"

namespace {

// The Base64 text starts after the tag and 4 bytes that readers skip.
constexpr int kTextOffset = kCalibBlockTextOffset;

CalibDecodeStatus decode(std::span<const uint8_t> region, const uint8_t* given_key, CalibDecoded& out) {
    out.bytes.clear();
    out.record = CalibRecord{};
    out.parse_result = CALIB_PARSE_OK;

    // calib_find_tag takes an int length, so a region larger than INT_MAX bytes is searched only
    // in its first INT_MAX bytes.
    const int length = static_cast<int>(std::min<size_t>(region.size(), INT_MAX));
    int remaining = 0;
    if (!calib_find_tag(region.data(), length, &remaining)) return CalibDecodeStatus::no_tag;
    // remaining counts from the tag's first byte to the end, so length - remaining is the tag's
    // offset: length 100 and remaining 30 put the tag at byte 70.
    const uint8_t* tag = region.data() + (length - remaining);

    // The text ends at the first byte outside the alphabet or at the end of
    // the region, whichever comes first: its length is bounded by what remains.
    const int available = std::max(remaining - kTextOffset, 0);
    const char* text = available > 0 ? reinterpret_cast<const char*>(tag + kTextOffset) : "";

    std::vector<uint8_t> decoded;
    try {
        // The decoded text goes after room for the tag, and the tag bytes are copied in front once
        // decoding succeeds, giving the decipher a tag-then-payload buffer.
        decoded.assign(static_cast<size_t>(base64_decode_len(text, available)) + kCalibTagSize, 0);
    } catch (const std::bad_alloc&) {
        return CalibDecodeStatus::no_memory;
    }
    const int count = base64_decode(decoded.data() + kCalibTagSize, text, available);
    if (count <= 0) return CalibDecodeStatus::empty_text;
    std::memcpy(decoded.data(), tag, kCalibTagSize);

    uint8_t key[kCalibKeySize];
    if (given_key) {
        std::memcpy(key, given_key, kCalibKeySize);
    } else if (!calib_get_key(key)) {
        return CalibDecodeStatus::no_key;
    }
    const bool deciphered = decipher_calibration_block(
        std::span<const uint8_t>(decoded.data(), static_cast<size_t>(count) + kCalibTagSize), key, out.bytes);
    // The stack copy of the key is zeroed through a volatile pointer so the stores are kept, and
    // this happens before the decipher result is checked, so it runs on both paths.
    volatile auto* wipe = key;
    for (int i = 0; i < kCalibKeySize; ++i) wipe[i] = 0;
    if (!deciphered) return CalibDecodeStatus::decipher_failed;

    // The status is ok even when parsing fails; the parse outcome is reported only in
    // out.parse_result.
    out.parse_result = calib_parse(out.bytes.data(), static_cast<uint32_t>(out.bytes.size()), &out.record);
    return CalibDecodeStatus::ok;
}

}  // namespace

CalibDecodeStatus calib_decode_region(std::span<const uint8_t> region, CalibDecoded& out) {
    return decode(region, nullptr, out);
}

CalibDecodeStatus calib_decode_region_with_key(std::span<const uint8_t> region,
                                               const uint8_t key[kCalibKeySize], CalibDecoded& out) {
    if (!key) return CalibDecodeStatus::no_key;
    return decode(region, key, out);
}

const char* calib_decode_status_name(CalibDecodeStatus status) {
    switch (status) {
    case CalibDecodeStatus::ok: return "ok";
    case CalibDecodeStatus::no_tag: return "no-block";
    case CalibDecodeStatus::no_memory: return "no-memory";
    case CalibDecodeStatus::empty_text: return "empty-text";
    case CalibDecodeStatus::decipher_failed: return "decipher-failed";
    case CalibDecodeStatus::no_key: return "no-key";
    }
    return "unknown";
}
