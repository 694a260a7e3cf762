// mp4-dump FILE: opens a movie with the MP4 reader through the read-ahead
// source and prints, first, one line per track
//   track ID TYPE CODEC samples=N duration_ms=D
// (TYPE video, sound, text or other; CODEC the sample entry's four
// characters), then each track's description and every sample it reads
//   sample TRACK size=S time=T duration=D sync=K
// The exit status is 0 only when the file opened and every sample was read.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/cache_source.h"
#include "media/mp4_reader.h"
#include "tools/common/tool_main.h"

namespace {

// Spells a four-character code high byte first, so a code holding 'a','v','c','1' from the top
// byte down prints "avc1". Any byte outside 0x20–0x7E prints as '.', so each report line stays one
// line.
std::string chars(uint32_t code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((code >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return s;
}

// Any handler but the three known ones, kHandlerNone included, prints as "other".
const char* type_name(uint32_t handler)
{
    switch (handler) {
    case kHandlerVideo: return "video";
    case kHandlerSound: return "sound";
    case kHandlerText: return "text";
    default: return "other";
    }
}

// Holds one track's report until all tracks are read, so the summary lines, which need final
// sample counts, can print before any description or sample.
struct TrackDump {
    _tag_TrackEntry_ entry{};
    std::vector<std::string> samples;
    // describe fills this from the track info. It stays 0 for tracks that are not video, sound or
    // text.
    uint32_t duration = 0;
    uint32_t format = 0;
    std::string description;
    // Holds read_track's result; it stays MEDIA_OK for tracks that are never read.
    int32_t end = MEDIA_OK;
};

// Picks the info structure by handler, formats one description line and writes the info's duration
// into duration. The config starts with length 0 and the language with zeros, so a query that
// leaves them untouched prints config_bytes=0 and language=none.
std::string describe(Mp4Demuxer* d, const _tag_TrackEntry_& e, uint32_t& duration)
{
    // snprintf truncates any description longer than 511 characters.
    char line[512];
    std::string out;
    _tag_Track_Value_ value{e.track_id, 0};
    uint32_t len = sizeof value;
    _tagMEDIA2SPECFICINFO config{e.track_id, nullptr, 0};
    uint32_t config_len = sizeof config;
    Demuxer_GetParam(d, MEDIA_PROP_DECODER_CONFIG, &config, &config_len);
    _tag_Track_Language_ lang{e.track_id, {}};
    len = sizeof lang;
    Demuxer_GetParam(d, MEDIA_PROP_LANGUAGE, &lang, &len);
    std::string language = lang.letters[0] ? std::string(lang.letters, 3) : "none";
    if (e.handler == kHandlerVideo) {
        _tagMEDIA2VideoInfo v{};
        Demuxer_GetTrackInfo(d, e.track_id, &v, sizeof v);
        duration = v.duration;
        len = sizeof value;
        // The rotation is printed as a number only when the query succeeds, and as "other"
        // otherwise.
        int32_t rot = Demuxer_GetParam(d, MEDIA_PROP_ROTATION, &value, &len);
        std::snprintf(line, sizeof line,
                      "description %u codec=%s width=%u height=%u frame_rate=%.3f bit_rate=%u buffer=%u "
                      "config_bytes=%u rotation=%s language=%s\n",
                      e.track_id, chars(v.codec).c_str(), v.width, v.height, double(v.frame_rate), v.bit_rate,
                      v.buffer_size, config.length, rot == MEDIA_OK ? std::to_string(value.value).c_str() : "other",
                      language.c_str());
    } else if (e.handler == kHandlerSound) {
        _tagMEDIA2AudioInfo a{};
        Demuxer_GetTrackInfo(d, e.track_id, &a, sizeof a);
        duration = a.duration;
        std::snprintf(line, sizeof line,
                      "description %u codec=%s channels=%u sample_rate=%u bits=%u bit_rate=%u buffer=%u "
                      "config_bytes=%u language=%s\n",
                      e.track_id, chars(a.codec).c_str(), a.channels, a.sample_rate, a.bits_per_sample, a.bit_rate,
                      a.buffer_size, config.length, language.c_str());
    } else if (e.handler == kHandlerText) {
        _tagMEDIA2TextInfo x{};
        Demuxer_GetTrackInfo(d, e.track_id, &x, sizeof x);
        duration = x.duration;
        // left and top are printed as 64-bit values, right and bottom as 32-bit ones.
        std::snprintf(line, sizeof line, "description %u box=%lld,%lld,%d,%d buffer=%u language=%s\n", e.track_id,
                      (long long)x.left, (long long)x.top, int32_t(x.right), int32_t(x.bottom), x.buffer_size,
                      language.c_str());
    } else {
        std::snprintf(line, sizeof line, "description %u disabled\n", e.track_id);
    }
    out = line;
    return out;
}

// Reads every sample of one track, growing the buffer when a read asks.
int32_t read_track(Mp4Demuxer* d, TrackDump& t, std::vector<uint8_t>& buffer)
{
    // The style record is lent to the reader for text samples only. The buffer is shared by all
    // tracks and only ever grows.
    _tagMedia2TFAttachInfo style{};
    for (;;) {
        // f is cleared on every pass so fields from the previous sample cannot leak into the next
        // read.
        _tag_Frame_Info_ f{};
        if (t.entry.handler == kHandlerText) f.attachment = &style;
        int32_t res = Demuxer_ReadFrame(d, t.entry.track_id, buffer.data(), uint32_t(buffer.size()), &f);
        if (res == MEDIA_ERR_TOO_SMALL || res == MEDIA_ERR_NEED_MORE) {
            // The buffer grows only when the reader asks for more than it has; for example 65536
            // bytes against a 70000-byte sample grows it and rereads. If the reader asks for no
            // more than the buffer already holds, a retry cannot help, so the error is returned.
            if (f.size <= buffer.size()) return res;
            buffer.resize(f.size);
            continue;
        }
        // Reaching the end of the track is the normal finish and reports success.
        if (res == MEDIA_ERR_END_OF_TRACK) return MEDIA_OK;
        if (res != MEDIA_OK) return res;
        char line[160];
        std::snprintf(line, sizeof line, "sample %u size=%u time=%u duration=%u sync=%lld\n", t.entry.track_id,
                      f.size, f.time, f.duration, (long long)f.sync);
        t.samples.emplace_back(line);
        if (t.entry.handler == kHandlerText) {
            // A text sample's bytes are printed as they are, on their own "text" line after the
            // sample line.
            t.samples.back() += "text " + std::to_string(t.entry.track_id) + " " +
                                std::string(reinterpret_cast<char*>(buffer.data()), f.size) + "\n";
        }
    }
}

// Returns 2 for usage errors and 1 when the file cannot be opened or any track fails to read, else
// 0. A failing track does not stop the reading of the others.
int run(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mp4-dump FILE\n");
        return 2;
    }
    CacheSource* cache = nullptr;
    if (CacheSource_OpenFile(argv[1], 0, &cache) != MEDIA_OK) {
        std::fprintf(stderr, "mp4-dump: cannot open %s\n", argv[1]);
        return 1;
    }
    _tag_Stream_Source_ source = CacheSource_MakeSource(cache);
    Mp4Demuxer* d = nullptr;
    int32_t res = Demuxer_Open(&source, DEMUXER_ALL_TRACKS, &d);
    if (res != MEDIA_OK) {
        std::fprintf(stderr, "mp4-dump: open failed with %d (0x%x)\n", res, unsigned(res));
        CacheSource_Destroy(cache);
        return 1;
    }
    _tag_Track_ list{};
    Demuxer_GetTrackList(d, &list);
    std::vector<TrackDump> tracks(list.count);
    // The read buffer starts at 64 KiB.
    std::vector<uint8_t> buffer(1 << 16);
    int status = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        TrackDump& t = tracks[i];
        t.entry = list.entries[i];
        t.description = describe(d, t.entry, t.duration);
        // Disabled tracks still get a description and a summary line, but no samples are read from
        // them.
        if (t.entry.handler == kHandlerNone) continue;
        t.end = read_track(d, t, buffer);
        if (t.end != MEDIA_OK) {
            std::fprintf(stderr, "mp4-dump: track %u read failed with %d (0x%x)\n", t.entry.track_id, t.end,
                         unsigned(t.end));
            status = 1;
        }
    }
    for (const auto& t : tracks)
        std::printf("track %u %s %s samples=%zu duration_ms=%u\n", t.entry.track_id, type_name(t.entry.handler),
                    chars(Demuxer_GetSampleEntryFormat(d, t.entry.track_id)).c_str(), t.samples.size(), t.duration);
    for (const auto& t : tracks) {
        std::fputs(t.description.c_str(), stdout);
        for (const auto& s : t.samples) std::fputs(s.c_str(), stdout);
    }
    // The demuxer reads through the source made from the cache, so it is closed before the cache
    // is destroyed.
    Demuxer_Close(d);
    CacheSource_Destroy(cache);
    return status;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("mp4-dump", [&] { return run(argc, argv); }); }
