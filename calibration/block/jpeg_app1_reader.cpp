/*
 * Reads APP1 segments from a JPEG file. One path copies into a CalibRegion the Exif APP1 that must
 * directly follow SOI, or follow one APP0. The other scans the first segments for an APP1 whose
 * payload does or does not begin with "Exif", returning a copy or reading the ISO speed through
 * exif_find_tag. Each call opens and closes its own file, and data handed out is malloc'd for the
 * caller to free.
 */
#include "calibration/jpeg_app1_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "calibration/block/be_read.h"
#include "calibration/block/exif_ifd.h"

namespace {

constexpr uint16_t kStartOfImage = 0xFFD8;
constexpr uint16_t kApp0 = 0xFFE0;
constexpr uint16_t kApp1 = 0xFFE1;
constexpr uint8_t kApp1Code = 0xE1;
constexpr char kExifMagic[4] = {'E', 'x', 'i', 'f'};
constexpr int kMinExifSegmentLength = 8;   // length bytes, "Exif", its two zero bytes
constexpr int kMaxSegments = 20;
constexpr int kMaxFillBytes = 7;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

int read_exif_app1(FILE* f, CalibRegion* region) {
    uint16_t marker = 0;
    int rc = be_read_u16(f, &marker);
    if (rc != CALIB_READ_OK) return rc;
    // The file must start with SOI; only one APP0 may come between it and the Exif APP1.
    if (marker != kStartOfImage) return CALIB_READ_ERR_FORMAT;
    rc = be_read_u16(f, &marker);
    if (rc != CALIB_READ_OK) return rc;
    if (marker == kApp0) {
        uint16_t length = 0;
        rc = be_read_u16(f, &length);
        if (rc != CALIB_READ_OK) return rc;
        if (length < 3) return CALIB_READ_ERR_FORMAT;
        // A segment length counts its own two bytes, so length - 2 bytes remain to skip.
        if (std::fseek(f, length - 2, SEEK_CUR) != 0) return CALIB_READ_ERR_IO;
        rc = be_read_u16(f, &marker);
        if (rc != CALIB_READ_OK) return rc;
    }
    if (marker != kApp1) return CALIB_READ_ERR_FORMAT;
    uint16_t length = 0;
    char magic[4];
    rc = be_read_u16(f, &length);
    if (rc != CALIB_READ_OK) return rc;
    if (std::fread(magic, 1, sizeof(magic), f) != sizeof(magic)) return CALIB_READ_ERR_IO;
    if (std::memcmp(magic, kExifMagic, sizeof(magic)) != 0) return CALIB_READ_ERR_FORMAT;
    if (length < kMinExifSegmentLength) return CALIB_READ_ERR_FORMAT;

    // length counts the two length bytes and the four magic bytes already read, so the region
    // starts at the two zero bytes after "Exif": length 100 gives 94 bytes.
    const size_t size = length - 6u;
    auto* data = static_cast<uint8_t*>(std::malloc(size));
    if (!data) return CALIB_READ_ERR_NOMEM;
    if (std::fread(data, 1, size, f) != size) {
        std::free(data);
        return CALIB_READ_ERR_IO;
    }
    // The region is set only on success, after the full read.
    region->data = data;
    region->size = static_cast<int32_t>(size);
    return CALIB_READ_OK;
}

// The payload starts at index 2, after the two length bytes kept at the front.
bool begins_with_exif(const std::vector<uint8_t>& segment) {
    return segment.size() >= 2 + sizeof(kExifMagic) &&
           std::memcmp(segment.data() + 2, kExifMagic, sizeof(kExifMagic)) == 0;
}

// Walks the first segments of a JPEG and returns the first APP1 segment (its
// two length bytes first) whose payload does or does not begin with "Exif";
// empty when there is none. Nothing it reads is larger than 64 KiB.
std::vector<uint8_t> find_app1(const char* path, bool want_exif) {
    File f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return {};
    uint16_t soi = 0;
    if (be_read_u16(f.get(), &soi) != CALIB_READ_OK || soi != kStartOfImage) return {};
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        // The marker code is the first byte that is not a 0xFF fill byte.
        int code = EOF;
        // The first byte that is not 0xFF is taken as the code; seven 0xFF bytes in a row end the
        // scan, the marker's own 0xFF included.
        for (int fill = 0;;) {
            code = std::fgetc(f.get());
            if (code == EOF) return {};
            if (code != 0xFF) break;
            if (++fill >= kMaxFillBytes) return {};
        }
        uint16_t length = 0;
        // The 16-bit length caps any segment at 65535 bytes; below 2 it cannot even hold itself.
        if (be_read_u16(f.get(), &length) != CALIB_READ_OK || length < 2) return {};
        std::vector<uint8_t> bytes(length);
        // The length bytes are stored in file order, so callers skip 2 bytes to reach the payload.
        bytes[0] = static_cast<uint8_t>(length >> 8);
        bytes[1] = static_cast<uint8_t>(length);
        if (std::fread(bytes.data() + 2, 1, length - 2u, f.get()) != length - 2u) return {};
        // Every other segment is read by its length and passed over, whatever its marker, up to
        // kMaxSegments.
        if (code == kApp1Code && begins_with_exif(bytes) == want_exif) return bytes;
    }
    return {};
}

}  // namespace

int jpeg_read_exif_app1(const char* path, CalibRegion* region) {
    if (!region) return CALIB_READ_ERR_ARG;
    region->data = nullptr;
    region->size = 0;
    File f(path ? std::fopen(path, "rb") : nullptr);
    const int rc = f ? read_exif_app1(f.get(), region) : CALIB_READ_ERR_ARG;
    // On failure data stays null, since read_exif_app1 assigns the region only on success, and
    // size is -1.
    if (rc != CALIB_READ_OK) region->size = -1;
    return rc;
}

uint8_t* jpeg_find_xmp_app1(const char* path, int* size) {
    std::vector<uint8_t> segment;
    try {
        segment = find_app1(path, false);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (segment.empty()) return nullptr;
    auto* out = static_cast<uint8_t*>(std::malloc(segment.size()));
    if (!out) return nullptr;
    std::memcpy(out, segment.data(), segment.size());
    // *size is written only when a segment is returned.
    if (size) *size = static_cast<int>(segment.size());
    return out;
}

int jpeg_read_exif_iso(const char* path, int* iso) {
    std::vector<uint8_t> segment;
    try {
        segment = find_app1(path, true);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (segment.empty()) return -1;
    // Returns 1 whether or not the walk succeeded or found the tag; *iso changes only when the tag
    // is found.
    exif_find_tag(segment.data() + 2, static_cast<int>(segment.size() - 2), iso);
    return 1;
}
