// The 'stsd' box and its one sample entry, chosen by the track's codec:
// 'avc1'/'avcC', 'hvc1'/'hvcC', 'mp4v'/'esds', 's263'/'d263', 'mp4a'/'esds',
// 'samr' and 'sawb' with 'damr', and 'sowt'.
#include <algorithm>

#include "media/mp4/boxes/movie_layout.h"
#include "media/mp4/boxes/parameter_sets.h"
#include "media/mp4/common/fourcc.h"

namespace {

// The QCELP 13K 'esds' payload after its box header: an ES descriptor of
// object type 0xE1 whose decoder-specific information is the "QLCM" format
// header of a QCP file ("Qcelp 13K"), then SL configuration 06 01 02.
constexpr uint8_t kQcelpEsdsHead[] = {
    0x00, 0x00, 0x00, 0x00, 0x03, 0x81, 0x3b, 0x00, 0x00, 0x00, 0x04, 0x81, 0x32, 0xe1, 0x15, 0x00,
    0x01, 0x40, 0x00, 0x00, 0x36, 0xb0, 0x00, 0x00, 0x36, 0xb0, 0x05, 0x81, 0x22, 0x51, 0x4c, 0x43,
    0x4d, 0x66, 0x6d, 0x74, 0x20, 0x96, 0x00, 0x00, 0x00, 0x01, 0x00, 0x41, 0x6d, 0x7f, 0x5e, 0x15,
    0xb1, 0xd0, 0x11, 0xba, 0x91, 0x00, 0x80, 0x5f, 0xb4, 0xb9, 0x7e, 0x02, 0x00, 0x51, 0x63, 0x65,
    0x6c, 0x70, 0x20, 0x31, 0x33, 0x4b};
constexpr size_t kQcelpNameZeros = 71;
constexpr uint8_t kQcelpEsdsRates[] = {0xb0, 0x36, 0x23, 0x00, 0xa0, 0x00, 0x40, 0x1f, 0x10, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x22, 0x04, 0x10, 0x03, 0x07, 0x02, 0x03, 0x01};
constexpr size_t kQcelpTailZeros = 28;
constexpr uint8_t kSlPredefined[] = {0x06, 0x01, 0x02};

// Descriptor lengths are limited to 28 bits (four 7-bit groups).
constexpr uint32_t kMaxDescriptorLength = (1u << 28) - 1;
constexpr uint32_t kMaxConfigInDescriptor = kMaxDescriptorLength - 64;

constexpr uint32_t kAacSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                        24000, 22050, 16000, 12000, 11025};

// A visual sample entry's 78 bytes after its header.
void visual_head(BoxOut& o, const _tagMEDIA2VideoInfo& v)
{
    o.zeros(6);
    o.u16(1);  // data reference index
    o.zeros(16);
    o.u16(uint16_t(v.width));
    o.u16(uint16_t(v.height));
    o.u32(0x00480000);  // 72 dpi
    o.u32(0x00480000);
    o.u32(0);
    o.u16(1);  // frame count
    o.zeros(32);  // compressor name
    o.u16(24);    // depth
    o.u16(0xFFFF);
}

// An audio sample entry's 28 bytes after its header.
void audio_head(BoxOut& o, uint16_t channels, uint16_t sample_size, uint32_t rate)
{
    o.zeros(6);
    o.u16(1);  // data reference index
    o.zeros(8);
    o.u16(channels);
    o.u16(sample_size);
    o.u32(0);
    o.u16(uint16_t(rate));  // integer part of the 16.16 rate
    o.u16(0);
}

void bit_rate_box(BoxOut& o)
{
    o.box(fourcc("btrt"), [](BoxOut& b) {
        b.u32(0);  // buffer size
        b.u32(0);  // maximum bit rate
        b.u32(0);  // average bit rate
    });
}

// A descriptor length in 7-bit groups, high group first, each but the last
// with bit 7 set: the four-byte form, or as few bytes as the value needs.
uint32_t length_bytes(uint32_t n, bool four_bytes)
{
    if (four_bytes) return 4;
    uint32_t k = 1;
    while (k < 4 && (n >> (7 * k)) != 0) ++k;
    return k;
}

void put_length(BoxOut& o, uint32_t n, bool four_bytes)
{
    for (uint32_t k = length_bytes(n, four_bytes); k > 1; --k) o.u8(uint8_t(0x80 | ((n >> (7 * (k - 1))) & 0x7F)));
    o.u8(uint8_t(n & 0x7F));
}

