/*
 * Reads big-endian unsigned integers of 1, 2, 4 or 8 bytes from a stdio stream. One template does
 * the work, and each public reader instantiates it for its width.
 */
#include "calibration/block/be_read.h"

#include "calibration/calib_region.h"

namespace {

template <typename T>
int read_be(FILE* stream, T* value) {
    if (!stream || !value) return CALIB_READ_ERR_ARG;
    uint8_t bytes[sizeof(T)];
    // *value is written only after a full read.
    if (std::fread(bytes, 1, sizeof(T), stream) != sizeof(T)) return CALIB_READ_ERR_IO;
    T v = 0;
    // Shifts each byte in, so the first byte read ends up most significant. Example: bytes 0x01
    // 0x02 read as a 16-bit value give 0x0102.
    for (uint8_t b : bytes) v = static_cast<T>((v << 8) | b);
    *value = v;
    return CALIB_READ_OK;
}

}  // namespace

int be_read_u64(FILE* stream, uint64_t* value) { return read_be(stream, value); }
int be_read_u32(FILE* stream, uint32_t* value) { return read_be(stream, value); }
int be_read_u16(FILE* stream, uint16_t* value) { return read_be(stream, value); }
int be_read_u8(FILE* stream, uint8_t* value) { return read_be(stream, value); }
