// Field reads through the parse cursor, bounded by the innermost box.
#include "media/mp4/reader/box_reader.h"

#include <algorithm>
#include <new>

#include "media/mp4/reader/source_calls.h"

BoxReader::BoxReader(Mp4Demuxer& demuxer, uint32_t cursor, int64_t position)
    : d_(demuxer), cursor_(cursor), pos_(position)
{
}

// Negative positions answer 0x81001 without moving; otherwise the position is recorded even when
// the source's seek fails.
int32_t BoxReader::seek(int64_t position)
{
    if (position < 0) return MEDIA_ERR_MALFORMED;
    int32_t r = Demuxer_SrcSeek(d_, cursor_, 0, position);
    pos_ = position;
    return r;
}

int32_t BoxReader::skip(int64_t bytes)
{
    // Skips must stay inside the current box.
    if (bytes < 0 || bytes > remaining()) return MEDIA_ERR_MALFORMED;
    return seek(pos_ + bytes);
}

int32_t BoxReader::fits(uint64_t bytes) const
{
    // The box limit is checked before the file's end, so a box overrun answers 0x81001 even when
    // the file is also too short.
    if (bytes > uint64_t(std::max<int64_t>(remaining(), 0))) return MEDIA_ERR_MALFORMED;
    if (d_.file_size >= 0 && bytes > uint64_t(std::max<int64_t>(d_.file_size - pos_, 0))) return MEDIA_ERR_END_OF_FILE;
    return MEDIA_OK;
}

int32_t BoxReader::read(void* out, uint32_t length)
{
    // Nothing is read when the length passes the box limit.
    if (int64_t(length) > remaining()) return MEDIA_ERR_MALFORMED;
    if (length == 0) return MEDIA_OK;
    uint32_t n = length;
    int32_t r = Demuxer_SrcRead(d_, cursor_, out, &n);
    // The position advances by what was actually delivered.
    pos_ += n;
    // A short delivery that the source answered with 0 becomes 4099.
    if (r == MEDIA_OK && n != length) r = MEDIA_ERR_END_OF_FILE;
    return r;
}

int32_t BoxReader::u8(uint8_t& v) { return read(&v, 1); }

int32_t BoxReader::u16(uint16_t& v)
{
    uint8_t b[2] = {};
    int32_t r = read(b, 2);
    // The value is set even after a failed read, from the zeroed buffer and whatever bytes
    // arrived.
    v = be16(b);
    return r;
}

int32_t BoxReader::u32(uint32_t& v)
{
    uint8_t b[4] = {};
    int32_t r = read(b, 4);
    v = be32(b);
    return r;
}

int32_t BoxReader::u64(uint64_t& v)
{
    uint8_t b[8] = {};
    int32_t r = read(b, 8);
    v = be64(b);
    return r;
}

int32_t BoxReader::fixed16(uint32_t& v)
{
    uint32_t raw = 0;
    int32_t r = u32(raw);
    // Example: 0x01E00000 gives 480.
    v = raw >> 16;
    return r;
}

int32_t BoxReader::descriptor_length(uint32_t& v)
{
    v = 0;
    // Example: bytes 0x81 then 0x10 give (1 << 7) | 0x10 = 144. A fourth byte ends the value
    // whatever its high bit.
    for (int i = 0; i < 4; ++i) {
        uint8_t b = 0;
        int32_t r = u8(b);
        if (r != MEDIA_OK) return r;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return MEDIA_OK;
}

int32_t BoxReader::table(std::vector<uint8_t>& bytes, uint64_t count, uint32_t entry_size)
{
    if (count > kMaxTableEntries) return MEDIA_ERR_MALFORMED;
    // A count is at most 2^26 and an entry at most 2^32 bytes.
    uint64_t total = count * entry_size;  // below 2^58, so no overflow
    if (int32_t res = fits(total); res != MEDIA_OK) return res;
    // Read in slices, each allocated when its bytes are read: without a
    // known file size, a table that claims more than arrives stops at what
    // arrived.
    constexpr uint64_t kSlice = uint64_t(1) << 20;
    bytes.clear();
    uint64_t done = 0;
    while (done < total) {
        uint64_t n = std::min(total - done, kSlice);
        try {
            bytes.resize(size_t(done + n));
        } catch (const std::bad_alloc&) {
            return MEDIA_ERR_NO_MEMORY;
        }
        int32_t r = read(bytes.data() + done, uint32_t(n));
        if (r != MEDIA_OK) return r;
        done += n;
    }
    return MEDIA_OK;
}
