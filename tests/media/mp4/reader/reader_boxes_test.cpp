// The box parser on hand-built movies: probing, locating the movie box,
// track records kept and dropped, decoder configurations, sample entries,
// headers of both versions and the properties they answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "mp4_builder.h"
#include "tests/support/test_support.h"

using namespace mp4test;

namespace {

// Packs the first four characters big-endian, the first in the top byte, so "isom" compares equal
// to the 32-bit type the reader reports for that box.
uint32_t fourcc_of(const char* s) { return (uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3]; }

// The header bytes offered to Demuxer_Probe, the byte count given in and expected back through its
// in/out length, and the expected answer.
struct ProbeCase {
    const char* name;
    Bytes header;
    uint32_t length;
    int32_t want;
    uint32_t want_length;
};

TEST(Probe, DecidesFromTheFirstBytes)
{
    // A 'skip' box of 100 bytes: an 8-byte header and 92 zeros.
    Bytes skip100 = Box("skip").zeros(92).bytes();
    // 116 bytes: the skip box, then a 16-byte 'ftyp' with its brand and a zero version.
    Bytes after = cat({skip100, Box("ftyp").fourcc("isom").u32(0).bytes()});
    const ProbeCase cases[] = {
        {"skip of 100 with 64 bytes given", skip100, 64, 10, 108},
        {"skip then ftyp", after, uint32_t(after.size()), 0, uint32_t(after.size())},
        {"ftyp", Box("ftyp").u32(0).bytes(), 12, 0, 12},
        {"moov", Box("moov").bytes(), 8, 0, 8},
        {"mdat", Box("mdat").bytes(), 8, 0, 8},
        {"free", Box("free").bytes(), 8, 3, 8},
    };
    // Copied per case because Demuxer_Probe rewrites the length. With only 64 of the skip box's
    // 100 bytes given, it answers 10 and asks for 108, which is the whole box plus the 8-byte
    // header of the next one.
    for (const auto& c : cases) {
        uint32_t length = c.length;
        EXPECT_EQ(Demuxer_Probe(c.header.data(), &length), c.want) << c.name;
        EXPECT_EQ(length, c.want_length) << c.name;
    }
}

TEST(LocateMovie, TellsWhereTheMovieBoxLies)
{
    // ftyp (24) + moov up to byte 30,000.
    Bytes ftyp = Box("ftyp").fourcc("isom").u32(0).fourcc("isom").u32(0).bytes();
    // The 24-byte 'ftyp', then a 'moov' of 29,976 bytes ending at byte 30,000, then a 'mdat' of
    // 108 bytes; the movie box comes first, so movie_first is 1.
    Bytes moov_first = cat({ftyp, Box("moov").zeros(30000 - 24 - 8).bytes(), Box("mdat").zeros(100).bytes()});
    // With 'mdat' ahead of 'moov', movie_first is 0 and the expected byte count is the whole file.
    Bytes mdat_first = cat({ftyp, Box("mdat").zeros(100).bytes(), Box("moov").zeros(10).bytes()});
    Bytes no_ftyp = cat({Box("moov").zeros(10).bytes()});
    // The 'moov' header claims 5,000 bytes where only 18 follow, so locating must refuse the file.
    Bytes overrun = cat({ftyp, Box("moov").zeros(10).bytes_with_size(5000)});
    // The expected answer, and the location compared only when that answer is 0.
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t want;
        _tag_Movie_Location_ where;
    } cases[] = {
        {"movie first", moov_first, 0, {1, 39936}},
        {"media data first", mdat_first, 0, {0, uint32_t(mdat_first.size())}},
        {"no file-type box", no_ftyp, int32_t(MEDIA_ERR_MALFORMED), {}},
        {"box beyond the file", overrun, int32_t(MEDIA_ERR_MALFORMED), {}},
    };
    for (auto& c : cases) {
        // Opens a file handle over the case's bytes in memory.
        SysFileHandle* f = MemFile_OpenBuffer(c.bytes.data(), int64_t(c.bytes.size()));
        CacheSource* cache = nullptr;
        ASSERT_EQ(CacheSource_Create(f, 1, 0, &cache), 0);
        _tag_Stream_Source_ s = CacheSource_MakeSource(cache);
        // Zeroed so that a refused call leaves nothing to compare.
        _tag_Movie_Location_ where{};
        EXPECT_EQ(Demuxer_LocateMovie(&s, &where), c.want) << c.name;
        if (c.want == 0) {
            EXPECT_EQ(where.movie_first, c.where.movie_first) << c.name;
            EXPECT_EQ(where.bytes, c.where.bytes) << c.name;
        }
        // The cache is made over f, so it is destroyed before f is closed.
        CacheSource_Destroy(cache);
        SysFile_Close(f);
    }
}

