// The writer's tables, chunks, spill file, properties and movie boxes, read
// back with the tests' own box walker.
#include <gtest/gtest.h>

#include "media/mp4/common/property_records.h"
#include "tests/media/mp4/writer/box_walk.h"
#include "tests/media/mp4/writer/writer_fixture.h"

using namespace box_walk;
using testing_support::read_file;
using testing_support::TempDir;
using writer_fixture::audio_info;
using writer_fixture::avc_config;
using writer_fixture::video_info;
using writer_fixture::Writer;

namespace {

// The path from a 'trak' to its sample table; tests join it as "moov/trak" + kStbl + box name.
const std::string kStbl = "/mdia/minf/stbl/";

// Entries of a table box as words: 'stts' pairs, 'stsc' triples, ...
std::vector<uint32_t> table_words(const std::vector<uint8_t>& f, const std::string& path, int words_per_entry,
                                  uint64_t skip = 16)
{
    Box b = find(f, path);
    // A full box has an 8-byte header and 4 bytes of version and flags, so the entry count sits at
    // 12 and the entries start at 16. 'stsz' puts its fixed sample size at 12 and its count at 16,
    // and callers pass skip 20 for it.
    uint32_t n = be32(f, b.offset + 12);
    if (path.ends_with("stsz")) n = be32(f, b.offset + 16);
    std::vector<uint32_t> out;
    // Reads n x words_per_entry big-endian words; an 'stsc' with 4 entries yields 12 words.
    for (uint64_t i = 0; i < uint64_t(n) * words_per_entry; ++i) out.push_back(be32(f, b.offset + skip + 4 * i));
    return out;
}

// The writer on an output file and a spill file that the test keeps, to
// look at what was spilled.
struct OpenWriter {
    void* sink = nullptr;
    SysFileHandle* spill = nullptr;
    MuxerContext* m = nullptr;
    std::string path, spill_path;

    explicit OpenWriter(const TempDir& dir) : path(dir.file("out.mp4")), spill_path(dir.file("tables.bin"))
    {
        EXPECT_EQ(MuxFile_Open(path.c_str(), &sink), 0);
        spill = SysFile_Open(spill_path.c_str(), SYS_FILE_WRITE_UPDATE);
        // Static, so the operation table stays alive for the whole run whatever the muxer keeps of
        // its address.
        static const _tag_Stream_Sink_ ops = {CacheSink_Write, CacheSink_Read, CacheSink_Seek, CacheSink_Tell,
                                              CacheSink_GetSize};
        // The muxer writes the movie through sink and spills its tables to spill; the third field
        // is left at 0.
        _tag_Muxer_Param_ p{sink, spill, 0};
        EXPECT_EQ(Muxer_Create(&ops, &p, &m), 0);
    }
    int32_t close()
    {
        // The muxer closes first because its close still writes the movie through the sink; only
        // then are the two files closed.
        int32_t r = Muxer_Close(m);
        MuxFile_Close(sink);
        SysFile_Close(spill);
        return r;
    }
};

int32_t write(MuxerContext* m, uint32_t track, uint32_t time, uint32_t size, bool sync = true, uint32_t duration = 0)
{
    // A zero size still allocates one byte so that data() is non-null, while f.size stays 0.
    std::vector<uint8_t> data(size ? size : 1, 0x42);
    _tag_Frame_Info_ f{};
    f.size = size;
    f.time = time;
    f.duration = duration;
    f.sync = sync;
    return Muxer_WriteFrame(m, track, data.data(), &f);
}

TEST(WriterTables, PiecesWithTheSameTimeFormOneSample)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t v = w.add_video();
    // Both pieces share time 0, so 'stsz' gets one sample of 80 bytes (30 + 50) before the 20-byte
    // one at 40 ms, and 'stss' lists only sample 1.
    ASSERT_EQ(w.frame(v, 0, 30, false), 0);
    ASSERT_EQ(w.frame(v, 0, 50, true), 0);  // the second piece decides the sync flag
    ASSERT_EQ(w.frame(v, 40, 20, false), 0);
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stsz", 1, 20), (std::vector<uint32_t>{80, 20}));
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stss", 1), (std::vector<uint32_t>{1}));
    // The last two samples of an H.264 track share the last chunk.
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stsc", 3), (std::vector<uint32_t>{1, 2, 1}));
}

