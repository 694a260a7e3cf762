// The panorama XMP packet every encoded stream carries in an APP1 segment:
// the XMP identifier for JPEG APP1 segments with its zero byte, then the
// RDF text of the GPano properties of a full equirectangular panorama of
// the given size, one property per line, then a zero byte.
#pragma once

#include <cstdint>

// Room for any packet (sizes of up to 10 digits).
constexpr int kXmpPacketCapacity = 768;

// Writes the packet (without the marker and length) for a picture of
// width x height into out, returns its length.
int jpeg_panorama_xmp_packet(int64_t width, int64_t height, char (&out)[kXmpPacketCapacity]);