// ftyp, a media-data box announced with a 64-bit size of 5 GB, then the
// movie: the file is sparse on disk.
TEST(BoxParser, SkipsLargeMediaDataByItsSixtyFourBitSize)
{
    // The temporary directory holds the multi-gigabyte file for this test only.
    testing_support::TempDir dir;
    std::string path = dir.file("big.mp4");
    Bytes small = build_movie({video_track(3)});
    // Take the movie box out of the small movie and put it after 5 GB.
    Bytes ftyp(small.begin(), small.begin() + 20);
    // Reads the movie box's big-endian 32-bit size from the four bytes at its start.
    uint32_t moov_size = (uint32_t(small[20]) << 24) | (small[21] << 16) | (small[22] << 8) | small[23];
    Bytes moov(small.begin() + 20, small.begin() + 20 + moov_size);
    // 5 GiB is 5,368,709,120 bytes, past what a 32-bit box size can hold.
    const uint64_t big = 5ull << 30;
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(ftyp.data(), 1, ftyp.size(), f);
    // A size field of 1 tells the reader that a 64-bit size follows the type.
    Bytes large = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
    // Writes the 64-bit size most significant byte first; it counts the whole box including its 16
    // header bytes.
    for (int i = 7; i >= 0; --i) large.push_back(uint8_t(big >> (8 * i)));
    std::fwrite(large.data(), 1, large.size(), f);
    // Seeking past the end and writing there leaves a hole, so the 5 GB of media data take no
    // space on disk. The movie box then starts exactly where the 64-bit size says the 'mdat' ends.
    ASSERT_EQ(fseeko(f, off_t(ftyp.size() + big), SEEK_SET), 0);
    std::fwrite(moov.data(), 1, moov.size(), f);
    std::fclose(f);
    CacheSource* cache = nullptr;
    ASSERT_EQ(CacheSource_OpenFile(path.c_str(), 0, &cache), 0);
    _tag_Stream_Source_ s = CacheSource_MakeSource(cache);
    Mp4Demuxer* d = nullptr;
    // Opening succeeds only if the parser jumps over the 'mdat' by its 64-bit size and finds the
    // movie box behind it.
    EXPECT_EQ(Demuxer_Open(&s, DEMUXER_ALL_TRACKS, &d), 0);
    _tag_Track_ list{};
    ASSERT_EQ(Demuxer_GetTrackList(d, &list), 0);
    EXPECT_EQ(list.count, 1u);
    Demuxer_Close(d);
    CacheSource_Destroy(cache);
}

