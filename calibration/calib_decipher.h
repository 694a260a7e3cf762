// Deciphering the calibration block: the 16-byte tag followed by AES-128-ECB
// ciphertext with PKCS#7 padding under the calibration key.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calibration/block/calib_key.h"

// Deciphers block (tag + ciphertext, at least one ciphertext byte) with the
// configured calibration key (calib_key.h). Returns 0 with a new buffer
// (free() it) holding the tag and the plaintext, followed by at least two
// zero bytes, and its length without those; or -1 on any failure (no key,
// a ciphertext length that is not a multiple of 16, bad padding).
int decrypt_calibration(const uint8_t* block, uint32_t length, uint8_t** out, int* out_length);

// The same with an explicit key, into a vector holding the tag and the
// plaintext. Returns false, with out empty, on failure.
bool decipher_calibration_block(std::span<const uint8_t> block, const uint8_t key[kCalibKeySize],
                                std::vector<uint8_t>& out);
