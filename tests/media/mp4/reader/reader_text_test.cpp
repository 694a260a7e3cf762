// Timed-text tracks: 'tx3g' descriptions and the style record of each text
// sample ('styl' runs, font families, karaoke, malformed modifiers).
#include <gtest/gtest.h>

#include "media/mp4/reader/demuxer_context.h"
#include "mp4_builder.h"

using namespace mp4test;

namespace {

// Builds the sample entry: six zero bytes, data-reference index 1, the display flags, two
// justification bytes, an RGBA background, the text box, and a default style (chars 0 to 0, font
// 1, face 1, size 18, opaque white). A font table follows. A non-zero ftab_size_override writes
// that table with the given header size instead of its real one.
Box tx3g_entry(uint32_t display_flags, const std::vector<std::pair<uint16_t, std::string>>& fonts,
               uint32_t ftab_size_override = 0)
{
    Box e("tx3g");
    e.zeros(6).u16(1).u32(display_flags).u8(1).u8(0xFF).u8(0).u8(0).u8(0).u8(0xFF);
    e.u16(0).u16(0).u16(48).u16(160);  // text box: top, left, bottom, right
    e.u16(0).u16(0).u16(1).u8(1).u8(18).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF);  // default style: font 1, bold, 18
    Box ftab("ftab");
    ftab.u16(uint32_t(fonts.size()));
    for (const auto& [id, name] : fonts) ftab.u16(id).u8(uint32_t(name.size())).fourcc(name);
    return ftab_size_override ? e.raw(ftab.bytes_with_size(ftab_size_override)) : e.add(ftab);
}

// The 16-bit big-endian text length comes first, then the text, then each modifier box's bytes,
// header included.
Bytes text_sample(const std::string& text, const std::vector<Box>& modifiers = {})
{
    Bytes s;
    s.push_back(uint8_t(text.size() >> 8));
    s.push_back(uint8_t(text.size()));
    for (char ch : text) s.push_back(uint8_t(ch));
    for (const auto& m : modifiers)
        for (uint8_t b : m.bytes()) s.push_back(b);
    return s;
}

// Each sample lasts 1000 ticks at timescale 1000, one second each, so two samples give the 2000 ms
// duration checked below.
TrackSpec text_track(const Box& entry, std::vector<Bytes> samples, const std::string& handler = "text")
{
    TrackSpec t;
    t.handler = handler;
    t.timescale = 1000;
    t.has_entry = true;
    t.entry = entry;
    t.samples = std::move(samples);
    t.stts = {{uint32_t(t.samples.size()), 1000}};
    return t;
}

struct StyledRead {
    int32_t result;
    std::string text;
    _tagMedia2TFAttachInfo style{};
};

// Pointing f.attachment at out.style is what makes the reader fill in the style record. The text
// is taken from the movie's buffer only when the read succeeded.
StyledRead read_styled(MemoryMovie& m, uint32_t track)
{
    StyledRead out;
    _tag_Frame_Info_ f{};
    f.attachment = &out.style;
    out.result = m.read(track, f);
    if (out.result == 0) out.text.assign(reinterpret_cast<const char*>(m.buffer.data()), f.size);
    return out;
}

