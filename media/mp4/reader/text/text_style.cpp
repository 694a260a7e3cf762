// The style record of a text sample: its description's settings, then the
// modifier boxes after the text ('styl', 'hlit', 'hclr', 'krok', 'dlay',
// 'href', 'tbox', 'blnk', 'twrp').
#include <algorithm>
#include <cstring>
#include <new>

#include "media/mp4/reader/text/text_descriptions.h"
#include "media/mp4/reader/time_convert.h"
#include "media/media_io.h"

namespace {

// Counts from the first pass that size the work area. styles counts 'styl' entries, while
// style_boxes counts the boxes themselves.
struct ModifierCounts {
    uint64_t styles = 0, style_boxes = 0, karaoke = 0, links = 0, blinks = 0, highlights = 0;
};

// A modifier box as found in the sample: its type and payload.
struct Modifier {
    // data points past the 8-byte box header, and size excludes that header.
    uint32_t type;
    const uint8_t* data;
    uint32_t size;
};

// Walks the modifier boxes; a box below 8 bytes or reaching beyond the
// modifiers is malformed.
template <typename Visit>
int32_t walk(const uint8_t* bytes, uint32_t length, Visit visit)
{
    // For example, 20 bytes holding boxes of 12 and 8 give two visits. A box of 16 followed by 4
    // leftover bytes is malformed.
    for (uint32_t p = 0; p < length;) {
        if (length - p < 8) return MEDIA_ERR_MALFORMED;
        uint32_t size = be32(bytes + p);
        if (size < 8 || size > length - p) return MEDIA_ERR_MALFORMED;
        int32_t res = visit(Modifier{be32(bytes + p + 4), bytes + p + 8, size - 8});
        if (res != MEDIA_OK) return res;
        p += size;
    }
    return MEDIA_OK;
}

int32_t prescan(const uint8_t* bytes, uint32_t length, ModifierCounts& c)
{
    // This first pass only counts and checks; it writes nothing to the style record.
    return walk(bytes, length, [&](const Modifier& m) {
        switch (m.type) {
        case fourcc("blnk"): ++c.blinks; break;
        case fourcc("hlit"): ++c.highlights; break;
        case fourcc("href"): ++c.links; break;
        // Entry counts are taken only when their entries are in the box, so
        // the work area is never sized by a count alone.
        case fourcc("krok"):
            if (m.size < 6 || 6 + uint64_t(be16(m.data + 4)) * 8 > m.size) return int32_t(MEDIA_ERR_MALFORMED);
            c.karaoke += be16(m.data + 4);
            break;
        case fourcc("styl"):
            if (m.size < 2 || 2 + uint64_t(be16(m.data)) * 12 > m.size) return int32_t(MEDIA_ERR_MALFORMED);
            c.styles += be16(m.data);
            ++c.style_boxes;
            break;
        default: break;
        }
        return int32_t(MEDIA_OK);
    });
}

// Each 'styl' box gives at most two runs per entry and a closing run; a
// sample without one gets a single default run.
uint64_t run_capacity(const ModifierCounts& c) { return 2 * c.styles + c.style_boxes + 1; }

const char* family_name(uint32_t family)
{
    // The family code is compared by display name; any code other than these two yields
    // "Monospace".
    switch (family) {
    case fourcc("seri"): return "Serif";
    case fourcc("sans"): return "Sans-Serif";
    default: return "Monospace";
    }
}

// The family code of a font id in the description's font table.
uint32_t font_family(const TextDescription& desc, uint32_t id)
{
    // Only the first font with a matching id is checked. Its name is copied into a zeroed 65-byte
    // buffer and compared case-insensitively with the three family names. The result is 0 when the
    // id is absent or nothing matches.
    for (const auto& font : desc.fonts) {
        if (font.id != id) continue;
        char name[65] = {};
        std::memcpy(name, font.name, font.name_length);
        for (uint32_t family : {fourcc("seri"), fourcc("sans"), fourcc("mono")})
            if (SysMem_StrCaseCompare(name, family_name(family)) == 0) return family;
        return 0;
    }
    return 0;
}

// Lays the style record's arrays inside the track's work area, then fills them as modifiers are
// applied. finish must follow the last apply.
class StyleBuilder {
public:
    StyleBuilder(Track& t, const TextDescription& desc, _tagMedia2TFAttachInfo* s, const ModifierCounts& c)
        : t_(t), desc_(desc), s_(s)
    {
        // The arrays are placed back to back in the same order and sizes that
        // Demuxer_FillTextStyle sums: runs, highlights, blinks, karaoke, then links. The area is
        // zeroed before this.
        uint8_t* base = t.text_work.data();
        s->styles = reinterpret_cast<_tagMedia2TextStyle*>(base);
        base += run_capacity(c) * sizeof(_tagMedia2TextStyle);
        s->highlights = reinterpret_cast<_tagMedia2TextRange*>(base);
        base += c.highlights * sizeof(_tagMedia2TextRange);
        s->blinks = reinterpret_cast<_tagMedia2TextRange*>(base);
        base += c.blinks * sizeof(_tagMedia2TextRange);
        s->karaoke = reinterpret_cast<_tagMedia2TextKaraoke*>(base);
        base += c.karaoke * sizeof(_tagMedia2TextKaraoke);
        s->links = reinterpret_cast<_tagMedia2TextLink*>(base);
    }

