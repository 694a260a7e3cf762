// Turns a plaintext record into the camera's calibration block.
#pragma once

#include "tools/make-camera-fixture/fixture_options.h"

#include <cstdint>
#include <string>
#include <vector>

// The block: the 16-byte tag, the text length as u32 little-endian (4 bytes
// readers skip), the Base64 text of the record without its tag enciphered
// with AES-128-ECB/PKCS#7 under the key (OpenSSL's libcrypto), and a NUL.
// The cipher damage of the options (wrong key, bad padding, truncated text)
// is applied here. False with a message when OpenSSL fails.
bool build_calibration_block(const std::vector<uint8_t>& record, const std::string& key,
                             FixtureDamage damage, std::vector<uint8_t>* block,
                             std::string* error);
