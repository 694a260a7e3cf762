// The fragmented layout: the head with an empty movie box, then one 'moof'
// and 'mdat' pair per completed fragment of a track, each optionally
// flushed to the file at once so that a recording cut off keeps them all.
#include <algorithm>

#include "media/mp4/writer/muxer_context.h"
#include "media/mp4/writer/spill_feed.h"

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
// How long a track's first fragment may wait for the other tracks' first
// samples before it is written alone.
constexpr uint64_t kStartWaitMs = 2000;

bool is_media(const MuxTrack& t) { return t.is_video() || t.is_sound(); }

// Sets the 'mehd' duration to the longest video or sound track's (the
// member `ms` of each, in ms), in the movie's 100,000 units, and leaves the
// output at its end.
int32_t set_fragment_duration(MuxerContext& m, uint64_t MuxTrack::*ms)
{
    uint64_t longest = 0;
    for (const auto& t : m.tracks)
        if (is_media(*t)) longest = std::max(longest, (*t).*ms);
    uint8_t duration[4];
    store_be32(duration, uint32_t(std::min<uint64_t>(longest * 100, kMax32)));
    uint32_t length = 4;
    int32_t r = m.sink.seek(m.param.output, SYS_SEEK_START, m.fragment_duration_at);
    if (r == MEDIA_OK) r = m.sink.write(m.param.output, duration, &length);
    const int32_t end = m.sink.seek(m.param.output, SYS_SEEK_END, 0);
    return r != MEDIA_OK ? r : end;
}

// A write of the head or of a fragment failed (a full disk): with fragments
// flushed as they complete (the output is then a cached file sink), the
// output is cut back to the end of the last fragment written out whole, so
// that the file stays readable to its end, and 'mehd' is set to what it
// holds. Both are best effort; the failure is what the writer answers from
// now on.
int32_t fail_fragment(MuxerContext& m, int32_t code)
{
    break_writer(m, code);
    if (!m.fragment_limits.flush) return code;
    if (CacheSink_Truncate(m.param.output, m.complete_end) != MEDIA_OK || !m.head_written) return code;
    if (set_fragment_duration(m, &MuxTrack::complete_ms) == MEDIA_OK) CacheSink_Flush(m.param.output);
    return code;
}

int32_t flush_output(MuxerContext& m)
{
    if (!m.fragment_limits.flush) return MEDIA_OK;
    return CacheSink_Flush(m.param.output);
}

// The head or a fragment is written whole (and flushed when asked): the
// output may be cut back to here.
int32_t complete_piece(MuxerContext& m)
{
    int32_t r = flush_output(m);
    if (r != MEDIA_OK) return fail_fragment(m, r);
    int64_t end = 0;
    if ((r = m.sink.size(m.param.output, &end)) != MEDIA_OK) return fail_fragment(m, r);
    m.complete_end = end;
    return MEDIA_OK;
}

// Puts the track's open fragment at the end of the output and empties it;
// the caller completes the piece. With `hidden_header` its 'moof' is hidden
// (see FragmentLayout) and the header's size is stored there.
int32_t put_fragment(MuxerContext& m, MuxTrack& t, uint64_t* hidden_header = nullptr)
{
    int32_t r = m.sink.seek(m.param.output, SYS_SEEK_END, 0);
    int64_t at = 0;
    if (r == MEDIA_OK) r = m.sink.tell(m.param.output, &at);
    if (r != MEDIA_OK) return fail_fragment(m, r);

    FragmentLayout layout;
    layout.sequence = m.fragments_written + 1;
    layout.track_id = t.id;
    layout.video = t.is_video();
    layout.base_offset = uint64_t(at);
    layout.samples = t.fragment_samples;
    layout.hidden = hidden_header != nullptr;
    if (t.is_pcm() && pcm_frame_bytes(t.audio) > 0) {
        layout.pcm_frame_bytes = pcm_frame_bytes(t.audio);
        layout.pcm_frames = t.fragment.size() / layout.pcm_frame_bytes;
    }
    const uint64_t bytes = t.fragment.size();
    const bool large = bytes + 8 > kMax32;
    const uint64_t header = fragment_header_size(layout);
    const uint64_t data_offset = header + (large ? 16 : 8);
    if (data_offset > kMax32) return fail_fragment(m, MEDIA_ERR_UNSUPPORTED);
    if (hidden_header) *hidden_header = header;

    BoxOut out(m.sink, m.param.output);
    put_fragment_header(out, layout, uint32_t(data_offset));
    if (large) {
        out.u32(1);
        out.fourcc(fourcc("mdat"));
        out.u64(bytes + 16);
    } else {
        out.u32(uint32_t(bytes + 8));
        out.fourcc(fourcc("mdat"));
    }
    out.bytes(t.fragment.data(), t.fragment.size());
    r = out.flush();
    if (r != MEDIA_OK) return fail_fragment(m, r);
    m.fragments_written += 1;
    t.fragment.clear();
    t.fragment_samples.clear();
    t.fragment_ms = 0;
    return MEDIA_OK;
}

