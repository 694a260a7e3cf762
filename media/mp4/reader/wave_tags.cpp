// The WAVE format tags the reader knows.
#include "media/mp4/reader/wave_tags.h"

#include "media/mp4/common/fourcc.h"

namespace {

struct WaveTag {
    uint32_t codec;
    uint32_t tag;
};

// Several tags can map to one codec; the first matching row wins.
constexpr WaveTag kWaveTags[] = {
    {kCodecPcm, 0x0001},        {fourcc("msad"), 0x0002},   {kCodecPcm, 0x0003},
    {fourcc("imaa"), 0x0011},   {kCodecMp2, 0x0050},        {kCodecMp3, 0x0055},
    {kCodecAmrNarrow, 0x0057},  {kCodecAmrWide, 0x0058},    {fourcc("imaa"), 0x0069},
    {kCodecAac, 0x00FF},        {fourcc("sipr"), 0x0130},   {fourcc("wmv1"), 0x0160},
    {fourcc("wmv2"), 0x0161},   {fourcc("wm9p"), 0x0162},   {fourcc("wm9l"), 0x0163},
    {kCodecAc3, 0x2000},        {fourcc("dts "), 0x2001},   {kCodecAac, 0x706D},
    {kCodecAac, 0x4143},        {fourcc("flac"), 0xF1AC},   {kCodecVorbis, 0x566F},
    {kCodecMp3, 0x454D414C},    {kCodecMp3, 0x2033504D},
};

uint32_t lookup(uint32_t tag)
{
    // An exact match is tried first, and only then a match that ignores the letter case of each
    // byte.
    for (const auto& row : kWaveTags)
        if (row.tag == tag) return row.codec;
    for (const auto& row : kWaveTags)
        if (Demuxer_UpperFourcc(row.tag) == Demuxer_UpperFourcc(tag)) return row.codec;
    return 0;
}

}  // namespace

uint32_t Demuxer_UpperFourcc(uint32_t code)
{
    uint32_t out = 0;
    // Each of the four bytes is upper-cased on its own, ASCII a to z only; other bytes pass
    // through unchanged.
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint32_t c = (code >> shift) & 0xFF;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        out |= c << shift;
    }
    return out;
}

uint32_t Demuxer_WaveTagCodec(uint32_t format)
{
    uint32_t prefix = format >> 16;
    // The high 16 bits must be the characters 'ms' or 'TS'; the low 16 bits are the tag that is
    // looked up.
    if (prefix != ((uint32_t('m') << 8) | 's') && prefix != ((uint32_t('T') << 8) | 'S')) return 0;
    return lookup(format & 0xFFFF);
}