    // Unknown box types are ignored. The fixed-size boxes check only that their bytes are present
    // before being copied in.
    int32_t apply(const Modifier& m)
    {
        const uint8_t* p = m.data;
        switch (m.type) {
        case fourcc("styl"): return styles(m);
        case fourcc("hlit"): return range(m, s_->highlights, s_->highlight_count);
        case fourcc("blnk"): return range(m, s_->blinks, s_->blink_count);
        case fourcc("hclr"):
            if (m.size < 4) return MEDIA_ERR_MALFORMED;
            std::memcpy(s_->highlight_color, p, 4);
            return MEDIA_OK;
        case fourcc("krok"): return karaoke(m);
        case fourcc("dlay"):
            if (m.size < 4) return MEDIA_ERR_MALFORMED;
            s_->scroll_delay = uint32_t(Demuxer_UnitsToMs(be32(p), t_.timescale));
            return MEDIA_OK;
        case fourcc("href"): return link(m);
        case fourcc("tbox"):
            if (m.size < 8) return MEDIA_ERR_MALFORMED;
            s_->box_top = int16_t(be16(p));
            s_->box_left = int16_t(be16(p + 2));
            s_->box_bottom = int16_t(be16(p + 4));
            s_->box_right = int16_t(be16(p + 6));
            return MEDIA_OK;
        case fourcc("twrp"):
            if (m.size < 1) return MEDIA_ERR_MALFORMED;
            // Only the low bit of the first byte sets text wrapping.
            s_->text_wrap = (p[0] & 1) ? 1 : 0;
            return MEDIA_OK;
        default: return MEDIA_OK;
        }
    }

    void finish()
    {
        // Without a 'styl' box, one default run covers every character, from 0 to 0xFFFFFFFF.
        if (!styled_) add_run(0, 0xFFFFFFFF, desc_.default_style);
        // Runs hold font ids until here; each is then replaced by its family code, or by 0.
        for (uint32_t i = 0; i < s_->style_count; ++i) s_->styles[i].font = font_family(desc_, s_->styles[i].font);
    }

private:
    void add_run(uint32_t first, uint32_t end, const _tagMedia2TextStyle& like)
    {
        _tagMedia2TextStyle run = like;
        run.first_char = first;
        run.end_char = end;
        s_->styles[s_->style_count++] = run;
    }

    // Each 12-byte entry holds the first and end characters, font id, face, size and colour. Gaps
    // get default runs: entries 0–5 and 10–12 give the runs 0–5, 5–10, 10–12 and 12–end, four of
    // at most 2 × 2 + 1.
    int32_t styles(const Modifier& m)
    {
        uint32_t count = be16(m.data);
        if (2 + uint64_t(count) * 12 > m.size) return MEDIA_ERR_MALFORMED;
        uint32_t last_end = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = m.data + 2 + size_t(i) * 12;
            uint32_t first = be16(e), end = be16(e + 2);
            if (first > last_end) add_run(last_end, first, desc_.default_style);
            add_run(first, end, {0, 0, be16(e + 4), e[6], e[7], {e[8], e[9], e[10], e[11]}});
            last_end = end;
        }
        add_run(last_end, 0xFFFFFFFF, desc_.default_style);
        styled_ = true;
        return MEDIA_OK;
    }

    // Only the first 4 bytes are read: the start and end characters of one range.
    int32_t range(const Modifier& m, _tagMedia2TextRange* list, uint32_t& count)
    {
        if (m.size < 4) return MEDIA_ERR_MALFORMED;
        list[count++] = {be16(m.data), be16(m.data + 2)};
        return MEDIA_OK;
    }

