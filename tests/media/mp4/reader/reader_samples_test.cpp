// Reading and seeking hand-built tracks: grouped PCM sound, NAL length
// fields turned into start codes, odd decoding-time deltas, sync-frame
// seeks, chunk mode, interleaved and microsecond reads, paged chunk-offset
// tables and the per-second index.
#include <gtest/gtest.h>

#include <ctime>

#include "media/mp4/reader/demuxer_context.h"
#include "mp4_builder.h"

using namespace mp4test;

namespace {

// 44,100 Hz, 16-bit stereo PCM: ten seconds of samples each with a delta of
// 1, in chunks of 4,410 samples.
TrackSpec pcm_track()
{
    TrackSpec t;
    t.handler = "soun";
    t.timescale = 44100;
    t.has_entry = true;
    t.entry = sound_entry("sowt", 2, 16, 44100);
    t.stts = {{441000, 1}};
    t.constant_size = true;
    t.samples_per_chunk = 4410;
    t.samples.assign(441000, Bytes(4, 0));
    for (size_t i = 0; i < t.samples.size(); ++i) t.samples[i] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), 7};
    return t;
}

TEST(GroupedSound, ReadsWholeChunksAndSeeksByGroups)
{
    MemoryMovie m(build_movie({pcm_track()}));
    ASSERT_EQ(m.open_result, 0);
    _tag_Frame_Info_ f{};
    m.buffer.resize(10000);
    EXPECT_EQ(m.read(1, f, false), int32_t(MEDIA_ERR_NEED_MORE));
    EXPECT_EQ(f.size, 17640u);
    m.buffer.resize(20000);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(m.read(1, f), 0);
        EXPECT_EQ(f.size, 17640u);
        EXPECT_EQ(f.time, 100 * i);
        EXPECT_EQ(f.duration, 100u);
        EXPECT_EQ(f.sync, 1);
        EXPECT_EQ(m.buffer[0], uint8_t(4410 * i));  // the first sample of chunk i
    }
    // Groups of at most 1,024 samples: 1,024 x 4 + 314 per chunk; the
    // boundary after 7,482 samples is the first later than 150 ms.
    uint32_t t = 150;
    ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &t, 0), 0);
    EXPECT_EQ(t, 169u);
    ASSERT_EQ(m.read(1, f), 0);
    EXPECT_EQ(f.size, (4410u - 3072u) * 4);
    EXPECT_EQ(f.time, 169u);
    uint32_t sample = m.buffer[0] | (m.buffer[1] << 8) | (m.buffer[2] << 16);
    EXPECT_EQ(sample, 7482u);
    // Reading on to the end ends with the track's end.
    int32_t r;
    int reads = 0;
    while ((r = m.read(1, f)) == 0) ++reads;
    EXPECT_EQ(r, int32_t(MEDIA_ERR_END_OF_TRACK));
    EXPECT_EQ(reads, 98);
}

TEST(GroupedSound, ChunksWithoutSamplesArePassedOver)
{
    TrackSpec t = pcm_track();
    t.stts = {{8820, 1}};
    t.samples.resize(8820);
    t.chunk_samples = {4410, 0, 4410};  // the middle chunk holds no samples
    MemoryMovie m(build_movie({t}));
    ASSERT_EQ(m.open_result, 0);
    _tag_Frame_Info_ f{};
    m.buffer.resize(20000);
    ASSERT_EQ(m.read(1, f), 0);
    EXPECT_EQ(f.size, 17640u);
    ASSERT_EQ(m.read(1, f), 0);
    EXPECT_EQ(f.size, 17640u);
    uint32_t sample = m.buffer[0] | (m.buffer[1] << 8) | (m.buffer[2] << 16);
    EXPECT_EQ(sample, 4410u);
    EXPECT_EQ(m.read(1, f), int32_t(MEDIA_ERR_END_OF_TRACK));
}