TEST(TimedText, StyleRunsCoverTheWholeText)
{
    Box styl("styl");
    // One style entry: chars 2 to 4, font 2, face 2, size 24, colour 1,2,3,4. Around it the reader
    // must add default runs for 0 to 2 and from 4 to the end (0xFFFFFFFF), which makes three runs.
    styl.u16(1).u16(2).u16(4).u16(2).u8(2).u8(24).u8(1).u8(2).u8(3).u8(4);
    Box entry = tx3g_entry(0x20 | 0x080, {{1, "serif"}, {2, "Monospace"}});
    MemoryMovie m(build_movie({text_track(entry, {text_sample("Hello", {styl}), text_sample("Plain")})}));
    ASSERT_EQ(m.open_result, 0);
    StyledRead r = read_styled(m, 1);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.text, "Hello");
    const _tagMedia2TFAttachInfo& s = r.style;
    ASSERT_EQ(s.style_count, 3u);
    EXPECT_EQ(s.styles[0].first_char, 0u);
    EXPECT_EQ(s.styles[0].end_char, 2u);
    // Across these tests the font is reported as the first four letters of the font-table name,
    // lower-cased: "serif" becomes "seri", "Monospace" becomes "mono", "Sans-Serif" becomes
    // "sans".
    EXPECT_EQ(s.styles[0].font, fourcc("seri"));  // font 1 is "serif"
    EXPECT_EQ(s.styles[0].font_size, 18u);
    EXPECT_EQ(s.styles[1].first_char, 2u);
    EXPECT_EQ(s.styles[1].end_char, 4u);
    EXPECT_EQ(s.styles[1].font, fourcc("mono"));
    EXPECT_EQ(s.styles[1].face_style, 2u);
    EXPECT_EQ(s.styles[1].color[3], 4);
    EXPECT_EQ(s.styles[2].first_char, 4u);
    EXPECT_EQ(s.styles[2].end_char, 0xFFFFFFFFu);
    EXPECT_EQ(s.scroll_in, 1);
    EXPECT_EQ(s.scroll_direction, 4);
    EXPECT_EQ(s.horizontal_justification, 3);
    EXPECT_EQ(s.vertical_justification, 2);
    EXPECT_EQ(s.box_right, 160);
    EXPECT_EQ(s.box_bottom, 48);
    // Without modifiers one default run covers it all.
    r = read_styled(m, 1);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.style.style_count, 1u);
    EXPECT_EQ(r.style.styles[0].end_char, 0xFFFFFFFFu);
    EXPECT_EQ(r.style.styles[0].face_style, 1u);
    _tagMEDIA2TextInfo info{};
    // A 48-byte size is answered with 9, not 0. The full structure size succeeds.
    EXPECT_EQ(Demuxer_GetTrackInfo(m.d, 1, &info, 48), 9);
    ASSERT_EQ(Demuxer_GetTrackInfo(m.d, 1, &info, sizeof info), 0);
    EXPECT_EQ(info.duration, 2000u);
}

TEST(TimedText, ModifiersOfEveryKind)
{
    Box krok("krok");
    // Start time 500, then two entries of (end time, first char, end char): (1000, 3, 5) and
    // (2000, 5, 9). With the continuous flag set, both entries report first_char 0.
    krok.u32(500).u16(2).u32(1000).u16(3).u16(5).u32(2000).u16(5).u16(9);
    Box href("href");
    // Highlights chars 0 to 4, with a 3-byte URL and a 2-byte alternate text.
    href.u16(0).u16(4).u8(3).fourcc("a.b").u8(2).fourcc("hi");
    // The 'tbox' here (1, 2, 3, 4) replaces the entry's text box. The unknown 'zzzz' box does not
    // make the read fail.
    std::vector<Box> mods = {krok, href, Box("hlit").u16(1).u16(3), Box("hclr").u32(0x11223344),
                             Box("blnk").u16(2).u16(6), Box("dlay").u32(250), Box("tbox").u16(1).u16(2).u16(3).u16(4),
                             Box("twrp").u8(1), Box("zzzz").u32(0)};
    // Display flag 0x800: continuous karaoke.
    MemoryMovie m(build_movie({text_track(tx3g_entry(0x800, {{1, "Sans-Serif"}}), {text_sample("karaoke!", mods)})}));
    ASSERT_EQ(m.open_result, 0);
    StyledRead r = read_styled(m, 1);
    ASSERT_EQ(r.result, 0);
    const _tagMedia2TFAttachInfo& s = r.style;
    EXPECT_EQ(s.karaoke_start, 500u);
    ASSERT_EQ(s.karaoke_count, 2u);
    EXPECT_EQ(s.karaoke[0].first_char, 0u);  // continuous karaoke
    EXPECT_EQ(s.karaoke[1].first_char, 0u);
    EXPECT_EQ(s.karaoke[1].end_char, 9u);
    EXPECT_EQ(s.karaoke[1].end_time, 2000u);
    ASSERT_EQ(s.link_count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.links[0].url), s.links[0].url_length), "a.b");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.links[0].alt), s.links[0].alt_length), "hi");
    ASSERT_EQ(s.highlight_count, 1u);
    EXPECT_EQ(s.highlights[0].end_char, 3u);
    EXPECT_EQ(s.highlight_color[0], 0x11);
    ASSERT_EQ(s.blink_count, 1u);
    EXPECT_EQ(s.scroll_delay, 250u);
    EXPECT_EQ(s.box_top, 1);
    EXPECT_EQ(s.box_right, 4);
    EXPECT_EQ(s.text_wrap, 1);
    ASSERT_EQ(s.style_count, 1u);
    EXPECT_EQ(s.styles[0].font, fourcc("sans"));
}

