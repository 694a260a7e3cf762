/*
 * Adds the calibration block to a JPEG as the MakerNote of a new Exif APP1 segment. The file is
 * read whole, and the marker segments up to start-of-scan are indexed. The output is SOI, then for
 * the APP0 place a first APP0, then the new APP1, then the remaining header segments without any
 * old Exif APP1, then everything from SOS onward byte for byte.
 */
#include "tools/make-camera-fixture/placement.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr uint8_t kSOI = 0xD8, kSOS = 0xDA, kAPP0 = 0xE0, kAPP1 = 0xE1;
// Reading stops with an error once the file exceeds 256 MiB.
constexpr size_t kMaxJpegSize = 256u << 20;
// A segment's 16-bit length field caps its payload plus the two length bytes at 0xFFFF.
constexpr size_t kMaxSegmentLength = 0xFFFF;

struct Segment {
    uint8_t marker;
    size_t start, size;   // marker included
};

void put_le16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
void put_le32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// Writes one 12-byte IFD entry at `at`.
void ifd_entry(std::vector<uint8_t>& t, size_t at, uint16_t tag, uint16_t type, uint32_t count,
               uint32_t value) {
    put_le16(t, at, tag);
    put_le16(t, at + 2, type);
    put_le32(t, at + 4, count);
    put_le32(t, at + 8, value);
}

// "Exif\0\0" and a little-endian TIFF block: IFD0 with Make and the Exif IFD
// pointer, the Exif IFD with ExifVersion and the block as MakerNote.
std::vector<uint8_t> exif_payload(const std::vector<uint8_t>& block) {
    static const char kMake[] = "Panoview fixture";   // NUL included in the count
    constexpr uint16_t kAscii = 2, kLong = 4, kUndefined = 7;
    // Offsets are counted from the start of the TIFF header: 8 header bytes, IFD0's entry count,
    // two 12-byte entries and a 4-byte next-IFD offset give 38.
    const size_t make_at = 8 + 2 + 2 * 12 + 4;                 // after IFD0
    // The Make text with its NUL is followed by rounding up to an even offset, which keeps the
    // Exif IFD word-aligned.
    const size_t exif_ifd_at = (make_at + sizeof kMake + 1) & ~size_t(1);
    const size_t block_at = exif_ifd_at + 2 + 2 * 12 + 4;

    // The zero fill also supplies each IFD's 4-byte next-IFD offset of 0.
    std::vector<uint8_t> t(block_at + block.size(), 0);
    std::memcpy(t.data(), "II*\0", 4);
    put_le32(t, 4, 8);
    put_le16(t, 8, 2);
    ifd_entry(t, 10, 0x010F, kAscii, sizeof kMake, uint32_t(make_at));
    ifd_entry(t, 22, 0x8769, kLong, 1, uint32_t(exif_ifd_at));
    std::memcpy(t.data() + make_at, kMake, sizeof kMake);
    put_le16(t, exif_ifd_at, 2);
    ifd_entry(t, exif_ifd_at + 2, 0x9000, kUndefined, 4, 0);
    // ExifVersion is four bytes, so it sits in the entry's own value field at exif_ifd_at + 2 + 8,
    // and the 0 passed above is overwritten.
    std::memcpy(t.data() + exif_ifd_at + 10, "0231", 4);
    ifd_entry(t, exif_ifd_at + 14, 0x927C, kUndefined, uint32_t(block.size()),
              uint32_t(block_at));
    std::memcpy(t.data() + block_at, block.data(), block.size());

    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), t.begin(), t.end());
    return payload;
}

void append_segment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& payload) {
    size_t length = payload.size() + 2;
    // The big-endian length counts the payload and the two length bytes, but not the marker.
    out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), payload.begin(), payload.end());
}

bool is_exif_app1(const std::vector<uint8_t>& d, const Segment& s) {
    // A size of at least 10 ensures that the four bytes after the marker and length lie inside the
    // segment.
    return s.marker == kAPP1 && s.size >= 10 && std::memcmp(&d[s.start + 4], "Exif", 4) == 0;
}

}  // namespace

bool place_block_in_jpeg(const std::string& in, const std::string& out,
                         const std::vector<uint8_t>& block, FixturePlace place,
                         std::string* error) {
    std::ifstream f(in, std::ios::binary);
    if (!f) {
        *error = "cannot open " + in;
        return false;
    }
    std::vector<uint8_t> d;
    char buf[65536];
    // This keeps going while a read fills the buffer, and once more for the short final read that
    // sets EOF.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        d.insert(d.end(), buf, buf + f.gcount());
        if (d.size() > kMaxJpegSize) {
            *error = "JPEG file too large";
            return false;
        }
    }
    if (d.size() < 4 || d[0] != 0xFF || d[1] != kSOI) {
        *error = "not a JPEG file";
        return false;
    }

    // Marker segments up to the start of scan; the rest is copied as it is.
    std::vector<Segment> segments;
    // The walk starts after SOI. Every marker before SOS is taken to carry a length field.
    size_t pos = 2;
    for (;;) {
        // pos never exceeds d.size(), so the subtraction cannot wrap.
        if (d.size() - pos < 4 || d[pos] != 0xFF) {
            *error = "malformed JPEG header";
            return false;
        }
        uint8_t marker = d[pos + 1];
        // At SOS, pos points at its marker, and everything from there to the end is copied
        // unchanged at the end.
        if (marker == kSOS) break;
        size_t length = (size_t(d[pos + 2]) << 8) | d[pos + 3];
        // The length covers its own two bytes and must fit in what follows the marker.
        if (length < 2 || length > d.size() - pos - 2) {
            *error = "JPEG segment runs past the end of the file";
            return false;
        }
        segments.push_back({marker, pos, length + 2});
        pos += length + 2;
    }

    std::vector<uint8_t> app1 = exif_payload(block);
    if (app1.size() + 2 > kMaxSegmentLength) {
        *error = "block too large for an APP1 segment";
        return false;
    }

    std::vector<uint8_t> o = {0xFF, kSOI};
    size_t first = 0;
    if (place == FixturePlace::JpegApp0) {
        if (!segments.empty() && segments[0].marker == kAPP0) {
            o.insert(o.end(), d.begin() + segments[0].start,
                     d.begin() + segments[0].start + segments[0].size);
            // The kept APP0 is skipped in the copy loop below so that it is not written twice.
            first = 1;
        } else {
            // JFIF 1.01, no units, 1:1 density, no thumbnail.
            append_segment(o, kAPP0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
        }
    } else if (place != FixturePlace::JpegSoi && place != FixturePlace::Default) {
        *error = "that place is for movies";
        return false;
    }
    append_segment(o, kAPP1, app1);
    for (size_t i = first; i < segments.size(); ++i) {
        // Any existing Exif APP1 is dropped so that the new one is the file's only Exif segment.
        if (is_exif_app1(d, segments[i])) continue;
        o.insert(o.end(), d.begin() + segments[i].start,
                 d.begin() + segments[i].start + segments[i].size);
    }
    o.insert(o.end(), d.begin() + pos, d.end());

    std::ofstream w(out, std::ios::binary | std::ios::trunc);
    w.write(reinterpret_cast<const char*>(o.data()), std::streamsize(o.size()));
    w.close();
    // Checking after close() catches both write and flush failures.
    if (!w) {
        *error = "cannot write " + out;
        return false;
    }
    return true;
}