TEST(NalUnits, LengthFieldsBecomeStartCodes)
{
    for (uint8_t field : {uint8_t(4), uint8_t(2)}) {
        TrackSpec t = video_track(0);
        t.entry = avc1_entry(64, 48, avcc_box(uint8_t(0xFC | (field - 1)), {{0x67}}, {{0x68}}));
        Bytes sample;
        for (uint32_t len : {10u, 20u}) {
            for (int i = field - 1; i >= 0; --i) sample.push_back(uint8_t(len >> (8 * i)));
            for (uint32_t k = 0; k < len; ++k) sample.push_back(uint8_t(len + k));
        }
        t.samples = {sample, sample};
        MemoryMovie m(build_movie({t}));
        ASSERT_EQ(m.open_result, 0);
        _tag_Frame_Info_ f{};
        m.buffer.resize(37);
        EXPECT_EQ(m.read(1, f, false), int32_t(MEDIA_ERR_TOO_SMALL));
        EXPECT_EQ(f.size, 38u);
        m.buffer.resize(38);
        ASSERT_EQ(m.read(1, f, false), 0);
        ASSERT_EQ(f.size, 38u);
        Bytes want = {0, 0, 0, 1};
        for (uint32_t k = 0; k < 10; ++k) want.push_back(uint8_t(10 + k));
        want.insert(want.end(), {0, 0, 0, 1});
        for (uint32_t k = 0; k < 20; ++k) want.push_back(uint8_t(20 + k));
        EXPECT_EQ(Bytes(m.buffer.begin(), m.buffer.begin() + 38), want);
        // Kept as stored when asked.
        _tag_Track_Flag_ keep{1, 1};
        ASSERT_EQ(Demuxer_SetParam(m.d, MEDIA_PROP_KEEP_NAL_LENGTHS, &keep, sizeof keep), 0);
        m.buffer.resize(100);
        ASSERT_EQ(m.read(1, f), 0);
        EXPECT_EQ(f.size, sample.size());
        EXPECT_EQ(Bytes(m.buffer.begin(), m.buffer.begin() + long(sample.size())), sample);
    }
}

TEST(DecodingTimes, ZeroAndHugeDeltasCountAsOne)
{
    TrackSpec t = video_track(4);
    t.timescale = 1000;
    t.stts = {{1, 0}, {1, 0x80000000u}, {2, 1000}};
    t.mdhd_duration = 2002;
    MemoryMovie m(build_movie({t}));
    ASSERT_EQ(m.open_result, 0);
    _tag_Frame_Info_ f{};
    std::vector<uint32_t> times, durations;
    while (m.read(1, f) == 0) times.push_back(f.time), durations.push_back(f.duration);
    EXPECT_EQ(times, (std::vector<uint32_t>{0, 1, 2, 1002}));
    EXPECT_EQ(durations, (std::vector<uint32_t>{1, 1, 1000, 1000}));
}

// Sync frames at 0, 2 s and 4 s of a 6-second track at 25 frames a second.
TEST(SyncSeek, LandsBeforeOrAfterTheTime)
{
    TrackSpec t = video_track(150, 20);
    t.has_stss = true;
    t.stss = {1, 51, 101};
    MemoryMovie m(build_movie({t}));
    ASSERT_EQ(m.open_result, 0);
    struct Case {
        uint32_t time, mode, landed;
    } cases[] = {{3000, 0, 2000}, {3000, 1, 4000}, {2000, 0, 2000}, {2000, 1, 2000},
                 {100, 0, 0},     {100, 1, 2000},  {5000, 1, 4000}, {1999, 0, 0}};
    for (const auto& c : cases) {
        uint32_t time = c.time;
        ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &time, c.mode), 0) << c.time << " mode " << c.mode;
        EXPECT_EQ(time, c.landed) << c.time << " mode " << c.mode;
        _tag_Frame_Info_ f{};
        ASSERT_EQ(m.read(1, f), 0);
        EXPECT_EQ(f.time, c.landed);
        EXPECT_EQ(f.sync, 1);
    }
    // The next sync frame.
    uint32_t time = 0;
    ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &time, 0), 0);
    time = kDemuxerNextSync;
    ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &time, 0), 0);
    EXPECT_EQ(time, 2000u);
    _tag_Track_Value_ v{1, 0};
    uint32_t len = sizeof v;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_NEXT_SYNC_TIME, &v, &len), 0);
    EXPECT_EQ(v.value, 4000u);
    // At or beyond the duration.
    time = 6000;
    EXPECT_EQ(Demuxer_SeekTrack(m.d, 1, &time, 0), int32_t(MEDIA_ERR_END_OF_TRACK));
    _tag_Frame_Info_ f{};
    EXPECT_EQ(m.read(1, f), int32_t(MEDIA_ERR_END_OF_TRACK));
    // A seek offset leaves the read position alone.
    time = 0;
    ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &time, 0), 0);
    _tag_Seek_Offset_ so{1, 3000, 0};
    len = sizeof so;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_SEEK_OFFSET, &so, &len), 0);
    _tag_Seek_Offset_ first{1, 0, 0};
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_SEEK_OFFSET, &first, &len), 0);
    EXPECT_EQ(so.offset - first.offset, 50 * 20);
    ASSERT_EQ(m.read(1, f), 0);
    EXPECT_EQ(f.time, 0u);
}

