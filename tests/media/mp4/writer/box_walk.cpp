// The tests' own box walker.
#include "tests/media/mp4/writer/box_walk.h"

#include <gtest/gtest.h>

#include <sstream>

namespace box_walk {

// These read through vector::at, so a field past the end of the file throws std::out_of_range.
uint32_t be16(const std::vector<uint8_t>& f, uint64_t at) { return (uint32_t(f.at(at)) << 8) | f.at(at + 1); }
uint32_t be32(const std::vector<uint8_t>& f, uint64_t at) { return (be16(f, at) << 16) | be16(f, at + 2); }
uint64_t be64(const std::vector<uint8_t>& f, uint64_t at) { return (uint64_t(be32(f, at)) << 32) | be32(f, at + 4); }

// Packs four characters big-endian, so "mdat" becomes 0x6D646174. name turns such a value back
// into text.
uint32_t code(const char* t)
{
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint8_t(t[3]);
}

std::string name(uint32_t type)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = char(type >> (24 - 8 * i));
    return s;
}

// Size 1 means a 64-bit size follows at +8 and the header is 16 bytes. Size 0 means the box runs
// to end. A size smaller than the header, or one reaching past end, fails the test and stops the
// walk, returning the boxes found so far. This also guarantees each step advances at least 8
// bytes.
std::vector<Box> boxes_in(const std::vector<uint8_t>& f, uint64_t begin, uint64_t end)
{
    std::vector<Box> out;
    uint64_t at = begin;
    while (at + 8 <= end) {
        Box b;
        b.offset = at;
        b.size = be32(f, at);
        b.type = be32(f, at + 4);
        if (b.size == 1) {
            b.size = be64(f, at + 8);
            b.header = 16;
        } else if (b.size == 0) {
            b.size = end - at;
        }
        if (b.size < b.header || at + b.size > end) {
            ADD_FAILURE() << "box " << name(b.type) << " at " << at << " has a bad size " << b.size;
            break;
        }
        out.push_back(b);
        at += b.size;
    }
    return out;
}

std::vector<Box> top_level(const std::vector<uint8_t>& f) { return boxes_in(f, 0, f.size()); }

std::vector<Box> children(const std::vector<uint8_t>& f, const Box& p)
{
    uint64_t skip = 0;
    std::string n = name(p.type);
    // 'stsd' and 'dref' skip version, flags and entry count. Visual and audio sample entries skip
    // their fixed fields before their child boxes.
    if (n == "stsd" || n == "dref") skip = 8;
    else if (n == "avc1" || n == "hvc1" || n == "mp4v" || n == "s263") skip = 78;
    else if (n == "mp4a" || n == "samr" || n == "sawb" || n == "sowt") skip = 28;
    return boxes_in(f, p.body() + skip, p.end());
}

static bool lookup(const std::vector<uint8_t>& f, const std::string& path, Box* found)
{
    std::vector<Box> level = top_level(f);
    std::stringstream parts(path);
    std::string part;
    bool first = true;
    Box current;
    // Each later path part is searched among the children of the box the previous part matched.
    // For "moov/trak#2", it takes the second 'trak' inside the first 'moov'.
    while (std::getline(parts, part, '/')) {
        if (!first) level = children(f, current);
        first = false;
        int nth = 1;
        auto hash = part.find('#');
        if (hash != std::string::npos) {
            // A count after '#' that is not a number makes stoi throw.
            nth = std::stoi(part.substr(hash + 1));
            part = part.substr(0, hash);
        }
        bool hit = false;
        for (const Box& b : level) {
            if (name(b.type) == part && --nth == 0) {
                current = b;
                hit = true;
                break;
            }
        }
        if (!hit) return false;
    }
    *found = current;
    return true;
}

Box find(const std::vector<uint8_t>& f, const std::string& path)
{
    Box b;
    // A missing box fails the test and returns a default Box (offset 0, size 0).
    if (!lookup(f, path, &b)) ADD_FAILURE() << "no box " << path;
    return b;
}

bool exists(const std::vector<uint8_t>& f, const std::string& path)
{
    Box b;
    return lookup(f, path, &b);
}

std::vector<uint8_t> bytes_of(const std::vector<uint8_t>& f, const Box& b)
{
    return std::vector<uint8_t>(f.begin() + int64_t(b.offset), f.begin() + int64_t(b.end()));
}

}  // namespace box_walk