TEST(BoxParser, DropsTracksOfOtherHandlersAndNumbersTheRest)
{
    // A track whose handler is 'hint' is neither video nor sound; the list keeps the other two
    // tracks and numbers them 1 and 2, although the sound track is the third in the file.
    TrackSpec hint = video_track(2);
    hint.handler = "hint";
    MemoryMovie m(build_movie({video_track(2), hint, aac_track()}));
    ASSERT_EQ(m.open_result, 0);
    _tag_Track_ list{};
    ASSERT_EQ(Demuxer_GetTrackList(m.d, &list), 0);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.entries[0].track_id, 1u);
    EXPECT_EQ(list.entries[0].handler, kHandlerVideo);
    EXPECT_EQ(list.entries[1].track_id, 2u);
    EXPECT_EQ(list.entries[1].handler, kHandlerSound);

    // The AudioSpecificConfig 0x12 0x10: object type 2, 44,100 Hz, 2 channels.
    _tagMEDIA2AudioInfo a{};
    // With only 32 bytes of room the call answers 9 and does not fill the structure.
    EXPECT_EQ(Demuxer_GetTrackInfo(m.d, 2, &a, 32), 9);
    ASSERT_EQ(Demuxer_GetTrackInfo(m.d, 2, &a, sizeof a), 0);
    EXPECT_EQ(a.codec, kCodecAac);
    EXPECT_EQ(a.sample_rate, 44100u);
    EXPECT_EQ(a.channels, 2u);
    EXPECT_EQ(a.bit_rate, 96000u);
    EXPECT_EQ(a.buffer_size, 2u + 12u);
    // Asks for track 2's configuration; the call fills in the data pointer and the length.
    _tagMEDIA2SPECFICINFO config{2, nullptr, 0};
    uint32_t len = sizeof config;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_DECODER_CONFIG, &config, &len), 0);
    ASSERT_EQ(config.length, 2u);
    EXPECT_EQ(config.data[0], 0x12);
    EXPECT_EQ(config.data[1], 0x10);
    // The length comes back as 24, the size of this structure on a 64-bit build.
    EXPECT_EQ(len, 24u);
    // Track 3 no longer exists once the hint track is dropped.
    EXPECT_EQ(Demuxer_GetTrackInfo(m.d, 3, &a, sizeof a), 2);
}

TEST(BoxParser, AvcConfigurationBecomesStartCodedParameterSets)
{
    TrackSpec t = video_track(2);
    // NAL header bytes 0x67 and 0x68 mark an H.264 sequence and picture parameter set.
    Bytes sps = {0x67, 1, 2, 3, 4, 5, 6, 7, 8}, pps = {0x68, 9, 10, 11};
    t.entry = avc1_entry(64, 48, avcc_box(0xFF, {sps}, {pps}));
    MemoryMovie m(build_movie({t}));
    ASSERT_EQ(m.open_result, 0);
    _tagMEDIA2SPECFICINFO config{1, nullptr, 0};
    uint32_t len = sizeof config;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_DECODER_CONFIG, &config, &len), 0);
    Bytes want = cat({{0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps});
    // Each parameter set is given a 4-byte start code: 4 + 9 + 4 + 4 = 21 bytes.
    ASSERT_EQ(config.length, 21u);
    EXPECT_EQ(Bytes(config.data, config.data + config.length), want);
    // 99 is a value the call must overwrite; for the 0xFF passed to avcc_box the property answers
    // 3.
    _tag_Track_Value_ v{1, 99};
    len = sizeof v;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_NAL_LENGTH_SIZE, &v, &len), 0);
    EXPECT_EQ(v.value, 3u);
    _tagMEDIA2VideoInfo info{};
    ASSERT_EQ(Demuxer_GetTrackInfo(m.d, 1, &info, sizeof info), 0);
    EXPECT_EQ(info.codec, kCodecH264);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
    EXPECT_FLOAT_EQ(info.frame_rate, 25.0f);
    EXPECT_EQ(info.buffer_size, 100u + 1024u);
}

TEST(BoxParser, QuickTimeWaveTagEntry)
{
    TrackSpec t;
    t.handler = "soun";
    t.timescale = 8000;
    t.has_entry = true;
    // The four-byte type holds a zero byte, so the string is built with an explicit length of 4;
    // it carries a wave-format tag that the reader must map to MP3.
    t.entry = sound_entry(std::string("ms\0U", 4), 1, 16, 8000);
    t.samples = {Bytes(20, 1)};
    // A single sample with a duration of 1152 units at 8,000 a second.
    t.stts = {{1, 1152}};
    MemoryMovie m(build_movie({t}, {"qt  "}));
    ASSERT_EQ(m.open_result, 0);
    _tagMEDIA2AudioInfo a{};
    ASSERT_EQ(Demuxer_GetTrackInfo(m.d, 1, &a, sizeof a), 0);
    EXPECT_EQ(a.codec, kCodecMp3);
}

