// Big-endian field readers over a stdio stream. Each returns CALIB_READ_OK,
// CALIB_READ_ERR_ARG for a missing stream or output, or CALIB_READ_ERR_IO for
// a short read (the output is then left unchanged).
#pragma once

#include <cstdint>
#include <cstdio>

int be_read_u64(FILE* stream, uint64_t* value);
int be_read_u32(FILE* stream, uint32_t* value);
int be_read_u16(FILE* stream, uint16_t* value);
int be_read_u8(FILE* stream, uint8_t* value);