// An 'esds' box: ES descriptor, decoder configuration of the object and
// stream type, decoder-specific information and the predefined SL
// configuration. Audio uses the four-byte length form and flags 0; MPEG-4
// visual the short form and the flags byte 0x1F.
void elementary_stream_box(BoxOut& o, std::span<const uint8_t> dsi, uint8_t object_type, bool audio)
{
    uint32_t dsi_length = uint32_t(dsi.size());
    uint32_t dsi_total = 1 + length_bytes(dsi_length, audio) + dsi_length;
    uint32_t config_length = 13 + dsi_total;
    uint32_t config_total = 1 + length_bytes(config_length, audio) + config_length;
    uint32_t sl_length = 1;
    uint32_t sl_total = 1 + length_bytes(sl_length, audio) + sl_length;
    uint32_t es_length = 3 + config_total + sl_total;
    o.full_box(fourcc("esds"), 0, 0, [&](BoxOut& b) {
        b.u8(0x03);  // ES descriptor
        put_length(b, es_length, audio);
        b.u16(0);  // ES id
        b.u8(audio ? 0x00 : 0x1F);
        b.u8(0x04);  // decoder configuration
        put_length(b, config_length, audio);
        b.u8(object_type);
        b.u8(audio ? 0x15 : 0x11);  // stream type, upstream 0, reserved 1
        b.u24(0);  // buffer size
        b.u32(0);  // maximum bit rate
        b.u32(0);  // average bit rate
        b.u8(0x05);  // decoder-specific information
        put_length(b, dsi_length, audio);
        b.bytes(dsi.data(), dsi.size());
        b.u8(0x06);  // SL configuration, predefined 2
        put_length(b, sl_length, audio);
        b.u8(0x02);
    });
}

// Two bytes of an AAC LC audio-specific configuration from the sound info.
void default_aac_config(const _tagMEDIA2AudioInfo& a, uint8_t out[2])
{
    uint32_t index = 11;
    for (uint32_t i = 0; i < std::size(kAacSampleRates); ++i) {
        if (kAacSampleRates[i] <= a.sample_rate) {
            index = i;
            break;
        }
    }
    uint32_t v = (2u << 11) | (index << 7) | ((a.channels & 0xF) << 3);
    out[0] = uint8_t(v >> 8), out[1] = uint8_t(v);
}

std::vector<NalUnit> units_of_types(const std::vector<NalUnit>& all, uint8_t type, size_t most)
{
    std::vector<NalUnit> kept;
    for (const NalUnit& u : all) {
        // Each unit is stored with a 16-bit length.
        if (u.type == type && u.bytes.size() <= 0xFFFF && kept.size() < most) kept.push_back(u);
    }
    return kept;
}

void put_units(BoxOut& o, const std::vector<NalUnit>& units)
{
    for (const NalUnit& u : units) {
        o.u16(uint16_t(u.bytes.size()));
        o.bytes(u.bytes.data(), u.bytes.size());
    }
}

// 'avcC': profile, compatibility and level from the first SPS; at most 31
// SPS (the count has five bits) and 255 PPS.
void avc_config_box(BoxOut& o, std::span<const uint8_t> config)
{
    auto units = split_annex_b(config, NalSyntax::h264);
    auto sps = units_of_types(units, kAvcSps, 31);
    auto pps = units_of_types(units, kAvcPps, 255);
    uint8_t profile = 0x42, compatibility = 0xE0, level = 0x0C;
    if (!sps.empty() && sps[0].bytes.size() >= 4) {
        profile = sps[0].bytes[1];
        compatibility = sps[0].bytes[2];
        level = sps[0].bytes[3];
    }
    o.box(fourcc("avcC"), [&](BoxOut& b) {
        b.u8(1);
        b.u8(profile);
        b.u8(compatibility);
        b.u8(level);
        b.u8(0xFF);  // four-byte NAL lengths
        b.u8(uint8_t(0xE0 | sps.size()));
        put_units(b, sps);
        b.u8(uint8_t(pps.size()));
        put_units(b, pps);
    });
}

void hevc_config_box(BoxOut& o, std::span<const uint8_t> config)
{
    auto units = split_annex_b(config, NalSyntax::hevc);
    const uint8_t kinds[3] = {kHevcVps, kHevcSps, kHevcPps};
    std::vector<NalUnit> arrays[3];
    uint8_t present = 0;
    for (int k = 0; k < 3; ++k) {
        arrays[k] = units_of_types(units, kinds[k], 0xFFFF);
        if (!arrays[k].empty()) ++present;
    }
    o.box(fourcc("hvcC"), [&](BoxOut& b) {
        b.u8(1);  // configuration version
        b.u8(0);  // profile space, tier, profile
        b.u32(0x80000000);  // profile compatibility
        b.zeros(6);  // constraint flags
        b.u8(0);  // level
        b.u16(0);
        b.u8(0xFC);
        b.u8(0xFD);
        b.u8(0xF8);
        b.u8(0xF8);
        b.u16(0);  // average frame rate
        b.u8(0x0F);  // four-byte NAL lengths
        b.u8(present);
        for (int k = 0; k < 3; ++k) {
            if (arrays[k].empty()) continue;
            b.u8(uint8_t(0xA0 + k));
            b.u16(uint16_t(arrays[k].size()));
            put_units(b, arrays[k]);
        }
    });
}