TEST(BoxParser, VideoOnlyModeKeepsTenSyncSamplesAndSetsUpOnlyVideo)
{
    TrackSpec v = video_track(25);
    v.has_stss = true;
    // All 25 samples are marked as sync samples.
    for (uint32_t i = 1; i <= 25; ++i) v.stss.push_back(i);
    // The sound track comes first, so the video track is number 2.
    MemoryMovie m(build_movie({aac_track(), v}), DEMUXER_VIDEO_ONLY);
    ASSERT_EQ(m.open_result, 0);
    _tag_Track_ list{};
    ASSERT_EQ(Demuxer_GetTrackList(m.d, &list), 0);
    // In video-only mode both tracks are still listed.
    ASSERT_EQ(list.count, 2u);
    _tag_Track_Value_ value{2, 0};
    uint32_t len = sizeof value;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_SYNC_COUNT, &value, &len), 0);
    // Only 10 of the 25 sync samples are kept.
    EXPECT_EQ(value.value, 10u);
    _tag_Frame_Info_ f{};
    EXPECT_EQ(m.read(2, f), 0);
    EXPECT_NE(m.read(1, f), 0);  // the sound track was not set up
}

TEST(BoxParser, RotationFromTheTrackMatrix)
{
    struct Case {
        int32_t a, b, c, d;
        int32_t result;
        uint32_t degrees;
    } cases[] = {{0x10000, 0, 0, 0x10000, 0, 0},
                 {0, 0x10000, -0x10000, 0, 0, 90},
                 {-0x10000, 0, 0, -0x10000, 0, 180},
                 {0, -0x10000, 0x10000, 0, 0, 270},
                 {-0x10000, 0, 0, 0x10000, 3, 0}};
    for (const auto& c : cases) {
        TrackSpec t = video_track(1);
        t.matrix[0] = c.a, t.matrix[1] = c.b, t.matrix[2] = c.c, t.matrix[3] = c.d;
        MemoryMovie m(build_movie({t}));
        ASSERT_EQ(m.open_result, 0);
        // 12345 shows whether the call wrote the value; it is checked only on success.
        _tag_Track_Value_ v{1, 12345};
        uint32_t len = sizeof v;
        EXPECT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_ROTATION, &v, &len), c.result);
        if (c.result == 0) {
            EXPECT_EQ(v.value, c.degrees);
        }
    }
}

TEST(BoxParser, SyncIndexPropertyIsBuiltOnce)
{
    TrackSpec t = video_track(6);
    t.has_stss = true;
    // Sync samples 1 and 4 of six.
    t.stss = {1, 4};
    MemoryMovie m(build_movie({t}));
    ASSERT_EQ(m.open_result, 0);
    _tag_Sync_Index_ a{1, 0, 0, nullptr, nullptr, nullptr}, b{1, 0, 0, nullptr, nullptr, nullptr};
    uint32_t len = sizeof a;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_SYNC_INDEX, &a, &len), 0);
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_SYNC_INDEX, &b, &len), 0);
    // sync_numbers holds zero-based indices, so sample 4 is 3. Its time is 3 × 40 ms = 120, with
    // every sample lasting 40.
    EXPECT_EQ(a.sync_count, 2u);
    EXPECT_EQ(a.sample_count, 6u);
    EXPECT_EQ(a.sync_numbers[1], 3u);
    EXPECT_EQ(a.sync_times[1], 120u);
    EXPECT_EQ(a.durations[5], 40u);
    // The second request returns the same arrays, so the index is built once and shared.
    EXPECT_EQ(a.sync_numbers, b.sync_numbers);
    EXPECT_EQ(a.sample_count, b.sample_count);
}

