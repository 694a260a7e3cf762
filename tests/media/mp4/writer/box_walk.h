// A small box walker over a finished file's bytes, written for the tests
// independently of the library: finds boxes by path and reads big-endian
// fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace box_walk {

struct Box {
    uint32_t type = 0;
    uint64_t offset = 0;  // of the header
    uint64_t size = 0;    // whole box
    uint32_t header = 8;  // 8, or 16 for a 64-bit size
    uint64_t body() const { return offset + header; }
    uint64_t end() const { return offset + size; }
};

// Boxes laid one after another in [begin, end).
std::vector<Box> boxes_in(const std::vector<uint8_t>& file, uint64_t begin, uint64_t end);
// The top-level boxes.
std::vector<Box> top_level(const std::vector<uint8_t>& file);
// Children of a box: containers start at their body, 'stsd' after its
// version, flags and count, visual entries after 78 bytes, audio entries
// after 28, 'dref' after 8.
std::vector<Box> children(const std::vector<uint8_t>& file, const Box& parent);
// A box by path, e.g. "moov/trak#2/mdia/minf/stbl/stsd/avc1/avcC" (#n picks
// the n-th of that type, from 1). Fails the current test when missing.
Box find(const std::vector<uint8_t>& file, const std::string& path);
bool exists(const std::vector<uint8_t>& file, const std::string& path);

uint32_t be16(const std::vector<uint8_t>& file, uint64_t at);
uint32_t be32(const std::vector<uint8_t>& file, uint64_t at);
uint64_t be64(const std::vector<uint8_t>& file, uint64_t at);
// The bytes of a box, header included.
std::vector<uint8_t> bytes_of(const std::vector<uint8_t>& file, const Box& box);
// The type as text.
std::string name(uint32_t type);
uint32_t code(const char* text);

}  // namespace box_walk
