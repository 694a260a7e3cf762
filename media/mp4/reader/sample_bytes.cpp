// Sample bytes into the caller's buffer.
#include "media/mp4/reader/sample_bytes.h"

#include <cstring>
#include <new>
#include <vector>

#include "media/mp4/reader/box_reader.h"
#include "media/mp4/reader/source_calls.h"
#include "media/mp4/reader/text/text_descriptions.h"

int32_t CursorBytes::read(uint8_t* out, uint32_t n, uint32_t& delivered)
{
    // delivered carries the requested count into Demuxer_SrcRead and comes back as the count read;
    // a zero-length read answers OK without touching the source.
    delivered = n;
    if (n == 0) return MEDIA_OK;
    return Demuxer_SrcRead(d_, cursor_, out, &delivered);
}

int32_t CursorBytes::skip(uint32_t n) { return n ? Demuxer_SrcSeek(d_, cursor_, 2, n) : MEDIA_OK; }

int32_t MemoryBytes::read(uint8_t* out, uint32_t n, uint32_t& delivered)
{
    // A short read still copies what is left, reports it in delivered and answers MALFORMED: with
    // 10 bytes left and 16 asked, 10 are copied and nothing remains.
    delivered = std::min(n, left_);
    if (delivered) std::memcpy(out, p_, delivered);
    p_ += delivered;
    left_ -= delivered;
    return delivered == n ? MEDIA_OK : MEDIA_ERR_MALFORMED;
}

int32_t MemoryBytes::skip(uint32_t n)
{
    if (n > left_) return MEDIA_ERR_MALFORMED;
    p_ += n;
    left_ -= n;
    return MEDIA_OK;
}

