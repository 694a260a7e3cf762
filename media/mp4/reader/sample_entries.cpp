// Sample descriptions ('stsd'): the visual and sound sample entries, with
// their decoder configurations ('avcC', 'hvcC', 'esds') and the format codes
// of protected entries ('encv', 'enca' through 'sinf'/'frma').
#include <algorithm>
#include <cstring>
#include <new>

#include "media/mp4/reader/box_parser.h"
#include "media/mp4/reader/text/text_descriptions.h"
#include "media/mp4/reader/wave_tags.h"

namespace {

// Decoder configurations larger than this are refused.
constexpr size_t kMaxConfigBytes = 1024;

// Used only to guess a track's handler from its first entry when it has none; any other format,
// 'hvc1' and 'encv' among them, gets kHandlerOther.
uint32_t handler_of_format(uint32_t format)
{
    switch (format) {
    case fourcc("avc1"): case fourcc("h263"): case fourcc("mp4v"): case fourcc("s263"):
        return kHandlerVideo;
    case fourcc("evrc"): case fourcc("mp4a"): case fourcc("samr"): case fourcc("sawb"):
    case fourcc("sevc"): case fourcc("sqcp"):
        return kHandlerSound;
    case fourcc("tx3g"):
        return kHandlerText;
    default:
        return kHandlerOther;
    }
}

// The original format of a protected entry: 'frma' inside 'sinf' among the
// entry's boxes from the reader's position to the entry's end. The reader
// returns to where it stood.
int32_t original_format(BoxReader& r, int64_t entry_end, uint32_t& format)
{
    int64_t back = r.position();
    // Each pass needs room for an 8-byte box header; a box smaller than its header or reaching
    // past the entry stops the walk and leaves format as it was.
    for (int64_t p = back; entry_end - p >= 8;) {
        uint32_t size = 0, type = 0;
        int32_t res = r.seek(p);
        if (res == MEDIA_OK) res = r.u32(size);
        if (res == MEDIA_OK) res = r.u32(type);
        if (res != MEDIA_OK || size < 8 || size > entry_end - p) break;
        if (type == fourcc("sinf")) {
            // Within 'sinf' a child is read only while 12 bytes remain, its header and a four-byte
            // format; only the first 'sinf' is looked at, and walk failures are not reported.
            for (int64_t q = p + 8; p + size - q >= 12;) {
                uint32_t inner = 0, inner_type = 0;
                if (r.seek(q) != MEDIA_OK || r.u32(inner) != MEDIA_OK || r.u32(inner_type) != MEDIA_OK) break;
                if (inner < 8 || inner > p + size - q) break;
                if (inner_type == fourcc("frma")) {
                    uint32_t original = 0;
                    if (r.u32(original) == MEDIA_OK) format = original;
                    break;
                }
                q += inner;
            }
            break;
        }
        p += size;
    }
    return r.seek(back);
}

// The boxes inside a sample entry, from the reader's position to the
// entry's end, walked as the children of a container.
int32_t entry_boxes(Mp4Demuxer& d, BoxReader& r, int64_t entry_end)
{
    // The span starts one 8-byte box header before the reader and runs to the entry's end, so the
    // children walked are the boxes that follow the fixed fields.
    int64_t start = r.position() - 8;
    return Demuxer_ParseChildren(d, r, start, entry_end - start);
}

int32_t parse_video_entry(Mp4Demuxer& d, Track& t, BoxReader& r)
{
    int64_t entry_start = r.position();
    uint32_t size = 0, format = 0;
    uint16_t width = 0, height = 0, frames = 0;
    int32_t res = r.u32(size);
    if (res == MEDIA_OK) res = r.u32(format);
    if (res != MEDIA_OK) return res;
    if (size < 8) return MEDIA_ERR_MALFORMED;
    int64_t entry_end = entry_start + size;
    BoxScope scope(r, entry_end);
    // Offsets from the entry's start: width at 32, height at 34, frame count at 48; after the last
    // skip the reader stands at 86, where child boxes begin.
    res = r.skip(24);
    if (res == MEDIA_OK) res = r.u16(width);
    if (res == MEDIA_OK) res = r.u16(height);
    if (res == MEDIA_OK) res = r.skip(12);
    if (res == MEDIA_OK) res = r.u16(frames);
    if (res == MEDIA_OK) res = r.skip(36);
    if (res != MEDIA_OK) return res;
    t.has_entry = true;
    t.entry_format = format;
    t.video = {width, height, frames ? frames : 1u};
    if (d.read_by_chunk) format = ~format;
    // A protected entry is switched on the format named by its 'frma' box, or stays 'encv' and
    // gets codec 0 when none is found.
    if (format == fourcc("encv")) {
        res = original_format(r, entry_end, format);
        if (res != MEDIA_OK) return res;
    }
    switch (format) {
    case fourcc("avc1"): case fourcc("ACSF"):
        t.codec = kCodecH264;
        // Child boxes are walked only for entries of at least 79 bytes; a smaller entry sets the
        // codec with no decoder configuration read.
        return size >= 79 ? entry_boxes(d, r, entry_end) : MEDIA_OK;
    case fourcc("H263"): case fourcc("h263"): case fourcc("s263"):
        t.codec = kCodecH263;
        return MEDIA_OK;
    case fourcc("hvc1"):
        t.codec = kCodecHevc;
        if (size > 78) res = entry_boxes(d, r, entry_end);
        // An entry whose child boxes leave t.config empty is refused as MALFORMED.
        if (res == MEDIA_OK && t.config.empty()) res = MEDIA_ERR_MALFORMED;
        return res;
    case fourcc("jpeg"):
        t.codec = kCodecMjpeg;
        return MEDIA_OK;
    case fourcc("mp4v"):
        t.codec = kCodecMpeg4Visual;
        return size >= 79 ? entry_boxes(d, r, entry_end) : MEDIA_OK;
    default:
        t.codec = 0;
        return MEDIA_OK;
    }
}

void set_narrowband(SoundSampleEntry& s, uint32_t rate)
{
    // Overrides whatever the entry stated with mono, 16-bit samples at the given rate.
    s.sample_rate = rate;
    s.channels = 1;
    s.bits_per_sample = 16;
}

// What the MPEG-4 AudioSpecificConfig says of an AAC entry.
void inspect_audio_config(Track& t)
{
    static const uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                        24000, 22050, 16000, 12000, 11025, 8000};
    // Called only with a non-empty config; a one-byte config reads its second byte as 0.
    uint8_t b0 = t.config[0], b1 = t.config.size() > 1 ? t.config[1] : 0;
    // The object type is the top five bits of b0; 31 (b0 of 248 or more) escapes to 32 plus the
    // next six bits, so b0 0xF8 with b1 0x20 gives 33, taken as MP3.
    uint32_t object_type = b0 >= 248 ? 32 + ((b0 & 7) * 8 + b1 / 32) : b0 / 8;
    if (object_type == 32 || object_type == 33 || object_type == 34) {
        t.codec = kCodecMp3;
        return;
    }
    if (object_type == 22) {
        t.codec = kCodecBsac;
        return;
    }
    // Example: config 0x12 0x10 gives object type 2, rate index 2 * 2 + 0 = 4, so 44100 Hz, and 2
    // channels; an index of 12 to 15 keeps the entry's rate.
    uint32_t channels = (b1 / 8) & 15;
    t.sound.channels = channels;
    // More than 6 channels clears the codec, yet channels and rate are still written.
    if (channels > 6) t.codec = 0;
    uint32_t index = (b0 & 7) * 2 + b1 / 128;
    if (index <= 11) t.sound.sample_rate = kRates[index];
}