    // The layout is a 32-bit start time, then a 16-bit count at offset 4, then 8-byte entries of
    // end time, first character and end character. Continuous karaoke forces each first character
    // to 0.
    int32_t karaoke(const Modifier& m)
    {
        if (m.size < 6) return MEDIA_ERR_MALFORMED;
        uint32_t count = be16(m.data + 4);
        if (6 + uint64_t(count) * 8 > m.size) return MEDIA_ERR_MALFORMED;
        s_->karaoke_start = uint32_t(Demuxer_UnitsToMs(be32(m.data), t_.timescale));
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = m.data + 6 + size_t(i) * 8;
            _tagMedia2TextKaraoke k;
            k.end_time = uint32_t(Demuxer_UnitsToMs(be32(e), t_.timescale));
            k.first_char = desc_.continuous_karaoke ? 0 : be16(e + 4);
            k.end_char = be16(e + 6);
            s_->karaoke[s_->karaoke_count++] = k;
        }
        return MEDIA_OK;
    }

    // The layout is the first and end characters, a URL length byte, the URL, an alt length byte,
    // then the alt text.
    int32_t link(const Modifier& m)
    {
        uint32_t p = 5;
        if (m.size < p) return MEDIA_ERR_MALFORMED;
        _tagMedia2TextLink& l = s_->links[s_->link_count++];
        l.first_char = be16(m.data);
        l.end_char = be16(m.data + 2);
        l.url_length = m.data[4];
        // The extra 1 ensures the alt length byte after the URL is inside the box.
        if (m.size - p < l.url_length + 1u) return MEDIA_ERR_MALFORMED;
        std::memcpy(l.url, m.data + p, l.url_length);
        p += l.url_length;
        l.alt_length = m.data[p++];
        if (m.size - p < l.alt_length) return MEDIA_ERR_MALFORMED;
        std::memcpy(l.alt, m.data + p, l.alt_length);
        return MEDIA_OK;
    }

    Track& t_;
    const TextDescription& desc_;
    _tagMedia2TFAttachInfo* s_;
    // Set by any 'styl' box, so that finish adds no default run.
    bool styled_ = false;
};

}  // namespace

int32_t Demuxer_FillTextStyle(Track& t, const uint8_t* modifiers, uint32_t length, uint32_t description,
                              _tagMedia2TFAttachInfo* style)
{
    ModifierCounts c;
    // The order is: a counting pass, sizing the work area, checking the description index, filling
    // the defaults, then a second pass over the same boxes.
    int32_t res = prescan(modifiers, length, c);
    if (res != MEDIA_OK) return res;
    uint64_t need = run_capacity(c) * sizeof(_tagMedia2TextStyle) + c.karaoke * sizeof(_tagMedia2TextKaraoke) +
                    c.links * sizeof(_tagMedia2TextLink) + (c.blinks + c.highlights) * sizeof(_tagMedia2TextRange);
    // A large enough work area is reused and zeroed. Otherwise it is replaced, zero-filled, at
    // twice the needed size, so that later samples seldom grow it.
    if (t.text_work.size() >= need) {
        std::fill(t.text_work.begin(), t.text_work.end(), 0);
    } else {
        try {
            t.text_work.assign(size_t(need * 2), 0);
        } catch (const std::bad_alloc&) {
            return MEDIA_ERR_NO_MEMORY;
        }
    }
    // Description numbers are 1-based. A bad one returns before the style record is touched.
    if (description == 0 || description > t.texts.size()) return MEDIA_ERR_MALFORMED;
    const TextDescription& desc = t.texts[description - 1];
    // The record is zeroed, so every count starts at 0 before the builder appends to it.
    std::memset(style, 0, sizeof *style);
    style->box_left = desc.box_left;
    style->box_top = desc.box_top;
    style->box_right = desc.box_right;
    style->box_bottom = desc.box_bottom;
    style->horizontal_justification = desc.horizontal_justification;
    style->vertical_justification = desc.vertical_justification;
    style->vertical_text = desc.vertical_text;
    std::memcpy(style->background, desc.background, 4);
    style->scroll_in = desc.scroll_in;
    style->scroll_out = desc.scroll_out;
    style->scroll_direction = desc.scroll_direction;
    style->fill_text_region = desc.fill_text_region;
    StyleBuilder builder(t, desc, style, c);
    res = walk(modifiers, length, [&](const Modifier& m) { return builder.apply(m); });
    if (res != MEDIA_OK) return res;
    builder.finish();
    return MEDIA_OK;
}
