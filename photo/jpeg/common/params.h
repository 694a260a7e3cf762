// Numbered parameters of the codec: values travel as (pointer, byte size)
// pairs. These helpers read and write a value of one exact size and refuse
// every other size with JPEG_ERR_ARG.
#pragma once

#include <cstdint>
#include <cstring>

#include "photo/jpeg_codec.h"

// Copies a value of exactly sizeof(T) bytes out of the caller's pointer.
template <class T>
int jpeg_param_read(const void* value, int64_t size, T& out) {
    if (!value || size != static_cast<int64_t>(sizeof(T))) return JPEG_ERR_ARG;
    std::memcpy(&out, value, sizeof(T));
    return JPEG_OK;
}

// Copies a value of exactly sizeof(T) bytes to the caller's pointer.
template <class T>
int jpeg_param_write(void* value, int64_t size, const T& in) {
    if (!value || size != static_cast<int64_t>(sizeof(T))) return JPEG_ERR_ARG;
    std::memcpy(value, &in, sizeof(T));
    return JPEG_OK;
}

// Two int64 values in 16 bytes (sizes, counts).
inline int jpeg_param_write_pair(void* value, int64_t size, int64_t first, int64_t second) {
    const int64_t pair[2] = {first, second};
    if (!value || size != static_cast<int64_t>(sizeof pair)) return JPEG_ERR_ARG;
    std::memcpy(value, pair, sizeof pair);
    return JPEG_OK;
}

// An 8-byte value of which only the low 32 bits count.
inline int jpeg_param_read_low32(const void* value, int64_t size, uint32_t& out) {
    uint64_t wide = 0;
    if (int rc = jpeg_param_read(value, size, wide)) return rc;
    out = static_cast<uint32_t>(wide);
    return JPEG_OK;
}
