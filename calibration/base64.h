// Base64 with the standard alphabet (A-Z a-z 0-9 + /).
//
// The decoder reads the leading run of alphabet characters of a text: "=" and
// every other byte outside the alphabet end the text without error, and so
// does the end of the bytes available. Decoding never fails: an empty or
// wholly invalid text decodes to 0 bytes.
#pragma once

#include <cstdint>

// Bytes needed to decode the text: the decoded bytes plus a terminating zero.
// A negative `available` counts as 0.
int base64_decode_len(const char* text, int available);

// Decodes the text into out (base64_decode_len bytes of room), writes a zero
// byte after the output and returns the number of bytes decoded.
int base64_decode(uint8_t* out, const char* text, int available);

// Characters needed to encode `length` bytes, the terminating zero included.
int base64_encode_len(int length);

// Encodes the bytes with "=" padding, writes a terminating zero and returns
// the characters written plus one (the zero counted).
int base64_encode(char* out, const uint8_t* data, int length);
