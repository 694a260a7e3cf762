// The Exif directory walk that reads the ISO speed rating (tag 0x8827).
#pragma once

#include <cstdint>

// payload: an Exif APP1 segment payload ("Exif", two zero bytes, then the
// TIFF block to the end of the segment), length bytes long. Returns 1 when
// the TIFF header is sound and the first directory could be walked (*value
// holds the ISO speed when the tag was found), else 0.
int exif_find_tag(const uint8_t* payload, int length, int* value);

// Walks the directory at `directory` (an offset into the TIFF block, whose
// first two bytes give the byte order) and the Exif and interoperability
// directories it points to. Returns 1 when the walk reached its end or found
// the tag, 0 when the directory does not fit the block. The walk is
// depth-limited and refuses a directory it has already walked.
int exif_read_ifd(uint32_t directory, const uint8_t* tiff, uint32_t tiff_length, int* value);
