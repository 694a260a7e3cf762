// 3GPP timed-text tracks: the 'tx3g' sample descriptions read at open, and
// the style record filled for each text sample a caller reads with one.
#pragma once

#include <cstdint>

#include "media/mp4/reader/box_reader.h"

// The sample descriptions of a text track ('stsd' entries).
int32_t Demuxer_ParseTextDescriptions(Mp4Demuxer& d, Track& t, BoxReader& r, uint32_t count);

// Fills the caller's style record for a text sample from its modifier
// boxes (the bytes after the text) and its description (1-based index).
int32_t Demuxer_FillTextStyle(Track& t, const uint8_t* modifiers, uint32_t length, uint32_t description,
                              _tagMedia2TFAttachInfo* style);

// Modifier bytes of one text sample above this are malformed.
inline constexpr uint32_t kMaxTextModifierBytes = 1u << 20;