TEST(Seekable, FollowsTheSyncTable)
{
    TrackSpec one = video_track(10);
    one.has_stss = true;
    one.stss = {1};
    TrackSpec none = video_track(10);
    none.has_stss = true;
    MemoryMovie m(build_movie({one, none, video_track(10)}));
    ASSERT_EQ(m.open_result, 0);
    EXPECT_EQ(Demuxer_IsSeekable(m.d, 1), 0);
    EXPECT_EQ(Demuxer_IsSeekable(m.d, 2), 0);
    EXPECT_EQ(Demuxer_IsSeekable(m.d, 3), 0);
    uint32_t time = 200;
    EXPECT_EQ(Demuxer_SeekTrack(m.d, 1, &time, 0), 3);
    int64_t sparse = 1;
    ASSERT_EQ(Demuxer_SetParam(m.d, MEDIA_PROP_SPARSE_SYNC_SEEK, &sparse, 8), 0);
    EXPECT_EQ(Demuxer_IsSeekable(m.d, 1), 1);
    EXPECT_EQ(Demuxer_IsSeekable(m.d, 2), 0);
    EXPECT_EQ(Demuxer_IsSeekable(m.d, 3), 1);
    EXPECT_EQ(Demuxer_IsSeekable(m.d, 4), 0);
}

// The same samples through sample mode, chunk mode, by reference, in
// microseconds and interleaved.
TEST(ReadVariants, AgreeOnTheSamples)
{
    TrackSpec v = video_track(12, 3000);
    v.samples_per_chunk = 3;
    TrackSpec s;
    s.handler = "soun";
    s.timescale = 48000;
    s.has_entry = true;
    s.entry = mp4a_entry(1, 48000, {0x11, 0x88});
    for (int i = 0; i < 20; ++i) s.samples.push_back(Bytes(100 + size_t(i), uint8_t(i)));
    s.stts = {{20, 1024}};
    s.samples_per_chunk = 5;
    Bytes movie = build_movie({v, s});

    MemoryMovie plain(movie);
    ASSERT_EQ(plain.open_result, 0);
    _tag_Frame_Info_ f{};
    _tag_Frame_Info_Us_ us{};
    Bytes out(4000);
    MemoryMovie timed(movie);
    ASSERT_EQ(Demuxer_ReadFrameUs(timed.d, 2, out.data(), uint32_t(out.size()), &us), 0);
    ASSERT_EQ(Demuxer_ReadFrameUs(timed.d, 2, out.data(), uint32_t(out.size()), &us), 0);
    // The first microsecond whose units reach the sample's 1,024.
    EXPECT_EQ(us.time, 21334);
    EXPECT_EQ(us.duration, 21333u);

    // Chunk mode: the format codes are not recognised, so no NAL conversion.
    uint32_t calls = 0, last_length = 0;
    static uint32_t* calls_seen;
    static uint32_t* length_seen;
    calls_seen = &calls;
    length_seen = &last_length;
    MediaChunkFilter filter = [](uint8_t*, uint32_t length) -> int32_t {
        ++*calls_seen;
        *length_seen = length;
        return 0;
    };
    MemoryMovie chunked(movie, DEMUXER_ALL_TRACKS, 1);
    ASSERT_EQ(chunked.open_result, 0);
    ASSERT_EQ(Demuxer_SetParam(chunked.d, MEDIA_PROP_CHUNK_FILTER, reinterpret_cast<const void*>(filter), 8), 0);
    _tag_Source_Ref_* ref = nullptr;
    _tag_Track_Flag_ keep{1, 1};
    MemoryMovie by_ref(movie);
    ASSERT_EQ(Demuxer_SetParam(by_ref.d, MEDIA_PROP_KEEP_NAL_LENGTHS, &keep, sizeof keep), 0);
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(chunked.read(1, f), 0);
        EXPECT_EQ(f.size, 3000u);
        EXPECT_EQ(chunked.buffer[5], uint8_t(i));
        EXPECT_EQ(f.time, uint32_t(40 * i));
        ASSERT_EQ(Demuxer_ReadFrameRef(by_ref.d, 1, &ref, &f), 0);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->data[5], uint8_t(i));
    }
    EXPECT_EQ(calls, 4u * 5u);  // per chunk of 9,000 bytes: four pieces of 2,048 and the rest
    EXPECT_EQ(last_length, (9000u - 4 * 2048u) / 8 * 8);

    // Interleaved: in file order, chunks of the two tracks in turn.
    std::vector<uint32_t> order;
    uint32_t track = 0;
    while (Demuxer_ReadNextInterleaved(plain.d, &track, plain.buffer.data(), uint32_t(plain.buffer.size()), &f) == 0)
        order.push_back(track);
    ASSERT_EQ(order.size(), 32u);
    EXPECT_EQ((std::vector<uint32_t>(order.begin(), order.begin() + 9)),
              (std::vector<uint32_t>{1, 1, 1, 2, 2, 2, 2, 2, 1}));
}

