/*
 * Builds a presentation-graphics subtitle stream in memory and can write it to a file. pgs_stream
 * walks the display sets in order and gives each composition a running number. Every segment of a
 * set is stamped with the set's time in 90 kHz ticks. Helpers build the composition, window,
 * palette and object payloads, and put_segment frames each one. Object payloads carry the code
 * from pgs_run_lengths, and every multi-byte field is written big-endian.
 */
#include "tests/support/pgs_writer.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace testing_support {

namespace {

// Segment types of a presentation-graphics stream.
constexpr uint8_t kPaletteSegment = 0x14;
constexpr uint8_t kObjectSegment = 0x15;
constexpr uint8_t kCompositionSegment = 0x16;
constexpr uint8_t kWindowSegment = 0x17;
constexpr uint8_t kEndSegment = 0x80;

// A set with bitmaps is written as an epoch start. A set without them is a normal case with no
// objects, which clears the screen.
constexpr uint8_t kEpochStart = 0x80;
constexpr uint8_t kNormalCase = 0x00;
// Each bitmap goes into a single object segment, so that segment is both its first and its last
// fragment.
constexpr uint8_t kFirstAndLastInSequence = 0xC0;
// The longest run one code can hold, which is the long form's 14-bit length.
constexpr int kMaxRun = 16383;

void put8(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v));
}
void put16(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put24(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v >> 16));
    put16(out, v & 0xffff);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, int(v >> 16));
    put16(out, int(v & 0xffff));
}

// "PG", presentation time and decoding time (90 kHz), type, payload size.
void put_segment(std::vector<uint8_t>& out, uint32_t pts, uint8_t type,
                 const std::vector<uint8_t>& payload) {
    // The size field has 16 bits, so a larger payload cannot be framed.
    if (payload.size() > 0xffff) throw std::length_error("segment payload too large");
    out.push_back('P');
    out.push_back('G');
    put32(out, pts);
    put32(out, 0);
    put8(out, type);
    put16(out, int(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// One run of `length` pixels of palette index `color` (1 <= length <= kMaxRun).
void put_run(std::vector<uint8_t>& out, uint8_t color, int length) {
    // One or two pixels of a non-zero colour are written as literal bytes. Colour 0 always needs
    // the escape, because a plain 0 byte starts a code. For colour 5 and length 100 the bytes are
    // 0x00, 0xC0, 0x64, then 5.
    if (color != 0 && length <= 2) {
        for (int i = 0; i < length; i++) put8(out, color);
        return;
    }
    put8(out, 0);
    const int long_flag = length > 63 ? 0x40 : 0;
    const int color_flag = color != 0 ? 0x80 : 0;
    if (long_flag) {
        put8(out, color_flag | long_flag | (length >> 8));
        put8(out, length & 0xff);
    } else {
        put8(out, color_flag | length);
    }
    if (color_flag) put8(out, color);
}

std::vector<uint8_t> composition(int video_w, int video_h, int number, const PgsDisplaySet& set) {
    std::vector<uint8_t> p;
    put16(p, video_w);
    put16(p, video_h);
    put8(p, 0x10);  // frame rate code, not read by players
    put16(p, number);
    put8(p, set.bitmaps.empty() ? kNormalCase : kEpochStart);
    put8(p, 0);  // no palette-only update
    put8(p, 0);  // palette id
    put8(p, int(set.bitmaps.size()));
    for (size_t i = 0; i < set.bitmaps.size(); i++) {
        const PgsBitmap& b = set.bitmaps[i];
        // Object id and window id are both the bitmap's index, so the composition ties bitmap i to
        // window i.
        put16(p, int(i));  // object id
        put8(p, int(i));   // window id
        put8(p, 0);        // neither cropped nor forced
        put16(p, b.x);
        put16(p, b.y);
    }
    return p;
}

std::vector<uint8_t> windows(const PgsDisplaySet& set) {
    std::vector<uint8_t> p;
    put8(p, int(set.bitmaps.size()));
    for (size_t i = 0; i < set.bitmaps.size(); i++) {
        const PgsBitmap& b = set.bitmaps[i];
        put8(p, int(i));
        put16(p, b.x);
        put16(p, b.y);
        put16(p, b.w);
        put16(p, b.h);
    }
    return p;
}

std::vector<uint8_t> palette(const PgsDisplaySet& set) {
    std::vector<uint8_t> p;
    put8(p, 0);  // palette id
    put8(p, 0);  // version
    for (const PgsColor& c : set.palette) {
        put8(p, c.index);
        put8(p, c.y);
        put8(p, c.cr);
        put8(p, c.cb);
        put8(p, c.alpha);
    }
    return p;
}

std::vector<uint8_t> object(int id, const PgsBitmap& b) {
    const std::vector<uint8_t> code = pgs_run_lengths(b);
    std::vector<uint8_t> p;
    put16(p, id);
    put8(p, 0);  // version
    put8(p, kFirstAndLastInSequence);
    // The 24-bit data length counts the 4 bytes of width and height along with the code, so 100
    // bytes of code give 104.
    put24(p, int(code.size()) + 4);  // the size counts width and height
    put16(p, b.w);
    put16(p, b.h);
    p.insert(p.end(), code.begin(), code.end());
    return p;
}

}  // namespace

std::vector<uint8_t> pgs_run_lengths(const PgsBitmap& b) {
    if (b.w <= 0 || b.h <= 0 || b.pixels.size() != size_t(b.w) * size_t(b.h))
        throw std::invalid_argument("bitmap size does not match its pixels");
    std::vector<uint8_t> out;
    for (int y = 0; y < b.h; y++) {
        const uint8_t* row = b.pixels.data() + size_t(y) * size_t(b.w);
        for (int x = 0; x < b.w;) {
            int length = 1;
            while (x + length < b.w && row[x + length] == row[x] && length < kMaxRun) length++;
            put_run(out, row[x], length);
            x += length;
        }
        // Two zero bytes end every row, including the last one.
        put8(out, 0);  // end of line
        put8(out, 0);
    }
    return out;
}

std::vector<uint8_t> pgs_stream(int video_w, int video_h, const std::vector<PgsDisplaySet>& sets) {
    std::vector<uint8_t> out;
    int number = 0;
    for (const PgsDisplaySet& set : sets) {
        // Seconds become 90 kHz ticks, rounded, so 1.5 s gives 135000.
        const uint32_t pts = uint32_t(std::llround(set.seconds * 90000.0));
        put_segment(out, pts, kCompositionSegment, composition(video_w, video_h, number++, set));
        // A clearing set consists only of its composition and end segments.
        if (!set.bitmaps.empty()) {
            put_segment(out, pts, kWindowSegment, windows(set));
            put_segment(out, pts, kPaletteSegment, palette(set));
            for (size_t i = 0; i < set.bitmaps.size(); i++)
                put_segment(out, pts, kObjectSegment, object(int(i), set.bitmaps[i]));
        }
        put_segment(out, pts, kEndSegment, {});
    }
    return out;
}

bool write_pgs_file(const std::string& path, int video_w, int video_h,
                    const std::vector<PgsDisplaySet>& sets) {
    const std::vector<uint8_t> bytes = pgs_stream(video_w, video_h, sets);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The stream's state after the write shows whether both the open and the write succeeded.
    return bool(f);
}

}  // namespace testing_support
