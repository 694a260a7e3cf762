// Describing a track: video, sound and text information records.
#include <algorithm>
#include <cstring>

#include "media/mp4/reader/time_convert.h"
#include "media/mp4/reader/track_reader.h"

namespace {

// The largest sample the track can hand out: its size table's largest, but
// never more than the file holds, so that a caller sizing its buffer by the
// answer spends no more than the file justifies.
uint32_t largest_sample(const Mp4Demuxer& d, const Track& t)
{
    // A negative file size sets no bound, so the track's constant sample size is returned as is;
    // otherwise the smaller of the two is taken.
    if (d.file_size < 0) return t.constant_size;
    return uint32_t(std::min<int64_t>(t.constant_size, d.file_size));
}

uint32_t duration_ms(const Mp4Demuxer& d, const Track& t)
{
    // Fragmented files report the movie's duration for every track; otherwise the track's own
    // duration is converted, e.g. 90000 units at scale 90000 give 1000 ms.
    if (d.fragmented) return uint32_t(d.movie_duration_ms);
    return uint32_t(Demuxer_UnitsToMs(t.duration, t.timescale));
}

void video_info(const Mp4Demuxer& d, const Track& t, _tagMEDIA2VideoInfo& v)
{
    v.codec = t.codec;
    v.bit_rate = t.avg_bitrate;
    if (t.has_entry) {
        v.width = t.video.width;
        v.height = t.video.height;
        int64_t ms = Demuxer_UnitsToMs(t.duration, t.timescale);
        if (ms > 0) {
            // Frames per second over the track's length: 300 samples of one frame across 10000 ms
            // give 30.
            v.frame_rate = float(double(t.sample_count) * t.video.frames_per_sample * 1000.0 / double(ms));
            if (v.bit_rate == 0)
                v.bit_rate = uint32_t(std::min(double(t.total_sample_bytes) * 8000.0 / double(ms), 4294967295.0));
        }
    }
    v.duration = duration_ms(d, t);
    // Fragmented tracks size the buffer from the picture, 1920 by 1080 giving 3,110,400 plus 1024
    // bytes; others use the largest sample plus 1024.
    v.buffer_size = d.fragmented ? v.width * v.height * 3 / 2 + 1024 : largest_sample(d, t) + 1024;
}

void sound_info(const Mp4Demuxer& d, const Track& t, _tagMEDIA2AudioInfo& a)
{
    a.codec = t.codec;
    a.duration = duration_ms(d, t);
    if (t.has_entry) {
        a.channels = t.sound.channels;
        a.bits_per_sample = t.sound.bits_per_sample;
        a.sample_rate = t.sound.sample_rate;
    }
    a.reserved = 0;
    a.bit_rate = t.avg_bitrate ? t.avg_bitrate : t.max_bitrate;
    uint32_t config = uint32_t(t.config.size());
    // The codec configuration's bytes are added to the per-sample room, which is 16384 bytes for
    // fragmented files.
    a.buffer_size = config + (d.fragmented ? 16384 : largest_sample(d, t));
}

void text_info(const Mp4Demuxer& d, const Track& t, _tagMEDIA2TextInfo& x)
{
    x.language = t.language;
    x.duration = duration_ms(d, t);
    x.left = t.matrix[4];
    x.top = t.matrix[5];
    // The sums are taken in 32 bits and wrap modulo 2^32; memcpy then stores their bit pattern
    // unchanged, whatever type the fields are declared with.
    uint32_t right = uint32_t(t.matrix[4]) + t.width, bottom = uint32_t(t.matrix[5]) + t.height;
    std::memcpy(&x.right, &right, 4);
    std::memcpy(&x.bottom, &bottom, 4);
    x.buffer_size = d.fragmented ? 2048 : largest_sample(d, t);
}

}  // namespace

int32_t Demuxer_GetTrackInfo(Mp4Demuxer* d, uint32_t track_id, void* record, uint32_t size)
{
    // Each track kind checks the size against its own record type and rejects a zero time scale
    // before filling the record; tracks of any other kind return MEDIA_OK and leave the record
    // untouched.
    Track* t = d ? d->track(track_id) : nullptr;
    if (!t || !record) return MEDIA_ERR_ARGUMENT;
    if (t->is_video()) {
        if (size < sizeof(_tagMEDIA2VideoInfo)) return MEDIA_ERR_TOO_SMALL;
        if (t->timescale == 0) return MEDIA_ERR_ARGUMENT;
        video_info(*d, *t, *static_cast<_tagMEDIA2VideoInfo*>(record));
    } else if (t->is_sound()) {
        if (size < sizeof(_tagMEDIA2AudioInfo)) return MEDIA_ERR_TOO_SMALL;
        if (t->timescale == 0) return MEDIA_ERR_ARGUMENT;
        sound_info(*d, *t, *static_cast<_tagMEDIA2AudioInfo*>(record));
    } else if (t->is_text()) {
        if (size < sizeof(_tagMEDIA2TextInfo)) return MEDIA_ERR_TOO_SMALL;
        if (t->timescale == 0) return MEDIA_ERR_ARGUMENT;
        text_info(*d, *t, *static_cast<_tagMEDIA2TextInfo*>(record));
    }
    return MEDIA_OK;
}

uint32_t Demuxer_GetSampleEntryFormat(Mp4Demuxer* d, uint32_t track_id)
{
    Track* t = d ? d->track(track_id) : nullptr;
    return t ? t->entry_format : 0;
}
