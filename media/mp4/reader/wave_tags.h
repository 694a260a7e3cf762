// Codec codes of sound entries whose format is 'ms' or 'TS' followed by a
// 16-bit WAVE format tag.
#pragma once

#include <cstdint>

// The codec for a sample-entry format, or 0 when it is not a WAVE-tag
// format or its tag is not known.
uint32_t Demuxer_WaveTagCodec(uint32_t format);
uint32_t Demuxer_UpperFourcc(uint32_t code);
