// Conversions between a track's time-scale units, milliseconds and
// microseconds (double precision, truncated towards zero).
#pragma once

#include <cstdint>

int64_t Demuxer_UnitsToMs(int64_t units, int64_t scale);
uint32_t Demuxer_MsToUnits(uint32_t ms, uint32_t scale);
uint32_t Demuxer_UnitsToUs(uint32_t units, uint32_t scale);
// Milliseconds of `samples` audio samples at `rate` Hz, truncated; saturates
// at INT64_MAX instead of overflowing on sample counts a file can claim.
int64_t Demuxer_SamplesToMs(int64_t samples, uint32_t rate);
