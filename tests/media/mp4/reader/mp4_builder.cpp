// Writing the hand-built movies.
#include "mp4_builder.h"

#include <algorithm>

namespace mp4test {

// Keeps only the low byte of v; the wider writers are built on this one, high byte first.
Box& Box::u8(uint32_t v)
{
    body_.push_back(uint8_t(v));
    return *this;
}
// Big-endian: u16(0x1234) appends 0x12, then 0x34, because u8 drops everything above the low byte.
Box& Box::u16(uint32_t v) { return u8(v >> 8).u8(v); }
Box& Box::u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
Box& Box::u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
Box& Box::raw(const Bytes& b)
{
    body_.insert(body_.end(), b.begin(), b.end());
    return *this;
}

// The header is a 4-byte size and then the type; the scratch Box with an empty type is used only
// for its big-endian writers. A size passed in is written as given, so a test can state a size
// that does not match the body.
Bytes Box::bytes_with_size(uint32_t size) const
{
    Bytes out;
    Box head("");
    head.u32(size).fourcc(type_);
    out = head.body_;
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

// The size counts the 8-byte header as well: a 20-byte body gives 28.
Bytes Box::bytes() const { return bytes_with_size(uint32_t(body_.size() + 8)); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

namespace {

// By default all samples last timescale / 25 ticks, that is 25 a second; at timescale 1000 that is
// 40 ticks each.
std::vector<std::pair<uint32_t, uint32_t>> stts_of(const TrackSpec& t)
{
    if (!t.stts.empty()) return t.stts;
    return {{uint32_t(t.samples.size()), t.timescale / 25}};
}

// Ten samples with the default table give 10 × 40 = 400 ticks, unless mdhd_duration overrides the
// sum.
uint64_t duration_of(const TrackSpec& t)
{
    if (t.mdhd_duration) return t.mdhd_duration;
    uint64_t sum = 0;
    for (auto [count, delta] : stts_of(t)) sum += uint64_t(count) * delta;
    return sum;
}

Box trak_box(const TrackSpec& t, uint32_t id, const std::vector<uint64_t>& chunk_offsets, bool v1)
{
    Box tkhd("tkhd");
    // Version 1 stores the creation and modification times and the duration as 64-bit values;
    // version 0 stores all three in 32 bits.
    if (v1)
        tkhd.u32(0x01000000).u64(0).u64(0).u32(id).u32(0).u64(duration_of(t)).zeros(8).u16(0).u16(0).u16(0).u16(0);
    else
        tkhd.u32(0).u32(0).u32(0).u32(id).u32(0).u32(uint32_t(duration_of(t))).zeros(8).u16(0).u16(0).u16(0).u16(0);
    // Only the four scaling and rotation entries come from the spec; the translation entries and
    // the third column stay 0.
    tkhd.u32(uint32_t(t.matrix[0])).u32(uint32_t(t.matrix[1])).u32(0);
    tkhd.u32(uint32_t(t.matrix[2])).u32(uint32_t(t.matrix[3])).u32(0);
    // 0x40000000 is 1.0 in the matrix's 2.30 fixed point; the width and height are written in
    // 16.16 fixed point.
    tkhd.u32(0).u32(0).u32(0x40000000).u32(t.width << 16).u32(t.height << 16);
    Box mdhd("mdhd");
    if (v1)
        mdhd.u32(0x01000000).u64(0).u64(0).u32(t.timescale).u64(duration_of(t)).u16(t.language).u16(0);
    else
        mdhd.u32(0).u32(0).u32(0).u32(t.timescale).u32(uint32_t(duration_of(t))).u16(t.language).u16(0);
    Box hdlr("hdlr");
    // Version and flags, a pre-defined word, the handler type, three reserved words and an empty
    // name that is only its terminating zero byte.
    hdlr.u32(0).u32(0).fourcc(t.handler).zeros(12).u8(0);
    Box stsd("stsd");
    // With no entry the count is 0, so a test can give the reader a track that has no sample
    // description.
    stsd.u32(0).u32(t.has_entry ? 1 : 0);
    if (t.has_entry) stsd.add(t.entry);
    Box stts("stts");
    auto entries = stts_of(t);
    stts.u32(0).u32(uint32_t(entries.size()));
    for (auto [count, delta] : entries) stts.u32(count).u32(delta);
    Box stsc("stsc");
    // A single entry: from chunk 1 onward, samples_per_chunk samples each, all using description
    // 1.
    if (t.chunk_samples.empty()) {
        stsc.u32(0).u32(1).u32(1).u32(t.samples_per_chunk).u32(1);
    } else {
        // A new entry starts only where the count changes: chunk_samples {2, 2, 3} gives {1, 2}
        // and {3, 3}.
        std::vector<std::pair<uint32_t, uint32_t>> runs;  // first chunk, samples
        for (size_t c = 0; c < t.chunk_samples.size(); ++c)
            if (runs.empty() || runs.back().second != t.chunk_samples[c]) runs.push_back({uint32_t(c + 1), t.chunk_samples[c]});
        stsc.u32(0).u32(uint32_t(runs.size()));
        for (auto [first, samples] : runs) stsc.u32(first).u32(samples).u32(1);
    }
    Box stsz("stsz");
    // One size, taken from the first sample, stands for all samples; the sizes of the other
    // samples are not written.
    if (t.constant_size) {
        stsz.u32(0).u32(t.samples.empty() ? 0 : uint32_t(t.samples[0].size())).u32(uint32_t(t.samples.size()));
    } else {
        stsz.u32(0).u32(0).u32(uint32_t(t.samples.size()));
        for (const auto& s : t.samples) stsz.u32(uint32_t(s.size()));
    }
    Box co(t.co64 ? "co64" : "stco");
    co.u32(0).u32(uint32_t(chunk_offsets.size()));
    // stco keeps only the low 32 bits of each offset; co64 writes all 64.
    for (uint64_t o : chunk_offsets) t.co64 ? co.u64(o) : co.u32(uint32_t(o));
    Box stbl("stbl");
    stbl.add(stsd).add(stts);
    if (!t.ctts.empty()) {
        Box ctts("ctts");
        ctts.u32(0).u32(uint32_t(t.ctts.size()));
        // Signed offsets are written as their two's-complement bit pattern.
        for (auto [count, offset] : t.ctts) ctts.u32(count).u32(uint32_t(offset));
        stbl.add(ctts);
    }
    if (t.has_stss) {
        Box stss("stss");
        stss.u32(0).u32(uint32_t(t.stss.size()));
        for (uint32_t s : t.stss) stss.u32(s);
        stbl.add(stss);
    }
    // The stbl children are written in the order stsd, stts, ctts, stss, stsc, stsz and then stco
    // or co64, with any extra boxes after them.
    stbl.add(stsc).add(stsz).add(co);
    for (const auto& b : t.stbl_extra) stbl.add(b);
    Box minf("minf");
    minf.add(stbl);
    Box mdia("mdia");
    mdia.add(mdhd).add(hdlr).add(minf);
    Box trak("trak");
    trak.add(tkhd);
    // Extra boxes such as edts sit between tkhd and mdia.
    for (const auto& b : t.trak_extra) trak.add(b);
    trak.add(mdia);
    return trak;
}

}  // namespace

Bytes build_movie(const std::vector<TrackSpec>& tracks, const MovieSpec& movie)
{
    Box ftyp("ftyp");
    // The major brand, minor version 0, and the same brand again as the only compatible brand.
    ftyp.fourcc(movie.brand).u32(0).fourcc(movie.brand);
    // Lay the chunks out: the tracks' chunks interleaved in turn.
    Bytes media;
    std::vector<std::vector<uint64_t>> offsets(tracks.size());
    std::vector<size_t> next(tracks.size(), 0), chunk(tracks.size(), 0);
    // With chunk_samples, a track is finished once its listed chunks are placed, even if samples
    // remain; without it, once every sample is placed.
    auto chunk_done = [&](size_t i) {
        const TrackSpec& t = tracks[i];
        return t.chunk_samples.empty() ? next[i] >= t.samples.size() : chunk[i] >= t.chunk_samples.size();
    };
    // Each pass gives every unfinished track one chunk in turn: tracks of three and one chunks are
    // laid out A, B, A, A. These offsets count from the start of the media data.
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < tracks.size(); ++i) {
            const TrackSpec& t = tracks[i];
            if (chunk_done(i)) continue;
            more = true;
            offsets[i].push_back(media.size());
            uint32_t in_chunk = t.chunk_samples.empty() ? t.samples_per_chunk : t.chunk_samples[chunk[i]];
            ++chunk[i];
            // The loop stops when the samples run out, so the last chunk can hold fewer than
            // in_chunk samples.
            for (uint32_t k = 0; k < in_chunk && next[i] < t.samples.size(); ++k, ++next[i])
                media.insert(media.end(), t.samples[next[i]].begin(), t.samples[next[i]].end());
        }
    }
    // base is the file offset where the media data begins; every chunk offset is shifted by it.
    auto moov_for = [&](uint64_t base) {
        Box mvhd("mvhd");
        uint64_t duration = movie.duration;
        for (const auto& t : tracks)
            duration = std::max<uint64_t>(duration, duration_of(t) * movie.timescale / t.timescale);
        if (movie.version1)
            mvhd.u32(0x01000000).u64(0).u64(0).u32(movie.timescale).u64(duration);
        else
            mvhd.u32(0).u32(0).u32(0).u32(movie.timescale).u32(uint32_t(duration));
        // Rate 1.0 in 16.16 and volume 1.0 in 8.8, then reserved bytes. After that comes the
        // identity matrix, the zeroed pre-defined words and the next track id, which is the track
        // count + 1.
        mvhd.u32(0x10000).u16(0x100).zeros(10);
        mvhd.u32(0x10000).zeros(12).u32(0x10000).zeros(12).u32(0x40000000).zeros(24).u32(uint32_t(tracks.size() + 1));
        Box moov("moov");
        moov.add(mvhd);
        for (size_t i = 0; i < tracks.size(); ++i) {
            std::vector<uint64_t> shifted = offsets[i];
            for (auto& o : shifted) o += base;
            uint32_t id = tracks[i].file_track_id ? tracks[i].file_track_id : uint32_t(i + 1);
            moov.add(trak_box(tracks[i], id, shifted, movie.version1));
        }
        for (const auto& b : movie.moov_extra) moov.add(b);
        return moov.bytes();
    };
    Bytes head = ftyp.bytes();
    Box mdat("mdat");
    mdat.raw(media);
    // With mdat first, the media begins after ftyp and mdat's own 8-byte header.
    if (movie.mdat_first) return cat({head, mdat.bytes(), moov_for(head.size() + 8)});
    // moov sits before mdat, so its size must be known before its offsets are. It is built once
    // with base 0 just to measure it. Offsets are fixed-width fields, so the real rebuild has the
    // same size.
    size_t moov_size = moov_for(0).size();
    return cat({head, moov_for(head.size() + moov_size + 8), mdat.bytes()});
}

Box avcc_box(uint8_t length_byte, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps)
{
    Box b("avcC");
    // Version 1, profile 100, compatibility 0 and level 30. length_byte is written unchanged, and
    // the SPS count is ORed into the top three reserved bits.
    b.u8(1).u8(100).u8(0).u8(30).u8(length_byte).u8(0xE0 | uint32_t(sps.size()));
    for (const auto& s : sps) b.u16(uint32_t(s.size())).raw(s);
    b.u8(uint32_t(pps.size()));
    for (const auto& p : pps) b.u16(uint32_t(p.size())).raw(p);
    return b;
}

Box avc1_entry(uint16_t width, uint16_t height, const Box& config)
{
    Box e("avc1");
    // Reserved bytes, data reference 1, then the width and height. 0x480000 is 72 dpi in 16.16,
    // followed by a frame count of 1 and a 32-byte empty compressor name.
    e.zeros(6).u16(1).zeros(16).u16(width).u16(height).u32(0x480000).u32(0x480000).u32(0).u16(1).zeros(32);
    // Depth 24, and a pre-defined value of −1, written as 0xFFFF.
    e.u16(24).u16(0xFFFF).add(config);
    return e;
}

Box sound_entry(const std::string& format, uint16_t channels, uint16_t bits, uint32_t rate, uint16_t version,
                const Bytes& extra)
{
    Box e(format);
    // The sample rate goes in the upper 16 bits, as 16.16 fixed point; extra carries any fields
    // that follow for the given version.
    e.zeros(6).u16(1).u16(version).zeros(6).u16(channels).u16(bits).u32(0).u32(rate << 16).raw(extra);
    return e;
}

Box mp4a_entry(uint16_t channels, uint32_t rate, const Bytes& audio_config)
{
    Box esds("esds");
    Bytes dsi = audio_config;
    // Each descriptor length is a single byte. The ES descriptor (tag 3) counts its 3 own bytes,
    // the decoder config's 2-byte header and 13-byte body, and the 2-byte header and bytes of the
    // specific info.
    esds.u32(0).u8(3).u8(uint32_t(3 + 2 + 13 + 2 + dsi.size())).u16(1).u8(0);
    // 0x40 marks MPEG-4 audio and 0x15 the audio stream type with its reserved bit set. Then come
    // a 24-bit buffer size of 0 and the maximum and average bit rates.
    esds.u8(4).u8(uint32_t(13 + 2 + dsi.size())).u8(0x40).u8(0x15).u8(0).u16(0).u32(128000).u32(96000);
    esds.u8(5).u8(uint32_t(dsi.size())).raw(dsi);
    return sound_entry("mp4a", channels, 16, rate).add(esds);
}

TrackSpec video_track(uint32_t frames, uint32_t frame_bytes)
{
    TrackSpec t;
    t.handler = "vide";
    t.timescale = 1000;
    t.has_entry = true;
    // A 64×48 description with one SPS and one PPS; the track's own width and height stay 0.
    t.entry = avc1_entry(64, 48, avcc_box(0xFF, {{0x67, 1, 2}}, {{0x68, 3}}));
    for (uint32_t i = 0; i < frames; ++i) {
        // Each sample is filled with its frame index, and then its first four bytes become the NAL
        // length: 100 bytes gives 00 00 00 60.
        Bytes s(frame_bytes, uint8_t(i));
        // One NAL unit filling the sample (4-byte length).
        uint32_t nal = frame_bytes - 4;
        s[0] = uint8_t(nal >> 24), s[1] = uint8_t(nal >> 16), s[2] = uint8_t(nal >> 8), s[3] = uint8_t(nal);
        t.samples.push_back(s);
    }
    return t;
}

TrackSpec aac_track()
{
    TrackSpec s;
    s.handler = "soun";
    s.timescale = 44100;
    s.has_entry = true;
    s.entry = mp4a_entry(2, 44100, {0x12, 0x10});
    s.samples = {Bytes(10, 1), Bytes(12, 2)};
    // Each AAC frame lasts 1024 ticks at 44100 Hz.
    s.stts = {{2, 1024}};
    return s;
}

// The file wraps this object's own bytes, which are never resized, so the buffer stays valid for
// the file's life. The layers are built file, cache, source and then demuxer, each on the one
// before.
MemoryMovie::MemoryMovie(Bytes b, uint32_t mode, uint32_t by_chunk) : bytes(std::move(b))
{
    file_ = MemFile_OpenBuffer(bytes.data(), int64_t(bytes.size()));
    CacheSource_Create(file_, 7, 0, &cache_);
    source_ = CacheSource_MakeSource(cache_);
    open_result = Demuxer_OpenWithFlag(&source_, mode, &d, by_chunk);
}

// Torn down in reverse: the demuxer first, since it reads through the cache and the file. d stays
// null when opening failed.
MemoryMovie::~MemoryMovie()
{
    if (d) Demuxer_Close(d);
    CacheSource_Destroy(cache_);
    SysFile_Close(file_);
}

int32_t MemoryMovie::read(uint32_t track, _tag_Frame_Info_& f, bool grow)
{
    for (;;) {
        int32_t r = Demuxer_ReadFrame(d, track, buffer.data(), uint32_t(buffer.size()), &f);
        if (grow && (r == MEDIA_ERR_TOO_SMALL || r == MEDIA_ERR_NEED_MORE) && f.size > buffer.size()) {
            buffer.resize(f.size);
            continue;
        }
        return r;
    }
}

}  // namespace mp4test