// More chunks than one window holds: the chunk-offset table is reloaded
// from the file as reading goes on, and after a seek back.
TEST(ChunkOffsets, PagedWindowReloads)
{
    TrackSpec t = video_track(12000, 8);
    MemoryMovie m(build_movie({t}));
    ASSERT_EQ(m.open_result, 0);
    _tag_Frame_Info_ f{};
    for (uint32_t i = 0; i < 12000; ++i) {
        ASSERT_EQ(m.read(1, f), 0) << i;
        ASSERT_EQ(m.buffer[4], uint8_t(i)) << i;
    }
    EXPECT_EQ(m.read(1, f), int32_t(MEDIA_ERR_END_OF_TRACK));
    int64_t sparse = 1;  // no sync table: every frame may be sought to
    ASSERT_EQ(Demuxer_SetParam(m.d, MEDIA_PROP_SPARSE_SYNC_SEEK, &sparse, 8), 0);
    uint32_t time = 40 * 100;
    ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &time, 0), 0);
    ASSERT_EQ(m.read(1, f), 0);
    EXPECT_EQ(m.buffer[4], uint8_t(100));
    _tag_Track_Value_ bytes{1, 0};
    uint32_t len = sizeof bytes;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_TRACK_BYTES, &bytes, &len), 0);
    EXPECT_GT(bytes.value, 12000u * 8);
}

TEST(SecondIndex, AnswersThePlayableTime)
{
    TrackSpec t = video_track(250, 1000);  // 10 s, 25 KB a second
    MemoryMovie m(build_movie({t}));
    ASSERT_EQ(m.open_result, 0);
    uint32_t bytes = 100000;
    uint32_t len = 4;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_PLAYABLE_TIME, &bytes, &len), 0);
    EXPECT_EQ(bytes, 0u);  // never built
    ASSERT_EQ(Demuxer_BuildSecondIndex(m.d), 0);
    bytes = 100000;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_PLAYABLE_TIME, &bytes, &len), 0);
    EXPECT_EQ(bytes, 3000u);
}

// A movie header claiming 24 days over a file of a few kilobytes: the walk
// stops at the file's worth of steps (at least 65,536), holds only the
// seconds it reached, and the seconds it did not reach answer as empty ones.
TEST(SecondIndex, AMovieHeadersClaimCostsNoMoreThanTheFile)
{
    MovieSpec long_claim;
    long_claim.duration = 2147483000;  // ms, the longest a movie header may say
    TrackSpec t = video_track(250, 1000);
    Bytes file = build_movie({t}, long_claim);
    MemoryMovie m(file);
    ASSERT_EQ(m.open_result, 0);
    ASSERT_EQ(Demuxer_BuildSecondIndex(m.d), 0);
    EXPECT_LE(m.d->second_index.size(), std::max<size_t>(file.size(), 65536));
    uint32_t bytes = 100000;
    uint32_t len = 4;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_PLAYABLE_TIME, &bytes, &len), 0);
    EXPECT_EQ(bytes, 3000u);
    // A count beyond every offset passes every second to the movie's last.
    bytes = 0xFFFFFFFF;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_PLAYABLE_TIME, &bytes, &len), 0);
    EXPECT_EQ(bytes, (2147483u - 2) * 1000);
}

// A track whose tables give every one of its 16,000 frames an entry of its
// own (decoding times, composition offsets, sync samples): seeking back and
// forth over it and building its frame index take time in proportion to
// the tables, not to their square.
TEST(Seek, LongTablesCostInProportionToTheirSize)
{
    constexpr uint32_t kFrames = 16000;
    TrackSpec t = video_track(kFrames, 5);
    t.has_stss = true;
    for (uint32_t i = 0; i < kFrames; ++i) {
        t.stts.push_back({1, 40});
        t.ctts.push_back({1, int32_t(i % 3) * 40});
        t.stss.push_back(i + 1);
    }
    MemoryMovie m(build_movie({t}));
    ASSERT_EQ(m.open_result, 0);
    auto cpu_seconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    };
    const double started = cpu_seconds();
    for (int i = 0; i < 10; ++i) {
        uint32_t late = (kFrames - 2) * 40;
        ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &late, 0), 0);
        uint32_t early = 40;
        ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &early, 0), 0);
    }
    _tag_Sync_Index_ index{1, 0, 0, nullptr, nullptr, nullptr};
    uint32_t len = sizeof index;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_SYNC_INDEX, &index, &len), 0);
    const double spent = cpu_seconds() - started;
    EXPECT_EQ(index.sync_count, kFrames);
    EXPECT_EQ(index.sync_numbers[kFrames - 1], kFrames - 1);
    EXPECT_LT(spent, 0.2) << "processor seconds";
}

}  // namespace