void amr_config_box(BoxOut& o, uint32_t amr_sample_ms)
{
    o.box(fourcc("damr"), [&](BoxOut& b) {
        b.fourcc(fourcc("arcs"));  // vendor
        b.u8(1);  // decoder version
        b.u16(0x0001);  // mode set
        b.u8(1);  // mode change period
        b.u8(amr_sample_ms == 0 ? 1 : uint8_t(amr_sample_ms / 20));  // frames per sample
    });
}

bool needs_config(uint32_t codec) { return codec == kCodecH264 || codec == kCodecHevc || codec == kCodecMpeg4Visual; }

// The entry's type, or 0 for a codec without a sample entry.
uint32_t entry_type(uint32_t codec)
{
    if (codec == kCodecH264) return fourcc("avc1");
    if (codec == kCodecHevc) return fourcc("hvc1");
    if (codec == kCodecMpeg4Visual) return fourcc("mp4v");
    if (codec == kCodecH263 || codec == fourcc("s263")) return fourcc("s263");
    if (codec == kCodecAac || codec == kCodecBsac || codec == kCodecMp3 || codec == kCodecQcelp) return fourcc("mp4a");
    if (codec == kCodecAmrNarrow) return fourcc("samr");
    if (codec == kCodecAmrWide) return fourcc("sawb");
    if (codec == kCodecPcmLittle) return fourcc("sowt");
    return 0;
}

void put_entry(BoxOut& b, const TrackLayout& t, uint32_t type)
{
    const uint32_t codec = t.codec;
    switch (type) {
    case fourcc("avc1"):
        visual_head(b, t.video);
        avc_config_box(b, t.config);
        bit_rate_box(b);
        break;
    case fourcc("hvc1"):
        visual_head(b, t.video);
        hevc_config_box(b, t.config);
        bit_rate_box(b);
        break;
    case fourcc("mp4v"):
        visual_head(b, t.video);
        elementary_stream_box(b, t.config, 0x20, false);
        break;
    case fourcc("s263"):
        visual_head(b, t.video);
        b.box(fourcc("d263"), [](BoxOut& d) {
            d.fourcc(fourcc("arcs"));  // vendor
            d.u8(0);   // decoder version
            d.u8(10);  // level
            d.u8(0);   // profile
        });
        break;
    case fourcc("mp4a"):
        audio_head(b, 2, 16, t.audio.sample_rate);
        if (codec == kCodecQcelp) {
            b.box(fourcc("esds"), [](BoxOut& e) {
                e.bytes(kQcelpEsdsHead, sizeof kQcelpEsdsHead);
                e.zeros(kQcelpNameZeros);
                e.bytes(kQcelpEsdsRates, sizeof kQcelpEsdsRates);
                e.zeros(kQcelpTailZeros);
                e.bytes(kSlPredefined, sizeof kSlPredefined);
            });
        } else {
            uint8_t object_type = codec == kCodecAac ? 0x40 : codec == kCodecMp3 ? 0x69 : 0x00;
            uint8_t made[2];
            std::span<const uint8_t> config = t.config;
            if (config.empty()) {
                default_aac_config(t.audio, made);
                config = made;
            }
            elementary_stream_box(b, config, object_type, true);
        }
        break;
    case fourcc("samr"):
    case fourcc("sawb"):
        audio_head(b, 2, uint16_t(t.audio.bits_per_sample), t.audio.sample_rate);
        amr_config_box(b, t.amr_sample_ms);
        break;
    case fourcc("sowt"): {
        // Little-endian PCM: the entry says what the samples hold.
        uint32_t channels = std::max<uint32_t>(t.audio.channels, 1);
        audio_head(b, uint16_t(channels), uint16_t(pcm_frame_bytes(t.audio) / channels * 8), t.audio.sample_rate);
        break;
    }
    }
}

}  // namespace

uint32_t pcm_frame_bytes(const _tagMEDIA2AudioInfo& audio)
{
    uint32_t channels = std::clamp<uint32_t>(audio.channels, 1, 64);
    uint32_t bits = audio.bits_per_sample == 0 ? 16 : std::clamp<uint32_t>(audio.bits_per_sample, 8, 64);
    return channels * ((bits + 7) / 8);
}

void put_sample_description(BoxOut& out, const TrackLayout& track)
{
    uint32_t type = entry_type(track.codec);
    if (type == 0) return;
    if (needs_config(track.codec) && track.config.empty()) return out.fail(MEDIA_ERR_ARGUMENT);
    if (track.config.size() > kMaxConfigInDescriptor) return out.fail(MEDIA_ERR_TOO_SMALL);
    out.full_box(fourcc("stsd"), 0, 0, [&](BoxOut& b) {
        b.u32(1);  // entry count
        b.box(type, [&](BoxOut& e) { put_entry(e, track, type); });
    });
}