namespace {

int32_t read_exact(SampleBytes& bytes, uint8_t* out, uint32_t n)
{
    uint32_t got = 0;
    int32_t res = bytes.read(out, n, got);
    // A short read that the source answered with OK becomes END_OF_FILE; any other answer passes
    // through unchanged.
    return res == MEDIA_OK && got != n ? MEDIA_ERR_END_OF_FILE : res;
}

// Each NAL unit's length field becomes the start code 00 00 00 01. When the
// buffer is too small the walk goes on over the length fields alone, so the
// frame size tells exactly what is needed.
int32_t nal_units_to_start_codes(Track& t, SampleBytes& bytes, uint32_t size, const SampleTarget& target,
                                 _tag_Frame_Info_* frame)
{
    const uint32_t field = t.nal_length_size;
    uint64_t out = 0;
    bool fits = true;
    uint32_t remaining = size;
    // Trailing bytes no longer than one length field are dropped. With 4-byte fields and a 10-byte
    // sample, the field says 6, 4 + 6 bytes are written and remaining reaches 0.
    while (remaining > field) {
        uint8_t raw[4] = {};
        int32_t res = read_exact(bytes, raw, field);
        if (res != MEDIA_OK) return res;
        remaining -= field;
        uint32_t nal = 0;
        for (uint32_t i = 0; i < field; ++i) nal = (nal << 8) | raw[i];
        // A length past the sample is cut to the rest of it when reading through a cursor, and
        // refused when reading from a loaded chunk.
        if (nal > remaining) {
            if (!bytes.cuts_long_nal_units()) return MEDIA_ERR_MALFORMED;
            nal = remaining;
        }
        // Once a unit does not fit, every later one is skipped too, but out keeps counting. Units
        // of 100 and 50 bytes with capacity 120: 104 bytes are written, the second would need 158,
        // so the frame size is 158 and TOO_SMALL is returned.
        if (fits && out + 4 + nal > target.capacity) fits = false;
        if (fits) {
            static const uint8_t kStartCode[4] = {0, 0, 0, 1};
            std::memcpy(target.buffer + out, kStartCode, 4);
            uint32_t got = 0;
            res = bytes.read(target.buffer + out + 4, nal, got);
            if (res != MEDIA_OK || got != nal) {
                frame->size = uint32_t(out + 4 + got);
                return res == MEDIA_OK ? MEDIA_ERR_END_OF_FILE : res;
            }
        } else {
            res = bytes.skip(nal);
            if (res != MEDIA_OK) return res;
        }
        out += 4 + nal;
        remaining -= nal;
    }
    frame->size = uint32_t(std::min<uint64_t>(out, UINT32_MAX));
    return fits ? MEDIA_OK : MEDIA_ERR_TOO_SMALL;
}

int32_t text_sample(Track& t, SampleBytes& bytes, uint32_t size, const SampleTarget& target,
                    _tag_Frame_Info_* frame, uint32_t description)
{
    if (size < 2) return MEDIA_ERR_MALFORMED;
    uint8_t raw[2];
    int32_t res = read_exact(bytes, raw, 2);
    if (res != MEDIA_OK) return res;
    uint32_t length = be16(raw);
    if (length > size - 2) return MEDIA_ERR_MALFORMED;
    // Set before the capacity check, so TOO_SMALL still tells the room needed; it counts only the
    // text, not the modifier boxes.
    frame->size = length;
    if (!target.ref && target.capacity < length) return MEDIA_ERR_TOO_SMALL;
    uint8_t* text = target.buffer;
    std::vector<uint8_t> by_ref;
    // With a reference target the text goes into a local vector dropped on return; reading it
    // moves the source past the text to the modifier boxes.
    if (target.ref) {
        by_ref.resize(length);
        text = by_ref.data();
    }
    res = read_exact(bytes, text, length);
    if (res != MEDIA_OK) return res;
    if (!frame->attachment) return MEDIA_OK;
    // The modifier boxes fill the rest: a 20-byte sample holding 10 bytes of text leaves 20 - 10 -
    // 2 = 8 bytes.
    uint32_t modifiers = size - length - 2;
    if (modifiers > kMaxTextModifierBytes) return MEDIA_ERR_MALFORMED;
    std::vector<uint8_t> boxes;
    try {
        boxes.resize(modifiers);
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    res = read_exact(bytes, boxes.data(), modifiers);
    if (res != MEDIA_OK) return res;
    return Demuxer_FillTextStyle(t, boxes.data(), modifiers, description, frame->attachment);
}

}  // namespace

int32_t Demuxer_ReadSampleData(Track& t, SampleBytes& bytes, uint32_t size, const SampleTarget& target,
                               _tag_Frame_Info_* frame, uint32_t description)
{
    // Text is routed first because it handles reference targets itself; other kinds by reference
    // come back UNSUPPORTED.
    if (t.is_text()) return text_sample(t, bytes, size, target, frame, description);
    if (target.ref) return MEDIA_ERR_UNSUPPORTED;  // handled by the caller
    bool nal = (t.codec == kCodecH264 || t.codec == kCodecHevc) && !t.keep_nal_lengths;
    if (nal) return nal_units_to_start_codes(t, bytes, size, target, frame);
    frame->size = size;
    if (target.capacity < size) return MEDIA_ERR_TOO_SMALL;
    uint32_t got = 0;
    int32_t res = bytes.read(target.buffer, size, got);
    if (got != size) {
        frame->size = got;
        if (res == MEDIA_OK) res = MEDIA_ERR_END_OF_FILE;
    }
    return res;
}

int32_t Demuxer_ReadSampleAt(Mp4Demuxer& d, Track& t, uint64_t offset, uint32_t size, const SampleTarget& target,
                             _tag_Frame_Info_* frame, uint32_t description)
{
    // Zeroed first, so an empty sample or a failed seek reports size 0.
    frame->size = 0;
    if (size == 0) return MEDIA_OK;
    int32_t res = Demuxer_SrcSeek(d, t.cursor, 0, int64_t(offset));
    if (res != MEDIA_OK) return res;
    // A non-text sample by reference is handed over by Demuxer_SrcReadRef; the frame size is the
    // length of the reference it returns, or 0 on failure or when none is returned.
    if (target.ref && !t.is_text()) {
        res = Demuxer_SrcReadRef(d, t.cursor, size, target.ref);
        frame->size = (res == MEDIA_OK && *target.ref) ? (*target.ref)->length : 0;
        return res;
    }
    // A sample that reaches past the end of the file is delivered as far as
    // the file goes, with the answer of a short read; the caller is never
    // asked for room for bytes the file does not hold. (A text sample's
    // parts are bounded on their own.)
    bool cut = false;
    // Example: a file of 1000 bytes and a 200-byte sample at offset 900 give size 100, and a read
    // that succeeds answers END_OF_FILE; an offset at or past 1000 leaves size 0.
    if (!t.is_text() && d.file_size >= 0 && offset + size > uint64_t(d.file_size)) {
        size = offset < uint64_t(d.file_size) ? uint32_t(uint64_t(d.file_size) - offset) : 0;
        cut = true;
    }
    CursorBytes bytes(d, t.cursor);
    res = Demuxer_ReadSampleData(t, bytes, size, target, frame, description);
    return res == MEDIA_OK && cut ? MEDIA_ERR_END_OF_FILE : res;
}
