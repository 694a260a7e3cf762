#include "calibration/mp4_udta_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "calibration/block/be_read.h"

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kMoov = fourcc("moov");
constexpr uint32_t kTrak = fourcc("trak");
constexpr uint32_t kUdta = fourcc("udta");
constexpr uint32_t kUdat = fourcc("udat");
constexpr uint32_t kUuid = fourcc("uuid");

constexpr uint64_t kHeaderSize = 8;
constexpr uint64_t kUuidHeaderSize = 24;   // header and extended type
constexpr int kMaxDepth = 8;               // moov/trak nesting is 2 deep in real files

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool is_user_data(uint32_t type) { return type == kUdta || type == kUdat; }

// Replaces the region with `size` payload bytes read from the stream.
int read_payload(FILE* f, uint64_t size, CalibRegion* region) {
    if (size > INT32_MAX) return CALIB_READ_ERR_NOMEM;
    uint8_t* data = nullptr;
    if (size > 0) {
        data = static_cast<uint8_t*>(std::malloc(size));
        if (!data) return CALIB_READ_ERR_NOMEM;
        if (std::fread(data, 1, size, f) != size) {
            std::free(data);
            return CALIB_READ_ERR_IO;
        }
    }
    std::free(region->data);
    region->data = data;
    region->size = static_cast<int32_t>(size);
    return CALIB_READ_OK;
}

int walk_boxes(FILE* f, uint64_t container_size, CalibRegion* region, int64_t file_size,
               bool spherical, int depth);

// One box; the stream stands just after its 8-byte header and `size` counts
// that header. Ends with the stream at the box end.
int read_box(FILE* f, uint32_t type, uint64_t size, CalibRegion* region, int64_t file_size,
             bool spherical, int depth) {
    if (depth > kMaxDepth) return CALIB_READ_ERR_FORMAT;
    if (size < kHeaderSize) return CALIB_READ_ERR_FORMAT;
    const int64_t start = ftello(f);
    if (start < 0) return CALIB_READ_ERR_IO;
    // The box must end inside the file before anything is read or allocated.
    if (size - kHeaderSize > static_cast<uint64_t>(file_size - std::min(start, file_size)))
        return CALIB_READ_ERR_IO;
    const int64_t end = start + static_cast<int64_t>(size - kHeaderSize);

    int rc = CALIB_READ_OK;
    if (type == kMoov || type == kTrak) {
        rc = walk_boxes(f, size, region, file_size, spherical, depth + 1);
    } else if (is_user_data(type)) {
        if (!spherical) rc = read_payload(f, size - kHeaderSize, region);
    } else if (type == kUuid && spherical && size >= kUuidHeaderSize) {
        uint8_t extended[16];
        if (std::fread(extended, 1, sizeof(extended), f) != sizeof(extended)) return CALIB_READ_ERR_IO;
        if (std::memcmp(extended, kSphericalV1Uuid, sizeof(extended)) == 0)
            rc = read_payload(f, size - kUuidHeaderSize, region);
    }
    if (rc != CALIB_READ_OK) return rc;
    if (fseeko(f, end, SEEK_SET) != 0) return CALIB_READ_ERR_IO;
    return CALIB_READ_OK;
}

int walk_boxes(FILE* f, uint64_t container_size, CalibRegion* region, int64_t file_size,
               bool spherical, int depth) {
    if (container_size <= kHeaderSize) return CALIB_READ_OK;
    uint64_t offset = kHeaderSize;
    while (offset < container_size) {
        // Fewer bytes than a box header left in the container: no more children.
        if (container_size - offset < kHeaderSize) break;
        uint32_t size = 0;
        uint32_t type = 0;
        int rc = be_read_u32(f, &size);
        if (rc != CALIB_READ_OK) return rc;
        // Size 0 has no meaning inside a container; 1 to 7 cannot hold the header.
        if (size < kHeaderSize) return CALIB_READ_ERR_FORMAT;
        uint64_t child = size;
        if (offset + child > container_size) child = container_size - offset;
        rc = be_read_u32(f, &type);
        if (rc != CALIB_READ_OK) return rc;
        rc = read_box(f, type, child, region, file_size, spherical, depth);
        if (rc != CALIB_READ_OK) return rc;
        if (is_user_data(type)) return CALIB_READ_OK;   // a container's walk ends after its user data
        offset += child;
    }
    return CALIB_READ_OK;
}

// The top-level walk shared by both readers.
int read_top_level(FILE* f, CalibRegion* region, bool spherical) {
    if (fseeko(f, 0, SEEK_END) != 0) return CALIB_READ_ERR_IO;
    const int64_t file_size = ftello(f);
    if (file_size <= 0 || fseeko(f, 0, SEEK_SET) != 0) return CALIB_READ_ERR_IO;

    int64_t sum = 0;
    while (sum < file_size) {
        if (fseeko(f, sum, SEEK_SET) != 0) return CALIB_READ_ERR_IO;
        uint32_t size = 0;
        uint32_t type = 0;
        int rc = be_read_u32(f, &size);
        if (rc == CALIB_READ_OK) rc = be_read_u32(f, &type);
        if (rc != CALIB_READ_OK) return rc;

        // The size as read_box counts it: the box less any header bytes beyond 8.
        uint64_t box_size = 0;
        uint64_t advance = 0;
        if (size == 1) {
            // 64-bit size (large media data): u64 size follows, header included.
            uint64_t large = 0;
            rc = be_read_u64(f, &large);
            if (rc != CALIB_READ_OK) return rc;
            if (large < kHeaderSize + 8) return CALIB_READ_ERR_FORMAT;
            if (large > static_cast<uint64_t>(file_size - sum)) return CALIB_READ_ERR_IO;
            box_size = large - 8;
            advance = large;
        } else if (size == 0) {
            advance = box_size = static_cast<uint64_t>(file_size - sum);   // runs to the end of the file
        } else if (size < kHeaderSize) {
            return CALIB_READ_ERR_FORMAT;
        } else {
            advance = box_size = size;
        }
        rc = read_box(f, type, box_size, region, file_size, spherical, 1);
        if (rc != CALIB_READ_OK) return rc;
        if (region->size > 0) return CALIB_READ_OK;
        sum += static_cast<int64_t>(advance);
    }
    return CALIB_READ_ERR_IO;   // the end reached without the region
}

int read_file(const char* path, CalibRegion* region, bool spherical) {
    if (!region) return CALIB_READ_ERR_ARG;
    region->data = nullptr;
    region->size = 0;
    File f(path ? std::fopen(path, "rb") : nullptr);
    int rc = f ? read_top_level(f.get(), region, spherical) : CALIB_READ_ERR_ARG;
    if (rc != CALIB_READ_OK) {
        std::free(region->data);
        region->data = nullptr;
        region->size = spherical ? 0 : -1;
    }
    return rc;
}

}  // namespace

int mp4_read_udta(const char* path, CalibRegion* region) { return read_file(path, region, false); }

int mp4_read_spherical_uuid(const char* path, CalibRegion* region) {
    return read_file(path, region, true);
}

int mp4_walk_boxes(FILE* stream, uint32_t container_size, CalibRegion* region, int64_t file_size,
                   int spherical) {
    if (!stream || !region) return CALIB_READ_ERR_ARG;
    return walk_boxes(stream, container_size, region, file_size, spherical != 0, 1);
}

int mp4_read_box(FILE* stream, uint32_t box_type, uint32_t box_size, CalibRegion* region,
                 int64_t file_size, int spherical) {
    if (!stream || !region) return CALIB_READ_ERR_ARG;
    return read_box(stream, box_type, box_size, region, file_size, spherical != 0, 1);
}
