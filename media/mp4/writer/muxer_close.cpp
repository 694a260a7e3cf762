// Muxer_Close: the held-back samples and the last chunks are written, every
// table block goes to the temporary file, then the movie box is written
// after the media data (or, on request, the file is rewritten with the
// movie box first) and the 'mdat' header gets its size.
#include <algorithm>
#include <new>

#include "media/mp4/writer/muxer_context.h"
#include "media/mp4/writer/spill_feed.h"

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint32_t kCopyBlockBytes = 524288;

int32_t finish_track(MuxerContext& m, MuxTrack& t)
{
    int32_t r = MEDIA_OK;
    if (t.holds_samples() && t.holds) {
        _tag_Frame_Info_ f{};
        f.size = uint32_t(t.held.size());
        f.time = t.held_time;
        f.duration = t.held_duration;
        f.sync = t.held_sync;
        // A last sample without a duration of its own lasts as long as the
        // step from the sample before it.
        if (f.duration == 0 && t.table(SampleTable::time_to_sample).total() > 0) f.duration = f.time - t.last_sample_time;
        r = account_sample(m, t, t.held.data(), f, true);
        t.holds = false;
        if (r != MEDIA_OK) return r;
    }
    if ((r = spill_block(m, t, SampleTable::sizes)) != MEDIA_OK) return r;
    if (t.is_video() && (r = spill_block(m, t, SampleTable::sync_samples)) != MEDIA_OK) return r;
    // A track without samples has no chunk: an entry of zero samples would
    // make readers take the track for broken.
    if (t.samples > 0 && (r = close_chunk(m, t, 0)) != MEDIA_OK) return r;
    if ((r = spill_block(m, t, SampleTable::chunk_offsets)) != MEDIA_OK) return r;
    if ((r = spill_block(m, t, SampleTable::sample_to_chunk)) != MEDIA_OK) return r;
    return spill_block(m, t, SampleTable::time_to_sample);
}

}  // namespace

MovieLayout layout_of(const MuxerContext& m)
{
    MovieLayout movie;
    movie.creation = m.creation;
    movie.modification = m.modification;
    movie.user_data = m.user_data;
    for (const auto& owned : m.tracks) {
        const MuxTrack& t = *owned;
        TrackLayout l;
        l.kind = t.kind;
        l.id = t.id;
        l.codec = t.codec;
        l.duration_ms = t.duration_ms;
        l.rotation = t.rotation;
        l.config = t.config;
        l.has_name = t.has_name;
        l.name = t.name;
        l.video = t.video;
        l.audio = t.audio;
        l.amr_sample_ms = m.amr_sample_ms;
        for (int k = 1; k <= 5; ++k) l.entries[k] = t.tables[k].total();
        l.samples = t.samples;
        l.sample_bytes = t.sample_bytes;
        movie.tracks.push_back(l);
    }
    return movie;
}

namespace {

int32_t seek(MuxerContext& m, int32_t origin, int64_t offset) { return m.sink.seek(m.param.output, origin, offset); }

// The 'mdat' size: 32-bit at offset 32, or the 64-bit form from offset 24
// over the 'free' box.
int32_t write_mdat_header(MuxerContext& m, bool large)
{
    uint8_t head[16];
    int32_t r;
    if (!large) {
        store_be32(head, uint32_t(m.payload + 8));
        if ((r = seek(m, SYS_SEEK_START, kMdatHeaderOffset)) != MEDIA_OK) return r;
        return sink_write(m, head, 4);
    }
    store_be32(head, 1);
    store_be32(head + 4, fourcc("mdat"));
    store_be64(head + 8, m.payload + 16);
    if ((r = seek(m, SYS_SEEK_START, kMdatHeaderOffset - 8)) != MEDIA_OK) return r;
    return sink_write(m, head, 16);
}

int32_t write_movie(MuxerContext& m, const MovieLayout& movie)
{
    BoxOut out(m.sink, m.param.output);
    SpillFeed feed(m);
    put_movie(out, movie, feed);
    return out.flush();
}

// Copies `length` bytes from the output at `from` to the end of the
// temporary file (to_output false), or from there to the output's current
// position (to_output true).
int32_t copy_media(MuxerContext& m, int64_t from, uint64_t length, bool to_output)
{
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kCopyBlockBytes]);
    if (!block) return MEDIA_ERR_NO_MEMORY;
    SysFileHandle* file = m.param.temporary;
    if (SysFile_Seek(file, SYS_SEEK_START, m.temporary_end) != 0) return MEDIA_ERR_SEEK;
    int32_t r;
    if (!to_output && (r = seek(m, SYS_SEEK_START, from)) != MEDIA_OK) return r;
    for (uint64_t done = 0; done < length;) {
        uint32_t n = uint32_t(std::min<uint64_t>(kCopyBlockBytes, length - done));
        if (to_output) {
            if (SysFile_Read(file, block.get(), n) != int64_t(n)) return MEDIA_ERR_READ;
            if ((r = sink_write(m, block.get(), n)) != MEDIA_OK) return r;
        } else {
            uint32_t got = n;
            if ((r = m.sink.read(m.param.output, block.get(), &got)) != MEDIA_OK) return r;
            if (SysFile_Write(file, block.get(), n) != int64_t(n)) return MEDIA_ERR_WRITE;
        }
        done += n;
    }
    return MEDIA_OK;
}