TEST(WriterTables, LateFirstSampleStartsWithAnEmptySample)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t v = w.add_video();
    // Starting at 40 ms makes the writer put a 0-byte sample at 0. That gives four samples of 40
    // ms (4,000 units at 100,000 a second), and only the three real ones, samples 2 to 4, are
    // sync.
    for (uint32_t t : {40u, 80u, 120u}) ASSERT_EQ(w.frame(v, t, 100), 0);
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stsz", 1, 20), (std::vector<uint32_t>{0, 100, 100, 100}));
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stts", 2), (std::vector<uint32_t>{4, 4000}));
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stss", 1), (std::vector<uint32_t>{2, 3, 4}));
}

TEST(WriterTables, EvenSamplesMakeOneTimeToSampleRun)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t v = w.add_video();
    for (uint32_t t : {0u, 40u, 80u, 120u}) ASSERT_EQ(w.frame(v, t, 100), 0);
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stts", 2), (std::vector<uint32_t>{4, 4000}));
    // The track lasts until the end of its last sample.
    Box tkhd = find(f, "moov/trak/tkhd");
    // A version-0 'tkhd' holds the duration at 28: four 40 ms samples are 160 ms, or 16,000 in the
    // movie's 1/100,000 s.
    EXPECT_EQ(be32(f, tkhd.offset + 28), 16000u);
    Box mdhd = find(f, "moov/trak/mdia/mdhd");
    // In 'mdhd', the time scale sits at 20 and the duration at 24.
    EXPECT_EQ(be32(f, mdhd.offset + 20), 100000u);
    EXPECT_EQ(be32(f, mdhd.offset + 24), 16000u);
}

TEST(WriterTables, ChangingDurationsStartNewRuns)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t v = w.add_video();
    // The steps are 40, 40, 20, 20 and 80 ms, and the last sample repeats the step before it, 80
    // ms, so there are three runs of two samples.
    for (uint32_t t : {0u, 40u, 80u, 100u, 120u, 200u}) ASSERT_EQ(w.frame(v, t, 10), 0);
    ASSERT_EQ(w.close(), 0);
    EXPECT_EQ(table_words(w.bytes(), "moov/trak" + kStbl + "stts", 2),
              (std::vector<uint32_t>{2, 4000, 2, 2000, 2, 8000}));
}

TEST(WriterTables, ThousandAndFirstSampleSpillsTheSizeBlock)
{
    TempDir dir;
    OpenWriter o(dir);
    auto info = audio_info(kCodecAac);
    uint32_t a = 0;
    ASSERT_EQ(Muxer_AddTrack(o.m, kHandlerSound, &info, sizeof info, &a), 0);
    // The first 1,000 sizes stay in memory, so the spill file is still empty.
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(write(o.m, a, i * 21, 100 + i % 7, true, 21), 0);
    EXPECT_EQ(SysFile_GetSize(o.spill), 0);
    ASSERT_EQ(write(o.m, a, 1000 * 21, 5, true, 21), 0);
    // The 1,001st sample pushes the first block of 1,000 four-byte sizes, 4,000 bytes, to the
    // spill file; 'stsz' still lists all 1,001 sizes after the close.
    EXPECT_EQ(SysFile_GetSize(o.spill), 4000);
    ASSERT_EQ(o.close(), 0);
    auto f = read_file(o.path);
    auto sizes = table_words(f, "moov/trak" + kStbl + "stsz", 1, 20);
    ASSERT_EQ(sizes.size(), 1001u);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(sizes[i], 100 + i % 7);
    EXPECT_EQ(sizes[1000], 5u);
}