int32_t parse_sound_entry(Mp4Demuxer& d, Track& t, BoxReader& r)
{
    int64_t entry_start = r.position();
    uint32_t size = 0, format = 0, rate = 0;
    uint16_t version = 0, channels = 0, bits = 0;
    int32_t res = r.u32(size);
    if (res == MEDIA_OK) res = r.u32(format);
    if (res != MEDIA_OK) return res;
    if (size < 8) return MEDIA_ERR_MALFORMED;
    int64_t entry_end = entry_start + size;
    BoxScope scope(r, entry_end);
    // Offsets from the entry's start: version at 16, channels at 24, sample size at 26, rate at
    // 32; the fixed part ends at 36, which extra counts from.
    res = r.skip(8);
    if (res == MEDIA_OK) res = r.u16(version);
    if (res == MEDIA_OK) res = r.skip(6);
    if (res == MEDIA_OK) res = r.u16(channels);
    if (res == MEDIA_OK) res = r.u16(bits);
    if (res == MEDIA_OK) res = r.skip(4);
    if (res == MEDIA_OK) res = r.fixed16(rate);
    if (res != MEDIA_OK) return res;
    SoundSampleEntry& s = t.sound;
    // The packet fields start at 0 and are set only by the QuickTime versions below.
    s = {channels, bits, rate, 0, 0};
    t.has_entry = true;
    t.entry_format = format;
    int64_t extra = 0;  // header bytes after the first 36
    // QuickTime version 1 adds four 32-bit fields, of which the first and third are kept; version
    // 2 replaces rate and channels and adds 36 bytes.
    if (!d.not_quicktime && version == 1) {
        res = r.u32(s.samples_per_packet);
        if (res == MEDIA_OK) res = r.skip(4);
        if (res == MEDIA_OK) res = r.u32(s.bytes_per_packet);
        if (res == MEDIA_OK) res = r.skip(4);
        extra = 16;
    } else if (!d.not_quicktime && version == 2) {
        uint64_t bits64 = 0;
        uint32_t ch = 0;
        res = r.skip(4);
        if (res == MEDIA_OK) res = r.u64(bits64);
        if (res == MEDIA_OK) res = r.u32(ch);
        if (res == MEDIA_OK) res = r.skip(12);
        if (res == MEDIA_OK) res = r.u32(s.bytes_per_packet);
        if (res == MEDIA_OK) res = r.u32(s.samples_per_packet);
        double rate64;
        static_assert(sizeof rate64 == sizeof bits64);
        std::memcpy(&rate64, &bits64, sizeof rate64);
        // The rate arrives as the bits of a double; a negative, too large or NaN value becomes 0,
        // and the entry is then refused below.
        s.sample_rate = rate64 >= 0 && rate64 < 4294967296.0 ? uint32_t(rate64) : 0;
        s.channels = ch;
        extra = 36;
    } else if (version == 1) {
        res = r.skip(16);
        extra = 16;
    }
    if (res != MEDIA_OK) return res;
    if (d.read_by_chunk) format = ~format;
    if (format == fourcc("enca")) {
        res = original_format(r, entry_end, format);
        if (res != MEDIA_OK) return res;
    }
    switch (format) {
    case fourcc(".mp3"): t.codec = kCodecMp3; break;
    case fourcc("ac-3"): case fourcc("ec-3"): t.codec = kCodecAc3; break;
    case fourcc("alac"):
        t.codec = kCodecAlac;
        if (size >= 29) res = entry_boxes(d, r, entry_end);
        break;
    case fourcc("evrc"): case fourcc("sevc"):
        t.codec = kCodecEvrc;
        set_narrowband(s, 8000);
        t.config = {22, 4, 10, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        break;
    case fourcc("mp4a"):
        t.codec = kCodecAac;
        if (s.bits_per_sample == 0) s.bits_per_sample = 16;
        // Children are walked only when the entry exceeds 36 bytes plus extra: a version 0 entry
        // of 36 bytes gives 36 - 28 = 8, not more than 8. The signed arithmetic keeps a short
        // entry from wrapping.
        if (int64_t(size) - 28 - extra > 8) res = entry_boxes(d, r, entry_end);
        // 'esds' may have switched the codec, so the config is inspected only while the track is
        // still AAC.
        if (res == MEDIA_OK && t.codec == kCodecAac && !t.config.empty()) inspect_audio_config(t);
        break;
    case fourcc("samr"): t.codec = kCodecAmrNarrow; set_narrowband(s, 8000); break;
    case fourcc("sawb"): t.codec = kCodecAmrWide; set_narrowband(s, 16000); break;
    case fourcc("sowt"): t.codec = kCodecPcmLittle; break;
    case fourcc("sqcp"): t.codec = kCodecQcelp; set_narrowband(s, 8000); break;
    default: t.codec = Demuxer_WaveTagCodec(format); break;
    }
    if (res != MEDIA_OK) return res;
    // Repeated after the switch because an 'mp4a' entry whose 'esds' names object type 0xE1 also
    // ends as QCELP.
    if (t.codec == kCodecQcelp) set_narrowband(s, 8000);
    // Sound without a sample rate cannot be timed.
    if (s.sample_rate == 0) return MEDIA_ERR_MALFORMED;
    return MEDIA_OK;
}

int32_t append_parameter_set(Track& t, BoxReader& r)
{
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    uint16_t length = 0;
    int32_t res = r.u16(length);
    if (res != MEDIA_OK) return res;
    // The configuration is capped at kMaxConfigBytes in all: with 1000 bytes held, a 30-byte unit
    // would make 1034 and is refused as TOO_SMALL.
    if (t.config.size() + 4 + length > kMaxConfigBytes) return MEDIA_ERR_TOO_SMALL;
    size_t at = t.config.size();
    t.config.insert(t.config.end(), kStartCode, kStartCode + 4);
    t.config.resize(at + 4 + length);
    return r.read(t.config.data() + at + 4, length);
}

}  // namespace