struct BadText {
    const char* name;
    Bytes sample;
    int32_t want;
};

TEST(TimedText, MalformedSamplesAnswerMalformed)
{
    Bytes short_box = text_sample("abc");
    // A modifier header claiming size 4, less than its own 8-byte header.
    short_box.insert(short_box.end(), {0, 0, 0, 4, 's', 't', 'y', 'l'});
    Bytes too_long = text_sample("abc", {Box("hlit").u16(0).u16(1)});
    // The modifier's 32-bit size starts at byte 5, after the 2 length bytes and "abc". Setting its
    // high byte to 0x7F makes it about 2 GB.
    too_long[5] = 0x7F;  // the modifier's size reaches beyond the sample
    // It claims 500 style entries but holds none.
    Bytes styl_overrun = text_sample("abc", {Box("styl").u16(500)});
    const BadText cases[] = {
        {"modifier box of size 4", short_box, int32_t(MEDIA_ERR_MALFORMED)},
        {"modifier beyond the sample", too_long, int32_t(MEDIA_ERR_MALFORMED)},
        {"style entries beyond the box", styl_overrun, int32_t(MEDIA_ERR_MALFORMED)},
        {"sample of one byte", {0}, int32_t(MEDIA_ERR_MALFORMED)},
        {"text longer than the sample", {0, 9, 'a', 'b'}, int32_t(MEDIA_ERR_MALFORMED)},
    };
    for (const auto& c : cases) {
        // Each case gets its own movie, so one malformed read cannot affect the next case.
        MemoryMovie m(build_movie({text_track(tx3g_entry(0, {{1, "Serif"}}), {c.sample})}));
        ASSERT_EQ(m.open_result, 0) << c.name;
        EXPECT_EQ(read_styled(m, 1).result, c.want) << c.name;
    }
}

// Entry counts that the modifier box does not hold are refused before the
// style work area is sized by them.
TEST(TimedText, EntryCountsBeyondTheirBoxCostNothing)
{
    // Both boxes claim 65535 entries with no entry bytes. The work-area check at 323 shows the
    // count was refused before any allocation sized by it.
    for (const Box& claim : {Box("styl").u16(0xFFFF), Box("krok").u32(0).u16(0xFFFF)}) {
        MemoryMovie m(build_movie({text_track(tx3g_entry(0, {{1, "Serif"}}), {text_sample("abc", {claim})})}));
        ASSERT_EQ(m.open_result, 0);
        EXPECT_EQ(read_styled(m, 1).result, int32_t(MEDIA_ERR_MALFORMED));
        EXPECT_LT(m.d->track(1)->text_work.size(), 4096u);
    }
}

TEST(TimedText, SubtitleHandlerAndBrokenFontTables)
{
    // A text track whose handler is 'sbtl' must still be listed with the text handler.
    MemoryMovie sbtl(build_movie({text_track(tx3g_entry(0, {{1, "Serif"}}), {text_sample("x")}, "sbtl")}));
    ASSERT_EQ(sbtl.open_result, 0);
    _tag_Track_ list{};
    ASSERT_EQ(Demuxer_GetTrackList(sbtl.d, &list), 0);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.entries[0].handler, kHandlerText);
    // A font table shorter than its 10-byte head drops the only track.
    MemoryMovie broken(build_movie({text_track(tx3g_entry(0, {}, 9), {text_sample("x")})}));
    EXPECT_EQ(broken.open_result, int32_t(MEDIA_ERR_MALFORMED));
}

}  // namespace