TEST(WriterTables, SoundChunksSpanAtMostFourHundredMilliseconds)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t a = w.add_sound();
    // 21 ms samples: the 20th after a chunk's first lies 420 ms later.
    for (uint32_t i = 0; i < 45; ++i) ASSERT_EQ(w.frame(a, i * 21, 300, true, 21), 0);
    // A sample that would bring the chunk past 511,999 bytes starts a new one.
    ASSERT_EQ(w.frame(a, 45 * 21, 511800, true, 21), 0);
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    // The chunks hold 20, 20 and 5 samples. The third chunk has 1,500 bytes, and 1,500 + 511,800 =
    // 513,300 goes past the limit, so the big sample gets chunk 4. Each entry is the first chunk,
    // the samples per chunk and description index 1.
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stsc", 3),
              (std::vector<uint32_t>{1, 20, 1, 2, 20, 1, 3, 5, 1, 4, 1, 1}));
    auto offsets = table_words(f, "moov/trak" + kStbl + "stco", 1);
    // The body of 'mdat' starts at 40 (ftyp 24, free 8, mdat header 8). Each 20-sample chunk of
    // 300-byte samples is 6,000 bytes, and the 5-sample chunk is 1,500.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{40, 40 + 6000, 40 + 12000, 40 + 13500}));
}

TEST(WriterTables, TrackWithoutSamplesHasNoChunk)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    w.add_video();
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stsc", 3), std::vector<uint32_t>{});
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stco", 1), std::vector<uint32_t>{});
    // With ftyp (24 bytes) and free (8 bytes) before it, 'mdat' starts at 32, and its size 8 is
    // its header alone.
    EXPECT_EQ(be32(f, 32), 8u);  // an empty 'mdat'
}

TEST(WriterTables, SoundWithoutSamplesWritesEmptyTables)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    w.add_sound();
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stts", 2), std::vector<uint32_t>{});
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stsz", 1, 20), std::vector<uint32_t>{});
}

TEST(WriterTables, SoundSamplesGetTheAverageDuration)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t a = w.add_sound(audio_info(kCodecAac, 48000, 2));
    // 100 samples lasting 2,133 ms in all: 32 + 43 + (99 - 1) x 21.
    ASSERT_EQ(w.frame(a, 0, 10, true, 32), 0);
    ASSERT_EQ(w.frame(a, 21, 10, true, 43), 0);
    // These samples pass 5 ms as their duration, yet the expected length counts 21 ms for each of
    // the 98, the gap between their times.
    for (uint32_t i = 2; i < 100; ++i) ASSERT_EQ(w.frame(a, i * 21, 10, true, 5), 0);
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    // 'stts' holds one run of 100 x 1,024 units at 48,000 Hz, while 'mdhd' keeps the summed
    // length, 48,000 x 2,133 / 1,000 = 102,384.
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stts", 2), (std::vector<uint32_t>{100, 1024}));
    Box mdhd = find(f, "moov/trak/mdia/mdhd");
    EXPECT_EQ(be32(f, mdhd.offset + 20), 48000u);
    EXPECT_EQ(be32(f, mdhd.offset + 24), 48000u * 2133 / 1000);
}

TEST(WriterTables, PcmChunksCountFramesOfChannelsTimesSampleBytes)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t a = w.add_sound(audio_info(kCodecPcmLittle, 8000, 1, 16), {});
    // A mono 16-bit frame is 2 bytes, so 320 bytes are 160 frames and 160 bytes are 80.
    ASSERT_EQ(w.frame(a, 0, 320, true, 20), 0);
    ASSERT_EQ(w.frame(a, 20, 160, true, 10), 0);
    ASSERT_EQ(w.frame(a, 30, 320, true, 20), 0);
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stsc", 3),
              (std::vector<uint32_t>{1, 160, 1, 2, 80, 1, 3, 160, 1}));
    Box stsz = find(f, "moov/trak" + kStbl + "stsz");
    EXPECT_EQ(be32(f, stsz.offset + 12), 2u);    // one mono 16-bit frame
    EXPECT_EQ(be32(f, stsz.offset + 16), 400u);  // frames
    // That is 400 frames of one unit each: 160 + 80 + 160.
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stts", 2), (std::vector<uint32_t>{400, 1}));
    Box sowt = find(f, "moov/trak" + kStbl + "stsd/sowt");
    // In the sample entry, after 8 header bytes, 6 reserved, a 2-byte index and 8 more reserved,
    // the channel count sits at 24 and the sample size at 26.
    EXPECT_EQ(be16(f, sowt.offset + 24), 1u);
    EXPECT_EQ(be16(f, sowt.offset + 26), 16u);
}

