// Writing the calibration block where cameras put it.
#pragma once

#include "tools/make-camera-fixture/fixture_options.h"

#include <cstdint>
#include <string>
#include <vector>

// The four-character type of the box that holds the block in a movie.
inline constexpr char kBlockBoxType[] = "CALB";

enum class MediaKind { Movie, Jpeg, Unknown };
MediaKind detect_media_kind(const std::string& path);

// Writes `in` to `out` with the block as a box of type kBlockBoxType at the
// place chosen (MoovUdta, TrakUdta, Udat, Trailing, Mdat64; Default is
// MoovUdta). Placements that must be the only user data remove the movie's
// other user-data boxes. Chunk offsets follow the moved media data.
bool place_block_in_movie(const std::string& in, const std::string& out,
                          const std::vector<uint8_t>& block, FixturePlace place,
                          std::string* error);

// Writes `in` to `out` with an Exif APP1 segment right after SOI (JpegSoi,
// Default) or after an APP0 (JpegApp0; a JFIF APP0 is made when the input
// has none). The Exif block is a little-endian TIFF structure with IFD0
// (Make, Exif pointer) and an Exif IFD (ExifVersion, MakerNote = the block).
// Exif APP1 segments of the input are dropped; all else is copied.
bool place_block_in_jpeg(const std::string& in, const std::string& out,
                         const std::vector<uint8_t>& block, FixturePlace place,
                         std::string* error);