// Writes the track's open fragment at the end of the output, whole, and
// empties it.
int32_t write_fragment(MuxerContext& m, MuxTrack& t)
{
    if (t.fragment_samples.empty()) return MEDIA_OK;
    int32_t r = put_fragment(m, t);
    if (r == MEDIA_OK) r = complete_piece(m);
    if (r == MEDIA_OK) t.complete_ms = t.duration_ms;
    return r;
}

// Once everything after it is in the file, writes the real header of the
// hidden 'moof' at `at`, whose size is `header`, and completes the piece.
int32_t show_hidden_fragment(MuxerContext& m, int64_t at, uint64_t header)
{
    int32_t r = flush_output(m);
    if (r == MEDIA_OK) r = m.sink.seek(m.param.output, SYS_SEEK_START, at);
    if (r != MEDIA_OK) return fail_fragment(m, r);
    BoxOut out(m.sink, m.param.output);
    out.u32(uint32_t(header));
    out.fourcc(fourcc("moof"));
    if ((r = out.flush()) != MEDIA_OK) return fail_fragment(m, r);
    return complete_piece(m);
}

bool fragment_complete(const MuxerContext& m, const MuxTrack& t, const _tag_Frame_Info_& f)
{
    if (t.fragment_samples.empty()) return false;
    const _tag_Muxer_Fragments_& lim = m.fragment_limits;
    if (t.fragment_ms < lim.min_duration_ms) return false;
    if (lim.max_duration_ms != 0 && t.fragment_ms >= lim.max_duration_ms) return true;
    if (lim.max_bytes != 0 && t.fragment.size() + f.size >= lim.max_bytes) return true;
    return t.is_video() && f.sync;
}

// The file's first fragments: the open fragments of every video and sound
// track, t's first. They appear in the file at once, whatever moment the
// file is cut off: the first 'moof' stays hidden until all of them are in
// the file, and one eight-byte write of its header then shows them all.
int32_t write_first_fragments(MuxerContext& m, MuxTrack& t)
{
    m.every_track_started = true;
    int64_t first_at = 0;
    uint64_t first_header = 0;
    int32_t r = m.sink.size(m.param.output, &first_at);
    if (r != MEDIA_OK) return fail_fragment(m, r);
    if ((r = put_fragment(m, t, &first_header)) != MEDIA_OK) return r;
    for (auto& other : m.tracks)
        if (r == MEDIA_OK && other.get() != &t && is_media(*other) && !other->fragment_samples.empty())
            r = put_fragment(m, *other);
    if (r != MEDIA_OK || (r = show_hidden_fragment(m, first_at, first_header)) != MEDIA_OK) return r;
    for (auto& track : m.tracks)
        if (is_media(*track)) track->complete_ms = track->duration_ms;
    return MEDIA_OK;
}

// The track's complete fragment is written. The file's first fragments hold
// every video and sound track: a file cut off after only one track's first
// fragment has another track without a sample, which players cannot set up.
// So the first complete fragment waits (up to kStartWaitMs) until every
// other track has samples, and then all their open fragments are written
// with it.
int32_t write_complete_fragment(MuxerContext& m, MuxTrack& t)
{
    if (m.every_track_started || !is_media(t)) return write_fragment(m, t);
    const bool others_waiting = std::any_of(m.tracks.begin(), m.tracks.end(), [&](const auto& other) {
        return other.get() != &t && is_media(*other) && other->fragment_samples.empty();
    });
    if (others_waiting && t.fragment_ms < kStartWaitMs) return MEDIA_OK;
    return write_first_fragments(m, t);
}

}  // namespace