TEST(WriterTables, TwoThousandAndOneChunksSpillOneFullOffsetBlock)
{
    TempDir dir;
    OpenWriter o(dir);
    auto info = video_info(kCodecMpeg4Visual);
    uint32_t v = 0;
    ASSERT_EQ(Muxer_AddTrack(o.m, kHandlerVideo, &info, sizeof info, &v), 0);
    std::vector<uint8_t> config = {0, 0, 1, 0xB0, 1};
    _tagMEDIA2SPECFICINFO c{v, config.data(), uint32_t(config.size())};
    ASSERT_EQ(Muxer_SetParam(o.m, MUXER_PROP_DECODER_CONFIG, &c, sizeof c), 0);
    // One 3-byte sample every 40 ms, with each 50th sample sync. Each sample gets its own chunk,
    // as the offsets 40 + 3i show.
    for (uint32_t i = 0; i < 2001; ++i) ASSERT_EQ(write(o.m, v, i * 40, 3, i % 50 == 0, 40), 0);
    ASSERT_EQ(o.close(), 0);
    auto f = read_file(o.path);
    auto offsets = table_words(f, "moov/trak" + kStbl + "stco", 1);
    ASSERT_EQ(offsets.size(), 2001u);
    for (uint32_t i = 0; i < 2001; ++i) ASSERT_EQ(offsets[i], 40 + 3 * i);
    // In the spill file: sizes 4,000 + 4,000 + 4 bytes, sync samples 164,
    // chunk offsets 16,000 + 8, sample-to-chunk 24,000 + 12, time-to-sample 8.
    EXPECT_EQ(std::filesystem::file_size(o.spill_path), 8004u + 164 + 16008 + 24012 + 8);
    // Spill order: two size blocks, the full sample-to-chunk block, then at
    // close the last sizes, the sync samples, the full offset block, the
    // last offset, the last sample-to-chunk entry and the time-to-sample run.
    auto spilled = read_file(o.spill_path);
    // Sizes take 4 bytes each, and the 41 sync samples (0, 50, ..., 2,000) take 164. Offsets take
    // 8 bytes, so 2,000 fill 16,000, and sample-to-chunk entries take 12, so 2,000 fill 24,000.
    // The offset block therefore starts after 8,000 + 24,000 + 4 + 164 bytes.
    const uint64_t offsets_at = 8000 + 24000 + 4 + 164;
    EXPECT_EQ(be64(spilled, offsets_at), 40u);
    // Entry 1,999 is the last of the full block; the lone last offset, for sample 2,000, follows
    // it.
    EXPECT_EQ(be64(spilled, offsets_at + 16000 - 8), 40u + 3 * 1999);
    EXPECT_EQ(be64(spilled, offsets_at + 16000), 40u + 3 * 2000);
}

TEST(WriterTables, GapPropertyAddsAStepWithoutASample)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    _tagMEDIA2TextInfo info{};
    uint32_t t = 0;
    ASSERT_EQ(Muxer_AddTrack(w.muxer(), kHandlerText, &info, sizeof info, &t), 0);
    // A text track gets one 4-byte sample lasting 1,000 ms, then a 500 ms gap that adds a step
    // with no sample. So 'stts' reads 1 x 100,000 and 1 x 50,000, and 'tkhd' gives 150,000.
    ASSERT_EQ(w.frame(t, 0, 4, true, 1000), 0);
    w.set_value(MUXER_PROP_GAP, t, 500);
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stts", 2), (std::vector<uint32_t>{1, 100000, 1, 50000}));
    EXPECT_EQ(be32(f, find(f, "moov/trak/tkhd").offset + 28), 150000u);
    // The handler type sits at 16, after the header, the version and flags, and pre_defined; this
    // text track is written with 'hint' and an 'nmhd' header.
    EXPECT_EQ(be32(f, find(f, "moov/trak/mdia/hdlr").offset + 16), code("hint"));
    EXPECT_TRUE(exists(f, "moov/trak/mdia/minf/nmhd"));
}

