// mp4-remux [--movie-first] IN OUT: reads IN with the MP4 reader (through
// the read-ahead source) and writes its first video and first sound track
// with the MP4 writer into OUT, samples interleaved by time, H.264/HEVC
// samples as stored with four-byte lengths. Exit status 0 when OUT is
// complete; on any failure OUT is removed and a line on standard error says
// why.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/cache_source.h"
#include "media/mp4_reader.h"
#include "media/mp4_writer.h"
#include "tools/common/tool_main.h"

namespace {

// One copied track: its reader and writer IDs, its read buffer, and the one sample read ahead, so
// the main loop can compare times across lanes.
struct Lane {
    uint32_t in_id = 0;
    uint32_t out_id = 0;
    // add_video and add_sound always overwrite this, so the default of 4 never reaches the write
    // loop.
    uint32_t length_size = 4;  // NAL length field bytes of an H.264/HEVC track, else 0
    std::vector<uint8_t> buffer;
    // Reused for every sample that widen rewrites.
    std::vector<uint8_t> widened;
    _tag_Frame_Info_ frame{};
    bool pending = false;  // `frame` and `buffer` hold the next sample
    bool ended = false;
};

// Returns 1, so callers can write return fail(...); Run's destructor then discards the unfinished
// output.
int fail(const std::string& what, int32_t code)
{
    std::fprintf(stderr, "mp4-remux: %s (code %d)\n", what.c_str(), code);
    return 1;
}

// Reads the lane's next sample; a buffer too small grows to the size the
// reader asks for.
int32_t read_next(Mp4Demuxer* d, Lane& lane)
{
    for (;;) {
        // The frame is cleared before each try, so a failed read leaves no stale size or time
        // behind.
        lane.frame = {};
        int32_t r = Demuxer_ReadFrame(d, lane.in_id, lane.buffer.data(), uint32_t(lane.buffer.size()), &lane.frame);
        // The buffer grows only when the reader reports a larger sample. Otherwise TOO_SMALL falls
        // through and is returned with pending false.
        if (r == MEDIA_ERR_TOO_SMALL && lane.frame.size > lane.buffer.size()) {
            lane.buffer.resize(lane.frame.size);
            continue;
        }
        if (r == MEDIA_ERR_END_OF_TRACK) {
            // An ended lane keeps pending false, so the main loop never picks it again, and OK is
            // returned so the loop goes on.
            lane.ended = true;
            return MEDIA_OK;
        }
        lane.pending = r == MEDIA_OK;
        return r;
    }
}

// A sample whose NAL units carry 1-, 2- or 3-byte lengths, rewritten with
// four-byte lengths as the writer's sample entry declares.
const std::vector<uint8_t>& widen(Lane& lane)
{
    const uint8_t* in = lane.buffer.data();
    const uint32_t size = lane.frame.size, k = lane.length_size;
    lane.widened.clear();
    // Reads each big-endian k-byte length and writes it as four bytes. With k = 2, the bytes 00 03
    // AA BB CC become 00 00 00 03 AA BB CC. Fewer than k trailing bytes are dropped.
    for (uint32_t at = 0; at + k <= size;) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < k; ++i) n = (n << 8) | in[at + i];
        at += k;
        // A length past the end of the sample is clamped to the bytes left, so the copy stays
        // inside the sample.
        n = std::min(n, size - at);
        const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        lane.widened.insert(lane.widened.end(), length, length + 4);
        lane.widened.insert(lane.widened.end(), in + at, in + at + n);
        at += n;
    }
    return lane.widened;
}

int32_t set_config(Mp4Demuxer* d, MuxerContext* m, const Lane& lane)
{
    _tagMEDIA2SPECFICINFO config{lane.in_id, nullptr, 0};
    uint32_t length = sizeof config;
    // A track with no decoder config, or one whose query fails, is still added, just without a
    // config.
    if (Demuxer_GetParam(d, MEDIA_PROP_DECODER_CONFIG, &config, &length) != MEDIA_OK || config.length == 0) {
        return MEDIA_OK;
    }
    // The reader's config is handed to the writer with only its track ID changed to the output ID.
    config.track_id = lane.out_id;
    return Muxer_SetParam(m, MUXER_PROP_DECODER_CONFIG, &config, sizeof config);
}

