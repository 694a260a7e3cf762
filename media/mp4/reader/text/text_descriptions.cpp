// 'tx3g' sample descriptions: display flags, justification, background,
// text box, default style and font table.
#include "media/mp4/reader/text/text_descriptions.h"

#include <algorithm>
#include <new>

namespace {

// Maps the signed justification byte: 0 becomes 1, 1 becomes 3, and any other value, including −1,
// becomes 2.
int32_t justification(int8_t v) { return v == 0 ? 1 : v == 1 ? 3 : 2; }

int32_t scroll_direction(uint32_t flags)
{
    // Only bits 0x80 and 0x100 select the direction: neither gives 2, 0x80 alone gives 4, 0x100
    // alone gives 1, and both give 3.
    switch (flags & 0x180) {
    case 0x000: return 2;
    case 0x080: return 4;
    case 0x100: return 1;
    default: return 3;
    }
}

int32_t parse_font_table(TextDescription& desc, BoxReader& r)
{
    uint32_t size = 0, type = 0;
    uint16_t count = 0;
    int32_t res = r.u32(size);
    if (res == MEDIA_OK) res = r.u32(type);
    if (res != MEDIA_OK) return res;
    // The size includes the 10-byte header of size, type and count, so anything smaller cannot
    // hold it.
    if (type != fourcc("ftab") || size < 10) return MEDIA_ERR_MALFORMED;
    res = r.u16(count);
    if (res != MEDIA_OK) return res;
    std::vector<uint8_t> raw;
    res = r.table(raw, size - 10, 1);
    if (res != MEDIA_OK) return res;
    // Each font needs at least its id and name length.
    if (uint64_t(count) * 3 > raw.size()) return MEDIA_ERR_MALFORMED;
    // After the check above, the font list can hold no more entries than a third of the payload
    // bytes.
    desc.fonts.resize(count);
    size_t p = 0;
    for (auto& font : desc.fonts) {
        // Each record is a 16-bit id, an 8-bit name length, then the name. A name longer than
        // font.name is cut, but p still advances by the full length so that the next record stays
        // aligned.
        if (raw.size() - p < 3) return MEDIA_ERR_MALFORMED;
        font.id = be16(&raw[p]);
        uint32_t length = raw[p + 2];
        p += 3;
        if (raw.size() - p < length) return MEDIA_ERR_MALFORMED;
        font.name_length = std::min<uint32_t>(length, sizeof font.name);
        std::copy_n(&raw[p], font.name_length, font.name);
        p += length;
    }
    return MEDIA_OK;
}

int32_t parse_description(TextDescription& desc, BoxReader& r)
{
    // The entry's start is kept so that its end (start + size) can be found once its fields are
    // read.
    int64_t start = r.position();
    uint32_t size = 0, format = 0, flags = 0;
    int32_t res = r.u32(size);
    if (res == MEDIA_OK) res = r.u32(format);
    if (res != MEDIA_OK) return res;
    if (format != fourcc("tx3g") || size < 8) return MEDIA_ERR_MALFORMED;
    BoxScope scope(r, start + size);
    uint8_t just[2] = {}, colour[4] = {}, face = 0, font_size = 0;
    uint16_t box[4] = {}, font = 0;
    // Eight bytes are skipped before the display flags.
    res = r.skip(8);
    if (res == MEDIA_OK) res = r.u32(flags);
    if (res == MEDIA_OK) res = r.read(just, 2);
    if (res == MEDIA_OK) res = r.read(desc.background, 4);
    for (int i = 0; i < 4 && res == MEDIA_OK; ++i) res = r.u16(box[i]);
    // Four bytes between the text box and the font id are skipped.
    if (res == MEDIA_OK) res = r.skip(4);
    if (res == MEDIA_OK) res = r.u16(font);
    if (res == MEDIA_OK) res = r.u8(face);
    if (res == MEDIA_OK) res = r.u8(font_size);
    if (res == MEDIA_OK) res = r.read(colour, 4);
    if (res == MEDIA_OK) res = parse_font_table(desc, r);
    if (res != MEDIA_OK) return res;
    desc.scroll_in = (flags & 0x20) ? 1 : 0;
    desc.scroll_out = (flags & 0x40) ? 1 : 0;
    desc.scroll_direction = scroll_direction(flags);
    desc.horizontal_justification = justification(int8_t(just[0]));
    desc.vertical_justification = justification(int8_t(just[1]));
    // The box edges are read unsigned in the order top, left, bottom, right, and reinterpreted as
    // signed.
    desc.box_top = int16_t(box[0]);
    desc.box_left = int16_t(box[1]);
    desc.box_bottom = int16_t(box[2]);
    desc.box_right = int16_t(box[3]);
    desc.fill_text_region = (flags & 0x40000) ? 1 : 0;
    desc.vertical_text = (flags & 0x20000) ? 1 : 0;
    desc.continuous_karaoke = (flags & 0x800) ? 1 : 0;
    desc.default_style = {0, 0, font, face, font_size, {colour[0], colour[1], colour[2], colour[3]}};
    // Seeking to the entry's end skips any bytes after the font table, so the next description
    // starts at its own header.
    return r.seek(start + size);
}

}  // namespace

int32_t Demuxer_ParseTextDescriptions(Mp4Demuxer&, Track& t, BoxReader& r, uint32_t count)
{
    // Every description takes at least its 8-byte header.
    if (int32_t res = r.fits(uint64_t(count) * 8); res != MEDIA_OK) return res;
    try {
        // assign replaces any earlier descriptions. If parsing fails later, the list stays filled
        // only up to the failing entry, and has_entry is left unset.
        t.texts.assign(count, TextDescription{});
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    for (auto& desc : t.texts) {
        int32_t res = parse_description(desc, r);
        if (res != MEDIA_OK) return res;
    }
    t.has_entry = true;
    t.entry_format = fourcc("tx3g");
    return MEDIA_OK;
}