TEST(WriterTables, StartCodesBecomeLengths)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t v = w.add_video();
    // With three-byte start codes the sample changes size: 7 bytes become 8, with a length of 4
    // before 0x65, 1, 2, 3.
    w.set_value(MUXER_PROP_NAL_LENGTH_MODE, v, kNalModeThreeByteStart);
    std::vector<uint8_t> three = {0, 0, 1, 0x65, 1, 2, 3};
    std::vector<uint8_t> data = three;
    _tag_Frame_Info_ info{};
    info.size = uint32_t(data.size());
    info.sync = 1;
    ASSERT_EQ(Muxer_WriteFrame(w.muxer(), v, data.data(), &info), 0);
    EXPECT_EQ(info.size, 8u);  // the caller's size grew by one
    // Four-byte start codes are the same size as a length, so the muxer overwrites the caller's
    // buffer: 0, 0, 0, 1 becomes 0, 0, 0, 2 for the two bytes 0x41, 9.
    w.set_value(MUXER_PROP_NAL_LENGTH_MODE, v, kNalModeFourByteStart);
    data = {0, 0, 0, 1, 0x41, 9};
    info.size = 6;
    info.time = 40;
    ASSERT_EQ(Muxer_WriteFrame(w.muxer(), v, data.data(), &info), 0);
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 0, 2, 0x41, 9}));  // rewritten in place
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    // Both samples sit back to back from 40, the start of the body of 'mdat'.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 40, f.begin() + 54),
              (std::vector<uint8_t>{0, 0, 0, 4, 0x65, 1, 2, 3, 0, 0, 0, 2, 0x41, 9}));
}

// One SetParam call: a name for the test, the property id, the raw bytes passed with their size,
// and the expected result.
struct ParamCase {
    const char* name;
    int32_t id;
    std::vector<uint8_t> value;
    int32_t want;
};

class WriterParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(WriterParams, AnswerTheirCodes)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    w.add_sound();
    w.add_video();
    const ParamCase& c = GetParam();
    // Every case runs on a writer with sound as track 1 and video as track 2.
    EXPECT_EQ(Muxer_SetParam(w.muxer(), c.id, c.value.data(), uint32_t(c.value.size())), c.want);
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> ws, size_t pad_to = 0)
{
    std::vector<uint8_t> out;
    // Words are copied in host byte order, unlike the file's big-endian words, then zero-padded up
    // to pad_to.
    for (uint32_t x : ws) out.insert(out.end(), reinterpret_cast<uint8_t*>(&x), reinterpret_cast<uint8_t*>(&x) + 4);
    out.resize(std::max(out.size(), pad_to));
    return out;
}