int32_t add_video(Mp4Demuxer* d, MuxerContext* m, Lane& lane)
{
    _tagMEDIA2VideoInfo info{};
    int32_t r = Demuxer_GetTrackInfo(d, lane.in_id, &info, sizeof info);
    if (r == MEDIA_OK) r = Muxer_AddTrack(m, kHandlerVideo, &info, sizeof info, &lane.out_id);
    if (r == MEDIA_OK) r = set_config(d, m, lane);
    if (r != MEDIA_OK) return r;
    // The read buffer is the track's declared buffer size, but at least 1024 bytes; read_next
    // grows it further when needed.
    lane.buffer.resize(std::max<uint32_t>(info.buffer_size, 1024));
    _tag_Track_Value_ value{lane.in_id, 0};
    uint32_t length = sizeof value;
    // The rotation is copied only when nonzero, and a failure to set it is ignored.
    if (Demuxer_GetParam(d, MEDIA_PROP_ROTATION, &value, &length) == MEDIA_OK && value.value != 0) {
        _tag_Track_Value_ rotation{lane.out_id, value.value};
        Muxer_SetParam(m, MUXER_PROP_ROTATION, &rotation, sizeof rotation);
    }
    lane.length_size = 0;
    if (info.codec == kCodecH264 || info.codec == kCodecHevc) {
        // Samples as stored, with their length fields.
        _tag_Track_Flag_ keep{lane.in_id, 1};
        if ((r = Demuxer_SetParam(d, MEDIA_PROP_KEEP_NAL_LENGTHS, &keep, sizeof keep)) != MEDIA_OK) return r;
        value = {lane.in_id, 0};
        length = sizeof value;
        if ((r = Demuxer_GetParam(d, MEDIA_PROP_NAL_LENGTH_SIZE, &value, &length)) != MEDIA_OK) return r;
        // The reader gives the length-field size minus one, so a value of 3 means four-byte
        // fields. Other codecs keep 0 and are never widened.
        lane.length_size = value.value + 1;
    }
    return MEDIA_OK;
}

int32_t add_sound(Mp4Demuxer* d, MuxerContext* m, Lane& lane)
{
    _tagMEDIA2AudioInfo info{};
    int32_t r = Demuxer_GetTrackInfo(d, lane.in_id, &info, sizeof info);
    if (r == MEDIA_OK) r = Muxer_AddTrack(m, kHandlerSound, &info, sizeof info, &lane.out_id);
    if (r == MEDIA_OK) r = set_config(d, m, lane);
    // The buffer is resized even after a failure; the caller stops on any failure anyway.
    lane.buffer.resize(std::max<uint32_t>(info.buffer_size, 1024));
    lane.length_size = 0;
    return r;
}

// Owns the three handles. On any early return its destructor discards the output, which removes
// OUT, then closes the demuxer before destroying the cache it reads through.
struct Run {
    CacheSource* cache = nullptr;
    Mp4Demuxer* demuxer = nullptr;
    Mp4Output* output = nullptr;
    ~Run()
    {
        if (output) Mp4Output_Discard(output);
        if (demuxer) Demuxer_Close(demuxer);
        if (cache) CacheSource_Destroy(cache);
    }
};

