// The box parser: walks a movie's boxes through the parse cursor when it is
// opened (and again for later fragments) and fills the reader context and
// its track records.
#pragma once

#include <cstdint>

#include "media/mp4/reader/box_reader.h"

// Box nesting deeper than this is malformed.
inline constexpr int kMaxBoxDepth = 16;

// The top level: 0 when a movie box was met, else 0x81001 or another code.
int32_t Demuxer_ParseTopLevel(Mp4Demuxer& d, BoxReader& r);
// One box whose header was just read; the reader stands after the header.
// Afterwards the cursor stands at the box's end (never beyond the file).
int32_t Demuxer_ParseBox(Mp4Demuxer& d, BoxReader& r, uint32_t type, int64_t start, int64_t size);
// The children of a container that begins at start (children from start + 8).
int32_t Demuxer_ParseChildren(Mp4Demuxer& d, BoxReader& r, int64_t start, int64_t size);

// Packed ISO 639-2/T code to three letters and a zero byte.
void Demuxer_DecodeLanguage(uint32_t code, char letters[4]);

// Box handlers of the other parser files; each runs with the reader's limit
// at its box's end.
int32_t Demuxer_ParseSampleTableBox(Mp4Demuxer& d, BoxReader& r, uint32_t type);
int32_t Demuxer_ParseSampleDescriptions(Mp4Demuxer& d, BoxReader& r);
int32_t Demuxer_ParseEsds(Mp4Demuxer& d, BoxReader& r);
int32_t Demuxer_ParseAvcC(Mp4Demuxer& d, BoxReader& r, int64_t size);
int32_t Demuxer_ParseHvcC(Mp4Demuxer& d, BoxReader& r);
int32_t Demuxer_ReadConfigBox(Mp4Demuxer& d, BoxReader& r, int64_t size);
int32_t Demuxer_ParseUserData(Mp4Demuxer& d, BoxReader& r, int64_t start, int64_t size);
// Fragment and protection boxes; handled answers whether the type is one of them.
int32_t Demuxer_ParseFragmentBox(Mp4Demuxer& d, BoxReader& r, uint32_t type, int64_t start, int64_t size,
                                 bool& handled);