int32_t finish_movie_last(MuxerContext& m, MovieLayout& movie, bool large)
{
    movie.wide_offsets = large;
    int32_t r = seek(m, SYS_SEEK_END, 0);
    if (r == MEDIA_OK) r = write_movie(m, movie);
    if (r == MEDIA_OK) r = write_mdat_header(m, large);
    if (r == MEDIA_OK) r = seek(m, SYS_SEEK_END, 0);
    return r;
}

// The movie box in front of the media data: the 'mdat' box is copied to the
// temporary file, the movie box written where it began, with every chunk
// offset moved by the movie box's size, and the 'mdat' box copied back
// behind it. Offsets that then pass 32 bits are written as 'co64'.
int32_t finish_movie_first(MuxerContext& m, MovieLayout& movie, bool large)
{
    const int64_t header_at = large ? kMdatHeaderOffset - 8 : kMdatHeaderOffset;
    const uint64_t box_bytes = m.payload + (large ? 16 : 8);
    int32_t r = write_mdat_header(m, large);
    if (r != MEDIA_OK) return r;
    if ((r = copy_media(m, header_at, box_bytes, false)) != MEDIA_OK) return r;

    movie.wide_offsets = false;
    uint64_t movie_bytes = movie_size(movie, &r);
    if (r == MEDIA_OK && m.last_chunk_offset + movie_bytes > kMax32) {
        movie.wide_offsets = true;
        movie_bytes = movie_size(movie, &r);
    }
    if (r != MEDIA_OK) return r;
    movie.offset_shift = movie_bytes;
    if ((r = seek(m, SYS_SEEK_START, header_at)) != MEDIA_OK) return r;
    if ((r = write_movie(m, movie)) != MEDIA_OK) return r;
    if ((r = copy_media(m, 0, box_bytes, true)) != MEDIA_OK) return r;
    return seek(m, SYS_SEEK_END, 0);
}

int32_t close_writer(MuxerContext& m)
{
    int32_t r = MEDIA_OK;
    if (!m.head_written && (r = write_file_head(m)) != MEDIA_OK) return r;
    for (auto& t : m.tracks) {
        if ((r = finish_track(m, *t)) != MEDIA_OK) return r;
    }
    MovieLayout movie = layout_of(m);
    bool large = m.payload + 8 > kMax32 || m.last_chunk_offset > kMax32;
    if (m.movie_first != 0) return finish_movie_first(m, movie, large);
    return finish_movie_last(m, movie, large);
}

}  // namespace

int32_t Muxer_Close(MuxerContext* muxer)
{
    if (!muxer) return MEDIA_ERR_ARGUMENT;
    std::unique_ptr<MuxerContext> m(muxer);
    if (!m->param.output || !m->param.temporary) return MEDIA_ERR_ARGUMENT;
    if (m->broken != MEDIA_OK) return m->broken;
    try {
        return m->fragmented ? close_fragmented(*m) : close_writer(*m);
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
}
