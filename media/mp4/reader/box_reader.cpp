// Field reads through the parse cursor, bounded by the innermost box.
#include "media/mp4/reader/box_reader.h"

#include <new>

#include "media/mp4/reader/source_calls.h"

BoxReader::BoxReader(Mp4Demuxer& demuxer, uint32_t cursor, int64_t position)
    : d_(demuxer), cursor_(cursor), pos_(position)
{
}

int32_t BoxReader::seek(int64_t position)
{
    if (position < 0) return MEDIA_ERR_MALFORMED;
    int32_t r = Demuxer_SrcSeek(d_, cursor_, 0, position);
    pos_ = position;
    return r;
}

int32_t BoxReader::skip(int64_t bytes)
{
    if (bytes < 0 || bytes > remaining()) return MEDIA_ERR_MALFORMED;
    return seek(pos_ + bytes);
}

int32_t BoxReader::read(void* out, uint32_t length)
{
    if (int64_t(length) > remaining()) return MEDIA_ERR_MALFORMED;
    if (length == 0) return MEDIA_OK;
    uint32_t n = length;
    int32_t r = Demuxer_SrcRead(d_, cursor_, out, &n);
    pos_ += n;
    if (r == MEDIA_OK && n != length) r = MEDIA_ERR_END_OF_FILE;
    return r;
}

int32_t BoxReader::u8(uint8_t& v) { return read(&v, 1); }

int32_t BoxReader::u16(uint16_t& v)
{
    uint8_t b[2] = {};
    int32_t r = read(b, 2);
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
    v = raw >> 16;
    return r;
}

int32_t BoxReader::descriptor_length(uint32_t& v)
{
    v = 0;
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
    uint64_t total = count * entry_size;  // count is below 2^32, so no overflow
    if (count > kMaxTableEntries || int64_t(total) > remaining()) return MEDIA_ERR_MALFORMED;
    try {
        bytes.resize(size_t(total));
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    // Read in slices: a source reads at most 4 GB at once.
    size_t done = 0;
    while (done < total) {
        uint32_t n = uint32_t(std::min<uint64_t>(total - done, 1u << 30));
        int32_t r = read(bytes.data() + done, n);
        if (r != MEDIA_OK) return r;
        done += n;
    }
    return MEDIA_OK;
}