int32_t Demuxer_ParseSampleDescriptions(Mp4Demuxer& d, BoxReader& r)
{
    Track& t = *d.building;
    uint32_t count = 0;
    int32_t res = r.skip(4);
    if (res == MEDIA_OK) res = r.u32(count);
    if (res != MEDIA_OK) return res;
    t.description_count = count;
    if (count == 0) return MEDIA_OK;
    // With no handler known, the first entry's size and format are peeked and the reader moved
    // back to the entry's start.
    if (t.handler == kHandlerNone) {
        uint32_t size = 0, format = 0;
        res = r.u32(size);
        if (res == MEDIA_OK) res = r.u32(format);
        if (res == MEDIA_OK) res = r.seek(r.position() - 8);
        if (res != MEDIA_OK) return res;
        t.handler = handler_of_format(format);
    }
    // Text handles any number of descriptions; sound and video allow one, and other handlers read
    // no entries.
    if (t.is_text()) return Demuxer_ParseTextDescriptions(d, t, r, count);
    if (count > 1) return MEDIA_ERR_UNSUPPORTED;
    if (t.is_sound()) return parse_sound_entry(d, t, r);
    if (t.is_video()) return parse_video_entry(d, t, r);
    return MEDIA_OK;
}

int32_t Demuxer_ParseEsds(Mp4Demuxer& d, BoxReader& r)
{
    Track& t = *d.building;
    uint8_t tag = 0, flags = 0, object_type = 0;
    uint32_t length = 0, max_rate = 0, avg_rate = 0;
    int32_t res = r.skip(4);
    if (res == MEDIA_OK) res = r.u8(tag);
    if (res == MEDIA_OK) res = r.descriptor_length(length);
    // These two bytes are skipped whatever the first tag was; the flags and the optional fields
    // they announce are read only for tag 3.
    if (res == MEDIA_OK) res = r.skip(2);
    if (res == MEDIA_OK && tag == 3) {
        res = r.u8(flags);
        if (res == MEDIA_OK && (flags & 0x80)) res = r.skip(2);
        if (res == MEDIA_OK && (flags & 0x40)) {
            uint8_t url = 0;
            res = r.u8(url);
            if (res == MEDIA_OK) res = r.skip(url);
        }
        if (res == MEDIA_OK && (flags & 0x20)) res = r.skip(2);
    }
    // A second descriptor other than tag 4 ends the parse with OK and nothing set.
    if (res == MEDIA_OK) res = r.u8(tag);
    if (res == MEDIA_OK) res = r.descriptor_length(length);
    if (res != MEDIA_OK || tag != 4) return res;
    res = r.u8(object_type);
    if (res == MEDIA_OK) res = r.skip(4);
    if (res == MEDIA_OK) res = r.u32(max_rate);
    if (res == MEDIA_OK) res = r.u32(avg_rate);
    if (res != MEDIA_OK) return res;
    switch (object_type) {
    case 0x69: case 0x6B: t.codec = kCodecMp3; break;
    case 0x6C: t.codec = kCodecMjpeg; break;
    case 0xDD: t.codec = kCodecVorbis; break;
    case 0xE1: t.codec = kCodecQcelp; break;
    default: break;
    }
    t.max_bitrate = max_rate;
    t.avg_bitrate = avg_rate;
    res = r.u8(tag);
    if (res == MEDIA_OK) res = r.descriptor_length(length);
    if (res != MEDIA_OK || tag != 5) return MEDIA_OK;  // no decoder-specific information
    if (length > kMaxConfigBytes) return MEDIA_ERR_TOO_SMALL;
    // The configuration must lie within the box; it replaces any earlier one.
    if (int64_t(length) > r.remaining()) return MEDIA_ERR_MALFORMED;
    t.config.resize(length);
    return r.read(t.config.data(), length);
}