// Track 3 does not exist with two tracks, and rotation refuses track 0. A size below its record's
// size answers MEDIA_ERR_TOO_SMALL, such as 4 bytes for the two-word NAL record. An unknown id
// returns 0.
INSTANTIATE_TEST_SUITE_P(
    Ids, WriterParams,
    ::testing::Values(ParamCase{"nal_mode_size_4", MUXER_PROP_NAL_LENGTH_MODE, words({2}), MEDIA_ERR_TOO_SMALL},
                      ParamCase{"nal_mode_ok", MUXER_PROP_NAL_LENGTH_MODE, words({2, 3}), 0},
                      ParamCase{"name_track_3", MUXER_PROP_HANDLER_NAME, words({3}, 24), MEDIA_ERR_ARGUMENT},
                      ParamCase{"name_short", MUXER_PROP_HANDLER_NAME, words({1}, 16), MEDIA_ERR_TOO_SMALL},
                      ParamCase{"rotation_track_0", MUXER_PROP_ROTATION, words({0, 90}), MEDIA_ERR_ARGUMENT},
                      ParamCase{"user_data_short", MUXER_PROP_USER_DATA, words({1}, 8), MEDIA_ERR_TOO_SMALL},
                      ParamCase{"config_short", MUXER_PROP_DECODER_CONFIG, words({1}, 16), MEDIA_ERR_TOO_SMALL},
                      ParamCase{"unknown_id", 999, words({1}), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriterTracks, KindsInfoSizesAndOneTrackPerKind)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    auto v = video_info();
    auto a = audio_info();
    uint32_t id = 0;
    // An unsupported handler answers MEDIA_STOP_BOX, while a size other than the record's (36
    // here) or a null record answers MEDIA_ERR_ARGUMENT. Ids count from 1 in the order added, and
    // a second track of the same kind is refused.
    EXPECT_EQ(Muxer_AddTrack(w.muxer(), fourcc("hint"), &v, sizeof v, &id), MEDIA_STOP_BOX);
    EXPECT_EQ(Muxer_AddTrack(w.muxer(), kHandlerVideo, &v, 36, &id), MEDIA_ERR_ARGUMENT);
    EXPECT_EQ(Muxer_AddTrack(w.muxer(), kHandlerVideo, nullptr, 32, &id), MEDIA_ERR_ARGUMENT);
    EXPECT_EQ(Muxer_AddTrack(w.muxer(), kHandlerSound, &a, sizeof a, &id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(Muxer_AddTrack(w.muxer(), kHandlerVideo, &v, sizeof v, &id), 0);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(Muxer_AddTrack(w.muxer(), kHandlerSound, &a, sizeof a, &id), MEDIA_ERR_UNSUPPORTED);
    EXPECT_EQ(Muxer_AddTrack(w.muxer(), kHandlerVideo, &v, sizeof v, &id), MEDIA_ERR_UNSUPPORTED);
    // Track 3 was never added.
    EXPECT_EQ(w.frame(3, 0, 10), MEDIA_ERR_ARGUMENT);
}

TEST(WriterTracks, TimesGoingBackAreRefused)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t a = w.add_sound();
    uint32_t v = w.add_video();
    ASSERT_EQ(w.frame(v, 80, 10), 0);
    // A time before a track's last one is refused, for each track separately, and later frames are
    // still taken.
    EXPECT_EQ(w.frame(v, 40, 10), MEDIA_ERR_UNSUPPORTED);
    ASSERT_EQ(w.frame(a, 100, 10), 0);
    EXPECT_EQ(w.frame(a, 50, 10), MEDIA_ERR_UNSUPPORTED);
    ASSERT_EQ(w.frame(v, 120, 10), 0);  // the writer goes on
    EXPECT_EQ(w.close(), 0);
}

// A screen recording's layout: sound track first, video second.
TEST(WriterMovie, RecordingLayoutHandlersAndUuid)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t a = w.add_sound();
    uint32_t v = w.add_video(video_info(kCodecH264, 1920, 1080));
    w.set_name(v, "Core Media");
    w.set_name(a, "SoundHandler");
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(w.frame(a, i * 21, 50, true, 21), 0);
        ASSERT_EQ(w.frame(v, i * 40, 100, i == 0), 0);
    }
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    auto top = top_level(f);
    // Without fragments the layout is ftyp, free, mdat, moov: the movie box comes after the
    // samples.
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(name(top[0].type), "ftyp");
    EXPECT_EQ(top[0].size, 24u);
    // 'ftyp' holds the major brand at 8, the minor version at 12 and the compatible brands at 16
    // and 20.
    EXPECT_EQ(be32(f, 8), code("3gp5"));
    EXPECT_EQ(be32(f, 16), code("3gp5"));
    EXPECT_EQ(be32(f, 20), code("3gp4"));
    EXPECT_EQ(name(top[1].type), "free");
    EXPECT_EQ(name(top[2].type), "mdat");
    EXPECT_EQ(top[2].offset, 32u);
    EXPECT_EQ(name(top[3].type), "moov");

    EXPECT_EQ(be32(f, find(f, "moov/trak#1/tkhd").offset + 20), 1u);
    EXPECT_TRUE(exists(f, "moov/trak#1/mdia/minf/smhd"));
    // 'hdlr' is 32 bytes plus the name and its terminating zero. "SoundHandler" is 12 + 1 bytes,
    // giving 45, and "Core Media" is 10 + 1, giving 43. The name starts at 32.
    EXPECT_EQ(find(f, "moov/trak#1/mdia/hdlr").size, 45u);
    EXPECT_EQ(be32(f, find(f, "moov/trak#2/tkhd").offset + 20), 2u);
    // The width sits at 84 in 16.16 fixed point, after the 36-byte matrix that starts at 48.
    EXPECT_EQ(be32(f, find(f, "moov/trak#2/tkhd").offset + 84), 1920u << 16);
    EXPECT_TRUE(exists(f, "moov/trak#2/mdia/minf/vmhd"));
    Box hdlr = find(f, "moov/trak#2/mdia/hdlr");
    EXPECT_EQ(hdlr.size, 43u);
    EXPECT_EQ(std::string(f.begin() + int64_t(hdlr.offset + 32), f.begin() + int64_t(hdlr.end())),
              std::string("Core Media", 11));
    auto trak2 = children(f, find(f, "moov/trak#2"));
    ASSERT_EQ(trak2.size(), 3u);
    EXPECT_EQ(name(trak2[2].type), "uuid");
    // The 'uuid' box: an 8-byte header and a 16-byte id, then the XML from offset 24.
    EXPECT_EQ(trak2[2].size, 441u);
    std::string xml(f.begin() + int64_t(trak2[2].offset + 24), f.begin() + int64_t(trak2[2].end()));
    EXPECT_EQ(xml.rfind("<rdf:SphericalVideo xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"", 0), 0u);
    EXPECT_NE(xml.find("<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType></rdf:SphericalVideo>"),
              std::string::npos);
    EXPECT_EQ(find(f, "moov/trak#2/mdia/minf/dinf").size, 36u);

    Box mvhd = find(f, "moov/mvhd");
    EXPECT_EQ(mvhd.size, 108u);
    EXPECT_EQ(be32(f, mvhd.offset + 20), 100000u);
    EXPECT_EQ(be32(f, mvhd.offset + 24), 40000u);  // the longest track: 10 x 40 ms of video
    EXPECT_EQ(be32(f, mvhd.offset + 104), 3u);     // next track id
    // The size at 32 is the header of 'mdat' itself.
    EXPECT_EQ(be32(f, 32), top[2].size);
}

TEST(WriterMovie, HandlerWithoutNameHasNoNameByte)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    w.add_video();
    ASSERT_EQ(w.close(), 0);
    // Without a name the box ends at 32 bytes, with no terminating zero.
    EXPECT_EQ(find(w.bytes(), "moov/trak/mdia/hdlr").size, 32u);
}

// The expected matrix words a, b, c, d in 16.16 fixed point, with 0x10000 as 1 and 0xFFFF0000 as
// -1.
struct RotationCase {
    uint32_t degrees;
    uint32_t a, b, c, d;
};

class Rotations : public ::testing::TestWithParam<RotationCase> {};

TEST_P(Rotations, SelectTheTrackMatrix)
{
    const RotationCase& r = GetParam();
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t v = w.add_video();
    w.set_value(MUXER_PROP_ROTATION, v, r.degrees);
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    Box tkhd = find(f, "moov/trak/tkhd");
    EXPECT_EQ(be32(f, tkhd.offset + 48), r.a);
    EXPECT_EQ(be32(f, tkhd.offset + 52), r.b);
    EXPECT_EQ(be32(f, tkhd.offset + 60), r.c);
    EXPECT_EQ(be32(f, tkhd.offset + 64), r.d);
    // The matrix entries sit at 48, 52, 60 and 64. The word at 80 is w in 2.30 fixed point, where
    // 0x40000000 is 1.
    EXPECT_EQ(be32(f, tkhd.offset + 80), 0x40000000u);
}

// An angle other than the four right angles, such as 45, expects zero in all four entries.
INSTANTIATE_TEST_SUITE_P(Degrees, Rotations,
                         ::testing::Values(RotationCase{0, 0x10000, 0, 0, 0x10000},
                                           RotationCase{90, 0, 0x10000, 0xFFFF0000, 0},
                                           RotationCase{180, 0xFFFF0000, 0, 0, 0xFFFF0000},
                                           RotationCase{270, 0, 0xFFFF0000, 0x10000, 0},
                                           RotationCase{45, 0, 0, 0, 0}));

TEST(WriterMovie, PropertiesReachTheirBoxes)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t brand = fourcc("mp42");
    ASSERT_EQ(Muxer_SetParam(w.muxer(), MUXER_PROP_MAJOR_BRAND, &brand, 4), 0);
    // Both values are above 2^31 but fit the 32-bit fields of the version-0 boxes.
    _tag_Movie_Times_ times{3000000000u, 3000000007u};
    ASSERT_EQ(Muxer_SetParam(w.muxer(), MUXER_PROP_MOVIE_TIMES, &times, sizeof times), 0);
    const uint8_t child[] = {0, 0, 0, 12, 'Z', 'Q', 'L', 'K', 1, 2, 3, 4};
    _tag_Muxer_UserData_ user{child, sizeof child};
    ASSERT_EQ(Muxer_SetParam(w.muxer(), MUXER_PROP_USER_DATA, &user, sizeof user), 0);
    w.add_video();
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    EXPECT_EQ(be32(f, 8), code("mp42"));
    for (const char* box : {"moov/mvhd", "moov/trak/tkhd", "moov/trak/mdia/mdhd"}) {
        // In each version-0 box the creation time sits at 12 and the modification time at 16.
        EXPECT_EQ(be32(f, find(f, box).offset + 12), times.creation) << box;
        EXPECT_EQ(be32(f, find(f, box).offset + 16), times.modification) << box;
    }
    Box zqlk = find(f, "moov/udta/ZQLK");
    // The user-data child is copied into 'udta' byte for byte, its own 12-byte header included.
    EXPECT_EQ(bytes_of(f, zqlk), std::vector<uint8_t>(child, child + sizeof child));
}