int32_t write_fragmented_head(MuxerContext& m)
{
    MovieLayout movie = layout_of(m);
    movie.fragmented = true;
    // The longest duration the info records know (all ones: unknown); the
    // close writes the real one.
    uint64_t longest = 0;
    for (const TrackLayout& t : movie.tracks) {
        uint32_t d = t.kind == fourcc("vide") ? t.video.duration : t.kind == fourcc("soun") ? t.audio.duration : 0;
        if (d != 0xFFFFFFFFu) longest = std::max<uint64_t>(longest, d);
    }
    movie.fragment_duration = uint32_t(std::min<uint64_t>(longest * 100, kMax32));
    int32_t status = MEDIA_OK;
    const uint64_t duration_at = movie_fragment_duration_offset(movie, &status);
    if (status != MEDIA_OK) return status;  // a configuration still missing

    int32_t r = m.sink.seek(m.param.output, SYS_SEEK_START, 0);
    if (r != MEDIA_OK) return break_writer(m, r);
    BoxOut out(m.sink, m.param.output);
    put_file_type(out, m.major_brand);
    out.box(fourcc("free"), [](BoxOut&) {});
    const uint64_t movie_at = out.count();
    SpillFeed feed(m);
    put_movie(out, movie, feed);
    r = out.flush();
    if (r != MEDIA_OK) return fail_fragment(m, r);
    m.fragment_duration_at = int64_t(movie_at + duration_at);
    m.head_written = true;
    return complete_piece(m);
}

int32_t fragment_add(MuxerContext& m, MuxTrack& t, const uint8_t* data, _tag_Frame_Info_& f)
{
    // Video and text samples without a duration last from the previous one.
    if (!t.is_sound() && f.duration == 0 && t.samples > 0) f.duration = f.time - t.last_sample_time;
    t.last_sample_time = f.time;
    if (fragment_complete(m, t, f)) {
        int32_t r = write_complete_fragment(m, t);
        if (r != MEDIA_OK) return r;
    }
    m.payload += f.size;
    t.samples += 1;
    t.sample_bytes += f.size;
    if (f.duration != 0) {
        t.duration_ms += f.duration;
    } else {
        t.duration_ms = std::max<uint64_t>(t.duration_ms, f.time);
    }
    const uint64_t scale = t.is_sound() ? t.audio.sample_rate : 100000;
    const uint64_t end_ms = t.timeline_ms + f.duration;
    const uint64_t end_units = end_ms * scale / 1000;
    FragmentSample sample{f.size, uint32_t(end_units - t.timeline_units), f.sync != 0};
    t.timeline_ms = end_ms;
    t.timeline_units = end_units;
    t.fragment.insert(t.fragment.end(), data, data + f.size);
    t.fragment_samples.push_back(sample);
    t.fragment_ms += f.duration;
    return MEDIA_OK;
}

int32_t close_fragmented(MuxerContext& m)
{
    int32_t r = MEDIA_OK;
    if (!m.head_written && (r = write_fragmented_head(m)) != MEDIA_OK) return r;
    for (auto& owned : m.tracks) {
        MuxTrack& t = *owned;
        if (!t.holds_samples() || !t.holds) continue;
        _tag_Frame_Info_ f{};
        f.size = uint32_t(t.held.size());
        f.time = t.held_time;
        f.duration = t.held_duration;
        f.sync = t.held_sync;
        // The last sample lasts as long as the step before it.
        if (f.duration == 0 && t.samples > 0 && !t.fragment_samples.empty()) {
            f.duration = f.time - t.last_sample_time;
            if (f.duration == 0) f.duration = uint32_t(t.fragment_samples.back().duration / 100);
        }
        t.holds = false;
        if ((r = fragment_add(m, t, t.held.data(), f)) != MEDIA_OK) return r;
    }
    // A movie that ends before its first fragment was complete writes the
    // first fragments now, together.
    if (!m.every_track_started) {
        auto first = std::find_if(m.tracks.begin(), m.tracks.end(),
                                  [](const auto& t) { return is_media(*t) && !t->fragment_samples.empty(); });
        if (first != m.tracks.end() && (r = write_first_fragments(m, **first)) != MEDIA_OK) return r;
    }
    for (auto& t : m.tracks)
        if ((r = write_fragment(m, *t)) != MEDIA_OK) return r;
    if ((r = set_fragment_duration(m, &MuxTrack::duration_ms)) != MEDIA_OK) return break_writer(m, r);
    return flush_output(m);
}