TEST(BoxParser, HeadersLanguageUserDataAndFileType)
{
    TrackSpec t = video_track(2);
    // Three letters of 5 bits each, stored as their code minus 0x60: (6 << 10) | (18 << 5) | 1 =
    // 6721.
    t.language = ((uint32_t('f' - 0x60) << 10) | (uint32_t('r' - 0x60) << 5) | uint32_t('a' - 0x60));
    TrackSpec quiet = video_track(2);
    quiet.language = 100;  // below 139: no letters
    MovieSpec movie;
    Box udta("udta");
    // A 'titl' record: four zero bytes, the language 0x15C7, then the text "Hi".
    udta.add(Box("titl").u32(0).u16(0x15C7).fourcc("Hi"));
    udta.add(Box("auth").u16(0));  // 10 bytes: too short to hold a text
    movie.moov_extra.push_back(udta);
    MemoryMovie m(build_movie({t, quiet}, movie));
    ASSERT_EQ(m.open_result, 0);
    _tag_Track_Language_ lang{1, {}};
    uint32_t len = sizeof lang;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_LANGUAGE, &lang, &len), 0);
    EXPECT_STREQ(lang.letters, "fra");
    // Pre-filled with 'x' to show that the call clears the letters of a track that has none.
    lang = {2, {'x', 'x', 'x', 'x'}};
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_LANGUAGE, &lang, &len), 0);
    EXPECT_EQ(std::memcmp(lang.letters, "\0\0\0\0", 4), 0);
    _tag_User_Texts_ texts{};
    len = sizeof texts;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_USER_TEXTS, &texts, &len), 0);
    ASSERT_EQ(texts.count, 1u);
    // Only 'titl' survives; 'auth' is too short to hold a text.
    EXPECT_EQ(texts.records[0].type, fourcc_of("titl"));
    EXPECT_EQ(texts.records[0].language, 0x15C7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(texts.records[0].text), texts.records[0].length), "Hi");
    _tag_File_Type_ type{};
    len = sizeof type;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_FILE_TYPE, &type, &len), 0);
    EXPECT_STREQ(type.major_brand, "isom");
    ASSERT_EQ(type.brand_count, 1u);
    EXPECT_EQ(type.brands[0], fourcc_of("isom"));
    uint32_t unknown = 0;
    len = 4;
    // An unknown property number answers 3.
    EXPECT_EQ(Demuxer_GetParam(m.d, 7777, &unknown, &len), 3);
}

// Version-1 movie, track, media and edit-list headers (64-bit times).
TEST(BoxParser, ReadsVersionOneHeaders)
{
    TrackSpec t = video_track(4);
    Box elst("elst");
    // Version 1 (the top byte of 0x01000000) with two entries of 64-bit times. The first is an
    // empty edit of 500 (media time -1); the second plays 160 from media time 0, both at rate 1.0.
    elst.u32(0x01000000).u32(2).u64(500).u64(uint64_t(-1)).u32(0x10000).u64(160).u64(0).u32(0x10000);
    t.trak_extra.push_back(Box("edts").add(elst));
    // The matrix of a 90-degree rotation.
    t.matrix[0] = 0, t.matrix[1] = 0x10000, t.matrix[2] = -0x10000, t.matrix[3] = 0;
    MovieSpec movie;
    movie.version1 = true;
    MemoryMovie m(build_movie({t}, movie));
    ASSERT_EQ(m.open_result, 0);
    _tagMEDIA2VideoInfo info{};
    ASSERT_EQ(Demuxer_GetTrackInfo(m.d, 1, &info, sizeof info), 0);
    // The duration is the 160 of the second edit.
    EXPECT_EQ(info.duration, 160u);
    _tag_Track_Value_ v{1, 0};
    uint32_t len = sizeof v;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_ROTATION, &v, &len), 0);
    EXPECT_EQ(v.value, 90u);
    _tag_Frame_Info_ f{};
    ASSERT_EQ(m.read(1, f), 0);
    EXPECT_EQ(f.time, 500u);  // the empty edit of 500 ms leads the track
    ASSERT_EQ(m.read(1, f), 0);
    // The second sample starts 40 ms after the first.
    EXPECT_EQ(f.time, 540u);
}

}  // namespace