// Durations past 32 bits in their time scale take version-1 boxes.
TEST(WriterMovie, LongDurationsUseVersionOneBoxes)
{
    TempDir dir;
    Writer w(dir.file("a.mp4"));
    uint32_t v = w.add_video();
    const uint32_t step = 40000;  // 40 s a sample, 1,100 samples: 44,000 s
    for (uint32_t i = 0; i < 1100; ++i) ASSERT_EQ(w.frame(v, i * step, 20, i % 100 == 0), 0);
    ASSERT_EQ(w.close(), 0);
    auto f = w.bytes();
    // 1,100 x 40,000 ms x 100 gives 4,400,000,000 units, more than the 4,294,967,295 a 32-bit
    // field holds.
    const uint64_t units = uint64_t(1100) * step * 100;
    Box mvhd = find(f, "moov/mvhd");
    // Version 1 widens the times and the duration to 64 bits, adding 12 bytes to each box: mvhd
    // goes from 108 to 120, tkhd from 92 to 104 and mdhd from 32 to 44.
    EXPECT_EQ(mvhd.size, 120u);
    EXPECT_EQ(f[mvhd.offset + 8], 1);
    // The 64-bit durations sit at 32 in 'mvhd', at 36 in 'tkhd' (after the track id and a reserved
    // word) and at 32 in 'mdhd'.
    EXPECT_EQ(be64(f, mvhd.offset + 32), units);
    Box tkhd = find(f, "moov/trak/tkhd");
    EXPECT_EQ(tkhd.size, 104u);
    EXPECT_EQ(be64(f, tkhd.offset + 36), units);
    Box mdhd = find(f, "moov/trak/mdia/mdhd");
    EXPECT_EQ(mdhd.size, 44u);
    EXPECT_EQ(be64(f, mdhd.offset + 32), units);
    // Each step, 4,000,000 units, still fits a 32-bit 'stts' entry.
    EXPECT_EQ(table_words(f, "moov/trak" + kStbl + "stts", 2), (std::vector<uint32_t>{1100, step * 100}));
}

}  // namespace
