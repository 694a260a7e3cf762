// The decoding road: from a region of file bytes to a parsed calibration record.
//
// Every reader of calibration runs it: find the tag, Base64-decode the text
// that starts 20 bytes after it (bounded by the region), decipher it under the
// calibration key, put the tag in front and parse the record. Readers then
// look up the items they need (calib_find_item and friends, calib_record.h)
// and map the failures to their own result codes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calibration/block/calib_key.h"
#include "calibration/calib_record.h"

enum class CalibDecodeStatus {
    ok,
    no_tag,            // the region holds no tag
    no_memory,         // the decode buffer could not be allocated
    empty_text,        // the Base64 text decodes to nothing
    decipher_failed,   // wrong key, bad padding, ciphertext not whole blocks
    no_key,            // a tag was found but no calibration key is configured;
                       // readers treat the file as one without calibration
};

// A decoded record. `record` points into `bytes`, so the object is not
// copyable; moving it keeps the pointers valid.
struct CalibDecoded {
    std::vector<uint8_t> bytes;   // the deciphered record, tag first
    CalibRecord record{};
    int parse_result = CALIB_PARSE_OK;

    CalibDecoded() = default;
    CalibDecoded(const CalibDecoded&) = delete;
    CalibDecoded& operator=(const CalibDecoded&) = delete;
    CalibDecoded(CalibDecoded&&) = default;
    CalibDecoded& operator=(CalibDecoded&&) = default;
};

// Runs the road on region with the configured calibration key.
CalibDecodeStatus calib_decode_region(std::span<const uint8_t> region, CalibDecoded& out);

// The same with an explicit key.
CalibDecodeStatus calib_decode_region_with_key(std::span<const uint8_t> region,
                                               const uint8_t key[kCalibKeySize], CalibDecoded& out);

// Short lowercase name of a status ("ok", "no-block", "no-memory",
// "empty-text", "decipher-failed", "no-key").
const char* calib_decode_status_name(CalibDecodeStatus status);