int32_t Demuxer_ParseAvcC(Mp4Demuxer& d, BoxReader& r, int64_t)
{
    Track& t = *d.building;
    uint8_t b = 0;
    // The four bytes skipped are avcC's version, profile, compatibility and level; the next byte's
    // low two bits give a NAL length size of 1 to 4.
    int32_t res = r.skip(4);
    if (res == MEDIA_OK) res = r.u8(b);
    if (res != MEDIA_OK) return res;
    t.nal_length_size = (b & 3) + 1u;
    t.config.clear();
    res = r.u8(b);
    // SPS count in the low five bits, PPS count a full byte. Example: one 20-byte SPS and one
    // 4-byte PPS make a 32-byte config.
    for (int i = 0, n = b & 0x1F; res == MEDIA_OK && i < n; ++i) res = append_parameter_set(t, r);
    if (res == MEDIA_OK) res = r.u8(b);
    for (int i = 0, n = b; res == MEDIA_OK && i < n; ++i) res = append_parameter_set(t, r);
    return res;
}

int32_t Demuxer_ParseHvcC(Mp4Demuxer& d, BoxReader& r)
{
    Track& t = *d.building;
    uint8_t b = 0, arrays = 0;
    // The byte 21 bytes in carries the length size in its low two bits, the next the number of
    // arrays; each array is a skipped type byte, a 16-bit unit count and units appended to one
    // config.
    int32_t res = r.skip(21);
    if (res == MEDIA_OK) res = r.u8(b);
    if (res == MEDIA_OK) res = r.u8(arrays);
    if (res != MEDIA_OK) return res;
    t.nal_length_size = (b & 3) + 1u;
    t.config.clear();
    for (int a = 0; res == MEDIA_OK && a < arrays; ++a) {
        uint16_t units = 0;
        res = r.skip(1);
        if (res == MEDIA_OK) res = r.u16(units);
        for (int u = 0; res == MEDIA_OK && u < units; ++u) res = append_parameter_set(t, r);
    }
    return res;
}

int32_t Demuxer_ReadConfigBox(Mp4Demuxer& d, BoxReader& r, int64_t size)
{
    Track& t = *d.building;
    // The payload after the 8-byte header is kept raw: a 1032-byte box gives 1024 bytes, and one
    // byte more is refused as TOO_SMALL.
    if (size < 8 || size - 8 > int64_t(kMaxConfigBytes)) return size < 8 ? MEDIA_ERR_MALFORMED : MEDIA_ERR_TOO_SMALL;
    t.config.resize(size_t(size - 8));
    return r.read(t.config.data(), uint32_t(size - 8));
}
