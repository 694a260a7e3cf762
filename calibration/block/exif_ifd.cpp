/*
 * Walks TIFF directories inside an Exif payload to find the ISO speed tag, following pointers into
 * the Exif and interoperability sub-directories. Walk holds the TIFF bytes, their byte order, the
 * output pointer and a list of directories already visited, shared by every recursive walk_ifd
 * call. Both entry points set the byte order from the "II" or "MM" header before walking.
 * exif_find_tag also checks the magic number and the first directory offset.
 */
#include "calibration/block/exif_ifd.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagInteropIfd = 0xA005;
constexpr uint16_t kTagIsoSpeed = 0x8827;
constexpr uint16_t kTiffMagic = 42;
constexpr int kTiffOffset = 6;          // "Exif" and two zero bytes
constexpr int kTiffHeaderSize = 8;
constexpr int kEntrySize = 12;
constexpr int kMaxDepth = 8;            // IFD0 -> Exif -> interoperability is 3 deep
constexpr int kMaxDirectories = 64;

// Byte sizes of the TIFF field types 0 to 12.
constexpr uint8_t kTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

struct Walk {
    const uint8_t* tiff;
    uint32_t length;
    bool big_endian;
    int* value;
    uint32_t visited[kMaxDirectories];
    int visited_count;

    // u16 and u32 do no bounds checks; walk_ifd checks each range before reading.
    uint16_t u16(uint64_t at) const {
        const uint8_t* p = tiff + at;
        return big_endian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                          : static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    uint32_t u32(uint64_t at) const {
        const uint8_t* p = tiff + at;
        return big_endian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                          : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
};

bool byte_order(const uint8_t* tiff, uint32_t length, bool* big_endian) {
    if (!tiff || length < 2) return false;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        *big_endian = false;
        return true;
    }
    if (tiff[0] == 'M' && tiff[1] == 'M') {
        *big_endian = true;
        return true;
    }
    return false;
}

int walk_ifd(Walk& w, uint32_t directory, int depth) {
    // The depth limit and the visited list bound the recursion even when directories point at each
    // other.
    if (depth > kMaxDepth || w.visited_count >= kMaxDirectories) return 0;
    if (std::find(w.visited, w.visited + w.visited_count, directory) != w.visited + w.visited_count)
        return 0;   // a loop back to a directory already walked
    w.visited[w.visited_count++] = directory;

    // Both the 2-byte entry count and the whole entry table must fit before any entry is read.
    if (uint64_t{directory} + 2 > w.length) return 0;
    const uint16_t count = w.u16(directory);
    const uint64_t first = uint64_t{directory} + 2;
    if (first + uint64_t{kEntrySize} * count > w.length) return 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint64_t entry = first + uint64_t{kEntrySize} * i;
        const uint16_t tag = w.u16(entry);
        const uint16_t type = w.u16(entry + 2);
        const uint32_t n = w.u32(entry + 4);
        // An unknown field type ends this directory with 0, and its later entries are not read.
        if (type > 12) return 0;
        // Type 3 (2 bytes) with n = 3 gives 6 bytes, more than 4, so the data lies at the offset
        // stored in the value field.
        const uint64_t size = uint64_t{n} * kTypeSize[type];
        uint64_t data = entry + 8;   // data of up to 4 bytes lies in the value field
        if (size > 4) {
            data = w.u32(entry + 8);
            if (data + size > w.length) return 0;
        }
        if (tag == kTagExifIfd || tag == kTagInteropIfd) {
            const uint32_t sub = w.u32(data);
            // An offset equal to the length passes here and is rejected by the sub-walk's own
            // count check.
            if (sub > w.length) return 0;
            walk_ifd(w, sub, depth + 1);   // its result does not change this walk's
        } else if (tag == kTagIsoSpeed) {
            // Only the first 16 bits of the data are read; *value changes only when the tag is
            // found, and this directory's walk then stops.
            if (w.value) *w.value = w.u16(data);
            return 1;
        }
    }
    return 1;
}

}  // namespace

int exif_read_ifd(uint32_t directory, const uint8_t* tiff, uint32_t tiff_length, int* value) {
    // Walk{} starts the visited list empty.
    Walk w{};
    if (!byte_order(tiff, tiff_length, &w.big_endian)) return 0;
    w.tiff = tiff;
    w.length = tiff_length;
    w.value = value;
    return walk_ifd(w, directory, 0);
}

int exif_find_tag(const uint8_t* payload, int length, int* value) {
    // Needs the 6-byte Exif prefix and an 8-byte TIFF header.
    if (!payload || length < kTiffOffset + kTiffHeaderSize) return 0;
    if (std::memcmp(payload, "Exif", 4) != 0) return 0;
    const uint8_t* tiff = payload + kTiffOffset;
    const auto tiff_length = static_cast<uint32_t>(length - kTiffOffset);
    Walk w{};
    if (!byte_order(tiff, tiff_length, &w.big_endian)) return 0;
    w.tiff = tiff;
    w.length = tiff_length;
    w.value = value;
    if (w.u16(2) != kTiffMagic) return 0;
    const uint32_t first = w.u32(4);
    // The first directory offset is accepted only between 8 and 16.
    if (first < 8 || first > 16) return 0;
    return walk_ifd(w, first, 0);
}