int run(int argc, char** argv)
{
    // --movie-first is accepted only as the first of exactly three arguments. Either way, the last
    // two arguments are IN and OUT.
    bool movie_first = argc == 4 && std::strcmp(argv[1], "--movie-first") == 0;
    if (argc != 3 && !movie_first) {
        std::fprintf(stderr, "usage: mp4-remux [--movie-first] IN OUT\n");
        return 2;
    }
    const char* in_path = argv[argc - 2];
    const char* out_path = argv[argc - 1];
    Run run;
    int32_t r = CacheSource_OpenFile(in_path, 0, &run.cache);
    if (r != MEDIA_OK) return fail(std::string("cannot open ") + in_path, r);
    _tag_Stream_Source_ source = CacheSource_MakeSource(run.cache);
    if ((r = Demuxer_Open(&source, DEMUXER_ALL_TRACKS, &run.demuxer)) != MEDIA_OK) {
        return fail(std::string("not a movie the reader opens: ") + in_path, r);
    }
    _tag_Track_ list{};
    if ((r = Demuxer_GetTrackList(run.demuxer, &list)) != MEDIA_OK) return fail("no track list", r);
    if ((r = Mp4Output_Open(out_path, &run.output)) != MEDIA_OK) return fail(std::string("cannot create ") + out_path, r);
    MuxerContext* m = Mp4Output_Muxer(run.output);

    _tag_Movie_Times_ times{};
    uint32_t length = sizeof times;
    // Movie times are copied only when the reader provides them.
    if (Demuxer_GetParam(run.demuxer, MEDIA_PROP_MOVIE_TIMES, &times, &length) == MEDIA_OK) {
        Muxer_SetParam(m, MUXER_PROP_MOVIE_TIMES, &times, sizeof times);
    }
    if (movie_first) {
        int64_t one = 1;
        Muxer_SetParam(m, MUXER_PROP_MOVIE_FIRST, &one, sizeof one);
    }
    std::vector<Lane> lanes;
    bool have_video = false, have_sound = false;
    for (uint32_t i = 0; i < list.count; ++i) {
        const _tag_TrackEntry_& e = list.entries[i];
        Lane lane;
        lane.in_id = e.track_id;
        // Only the first video track and the first sound track get lanes; every other track is
        // skipped.
        if (e.handler == kHandlerVideo && !have_video) {
            if ((r = add_video(run.demuxer, m, lane)) != MEDIA_OK) return fail("cannot add the video track", r);
            have_video = true;
        } else if (e.handler == kHandlerSound && !have_sound) {
            if ((r = add_sound(run.demuxer, m, lane)) != MEDIA_OK) return fail("cannot add the sound track", r);
            have_sound = true;
        } else {
            continue;
        }
        lanes.push_back(std::move(lane));
    }
    if (lanes.empty()) return fail("no video or sound track", MEDIA_ERR_MALFORMED);
    // Each lane is primed with its first sample. A lane with no samples ends at once and is never
    // written.
    for (Lane& lane : lanes) {
        if ((r = read_next(run.demuxer, lane)) != MEDIA_OK) return fail("cannot read a sample", r);
    }
    // Samples go out in time order across the tracks.
    for (;;) {
        Lane* next = nullptr;
        for (Lane& lane : lanes) {
            // The strict < means that on equal times, the lane earlier in track order goes first.
            if (lane.pending && (!next || lane.frame.time < next->frame.time)) next = &lane;
        }
        if (!next) break;
        uint8_t* data = next->buffer.data();
        // Four-byte lengths pass through as stored. One- to three-byte lengths are widened, and
        // the frame size becomes the widened size.
        if (next->length_size != 0 && next->length_size != 4) {
            auto& wide = widen(*next);
            data = const_cast<uint8_t*>(wide.data());
            next->frame.size = uint32_t(wide.size());
        }
        r = Muxer_WriteFrame(m, next->out_id, data, &next->frame);
        // The writer reports UNSUPPORTED for reordered frames, which gets its own message.
        if (r == MEDIA_ERR_UNSUPPORTED) {
            return fail("the video has reordered frames (B-frames): the writer keeps no composition offsets", r);
        }
        if (r != MEDIA_OK) return fail("cannot write a sample", r);
        next->pending = false;
        // Only the lane just written is refilled; the others keep their pending samples.
        if ((r = read_next(run.demuxer, *next)) != MEDIA_OK) return fail("cannot read a sample", r);
    }
    r = Mp4Output_Close(run.output);
    // Cleared whether or not Close succeeded, so the destructor never discards a closed output.
    run.output = nullptr;
    if (r != MEDIA_OK) return fail(std::string("cannot finish ") + out_path, r);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("mp4-remux", [&] { return run(argc, argv); }); }
