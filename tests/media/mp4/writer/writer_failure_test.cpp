// Failures of the output and of the spill file: the writer answers codes,
// keeps answering them, and the writer on a file path leaves neither a
// broken output nor its spill file behind. Also: our reader reads back what
// the writer wrote, entry by entry and sample by sample.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "media/cache_source.h"
#include "media/mp4_reader.h"
#include "tests/media/mp4/writer/writer_fixture.h"

using testing_support::TempDir;
using writer_fixture::audio_info;
using writer_fixture::avc_config;
using writer_fixture::video_info;
using writer_fixture::Writer;

namespace {

// Counts only regular files directly inside dir, without entering subfolders.
size_t files_in(const std::filesystem::path& dir)
{
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

// A sink that fails its writes once `budget` bytes went through.
struct FailingSink {
    void* inner = nullptr;
    int64_t budget = 0;
    // The budget is reduced before it is checked and never grows back. Once it goes below zero,
    // that write and every later one return MEDIA_ERR_WRITE without reaching inner.
    static int32_t write(void* h, const void* d, uint32_t* n)
    {
        auto* s = static_cast<FailingSink*>(h);
        if ((s->budget -= *n) < 0) return MEDIA_ERR_WRITE;
        return CacheSink_Write(s->inner, d, n);
    }
    // Reads, seeks, position and size go straight to the wrapped sink, so only writes can fail.
    static int32_t read(void* h, void* b, uint32_t* n) { return CacheSink_Read(static_cast<FailingSink*>(h)->inner, b, n); }
    static int32_t seek(void* h, int32_t o, int64_t off) { return CacheSink_Seek(static_cast<FailingSink*>(h)->inner, o, off); }
    static int32_t tell(void* h, int64_t* p) { return CacheSink_Tell(static_cast<FailingSink*>(h)->inner, p); }
    static int32_t size(void* h, int64_t* p) { return CacheSink_GetSize(static_cast<FailingSink*>(h)->inner, p); }
};

TEST(WriterFailures, SinkFailureIsAnsweredByEveryLaterCall)
{
    TempDir dir;
    FailingSink sink;
    // 40 bytes of head plus three 1000-byte samples fit. The fourth sample's bytes push the budget
    // below zero.
    sink.budget = 40 + 3 * 1000;  // the head and three samples
    ASSERT_EQ(MuxFile_Open(dir.file("out.mp4").c_str(), &sink.inner), 0);
    SysFileHandle* spill = SysFile_Open(dir.file("t.bin").c_str(), SYS_FILE_WRITE_UPDATE);
    _tag_Stream_Sink_ ops = {FailingSink::write, FailingSink::read, FailingSink::seek, FailingSink::tell,
                             FailingSink::size};
    // The muxer hands &sink to each operation in ops, which is how FailingSink's static functions
    // find their budget and inner sink.
    _tag_Muxer_Param_ p{&sink, spill, 0};
    MuxerContext* m = nullptr;
    ASSERT_EQ(Muxer_Create(&ops, &p, &m), 0);
    auto info = video_info(kCodecMpeg4Visual);
    uint32_t v = 0;
    ASSERT_EQ(Muxer_AddTrack(m, kHandlerVideo, &info, sizeof info, &v), 0);
    std::vector<uint8_t> data(1000, 7);
    _tag_Frame_Info_ f{};
    int32_t r = 0;
    uint32_t i = 0;
    // The loop stops at the first nonzero result. Because the increment runs after that call, i
    // counts the failing call as well.
    for (; i < 10 && r == 0; ++i) {
        f = {};
        f.size = 1000;
        f.time = i * 40;
        f.duration = 40;
        r = Muxer_WriteFrame(m, v, data.data(), &f);
    }
    EXPECT_EQ(r, MEDIA_ERR_WRITE);
    // Sample 3 is written only when sample 4 arrives, so the call with i = 4 fails and i ends at
    // 5.
    EXPECT_EQ(i, 5u);  // a sample's chunk is written when the next one comes
    f.time = 1000;
    // Both a later frame and the close return the same code as the failure.
    EXPECT_EQ(Muxer_WriteFrame(m, v, data.data(), &f), MEDIA_ERR_WRITE);
    EXPECT_EQ(Muxer_Close(m), MEDIA_ERR_WRITE);
    MuxFile_Close(sink.inner);
    SysFile_Close(spill);
}

// The spill file replaced by one opened for reading: the first spill fails
// with 4103; the output and the writer's own spill file are removed.
TEST(WriterFailures, SpillFailureLeavesNoFilesBehind)
{
    TempDir dir;
    std::string readonly = dir.file("readonly.bin");
    testing_support::write_file(readonly, std::string("x"));
    // The handle is opened for reading only, so any write through it fails.
    SysFileHandle* bad = SysFile_Open(readonly.c_str(), SYS_FILE_READ);
    ASSERT_NE(bad, nullptr);
    std::string path = dir.file("out.mp4");
    {
        Writer w(path);
        uint32_t a = w.add_sound();
        EXPECT_EQ(files_in(dir.path()), 3u);  // output, spill file, the read-only file
        // The spill handle is swapped only after the track exists. The writer's own spill file
        // still lies in the folder at this point.
        ASSERT_EQ(Muxer_SetParam(w.muxer(), MUXER_PROP_TEMPORARY_FILE, &bad, sizeof bad), 0);
        int32_t r = 0;
        // At most 1001 frames of 10 bytes are tried. The loop stops at the first failure.
        for (uint32_t i = 0; i < 1001 && r == 0; ++i) r = w.frame(a, i * 21, 10, true, 21);
        EXPECT_EQ(r, MEDIA_ERR_WRITE);
        EXPECT_EQ(w.frame(a, 30000, 10, true, 21), MEDIA_ERR_WRITE);
        EXPECT_EQ(w.close(), MEDIA_ERR_WRITE);
    }
    SysFile_Close(bad);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Only the read-only file is left, so the output and the spill file were both removed.
    EXPECT_EQ(files_in(dir.path()), 1u);
}

// A real file system refusal: the process may write no more than 1 MB into
// any file, so the output's cache blocks fail to reach the disk.
TEST(WriterFailures, OutputRefusedByTheFileSystemLeavesNoFilesBehind)
{
    TempDir dir;
    std::string path = dir.file("out.mp4");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the size limit returns an error instead of killing
        // the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is set only in the child, so the parent's test files are not affected.
        rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        Mp4Output* out = nullptr;
        // Exit code 100 marks a failed open, 0 means both the frame loop and the close returned
        // MEDIA_ERR_WRITE, and 1 covers every other outcome.
        if (Mp4Output_Open(path.c_str(), &out) != 0) _exit(100);
        MuxerContext* m = Mp4Output_Muxer(out);
        auto info = audio_info();
        uint32_t a = 0;
        Muxer_AddTrack(m, kHandlerSound, &info, sizeof info, &a);
        std::vector<uint8_t> data(4000, 1);
        int32_t r = 0;
        // 1000 frames of 4000 bytes add up to 4,000,000 bytes, far more than the 1,048,576-byte
        // limit.
        for (uint32_t i = 0; i < 1000 && r == 0; ++i) {
            _tag_Frame_Info_ f{};
            f.size = 4000;
            f.time = i * 21;
            f.duration = 21;
            r = Muxer_WriteFrame(m, a, data.data(), &f);
        }
        int32_t closed = Mp4Output_Close(out);
        // _exit ends the child without running the test framework's exit handlers inherited from
        // the parent.
        _exit(r == MEDIA_ERR_WRITE && closed == MEDIA_ERR_WRITE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(files_in(dir.path()), 0u);
}

TEST(WriterFailures, OutputThatCannotBeCreated)
{
    TempDir dir;
    Mp4Output* out = nullptr;
    // A path whose folder does not exist gives MEDIA_ERR_UNSUPPORTED, while a null path gives
    // MEDIA_ERR_ARGUMENT, and neither leaves a file.
    EXPECT_EQ(Mp4Output_Open(dir.file("missing/out.mp4").c_str(), &out), MEDIA_ERR_UNSUPPORTED);
    EXPECT_EQ(Mp4Output_Open(nullptr, &out), MEDIA_ERR_ARGUMENT);
    EXPECT_EQ(files_in(dir.path()), 0u);
}

TEST(WriterFailures, CreateAndCloseCheckTheirRecords)
{
    _tag_Stream_Sink_ ops = {CacheSink_Write, CacheSink_Read, CacheSink_Seek, CacheSink_Tell, nullptr};
    _tag_Muxer_Param_ p{};
    MuxerContext* m = nullptr;
    // A table without its size operation is refused. Setting it below lets the same table pass,
    // while a null table is still refused.
    EXPECT_EQ(Muxer_Create(&ops, &p, &m), MEDIA_ERR_ARGUMENT);
    ops.size = CacheSink_GetSize;
    EXPECT_EQ(Muxer_Create(nullptr, &p, &m), MEDIA_ERR_ARGUMENT);
    ASSERT_EQ(Muxer_Create(&ops, &p, &m), 0);
    EXPECT_EQ(Muxer_Close(m), MEDIA_ERR_ARGUMENT);  // no output, no spill file; freed all the same
    EXPECT_EQ(Muxer_Close(nullptr), MEDIA_ERR_ARGUMENT);
}

TEST(WriterSpillName, UniqueBesideTheOutputAndRemovedAtClose)
{
    TempDir dir;
    std::string path = dir.file("rec.mp4");
    char a[512], b[512];
    SysFileHandle *fa = nullptr, *fb = nullptr;
    ASSERT_EQ(Mp4Output_MakeSpillFile(path.c_str(), a, sizeof a, &fa), 0);
    ASSERT_EQ(Mp4Output_MakeSpillFile(path.c_str(), b, sizeof b, &fb), 0);
    EXPECT_NE(std::string(a), std::string(b));
    EXPECT_EQ(std::filesystem::path(a).parent_path(), dir.path());
    // The name is the output path followed by ".tables-" and a suffix that differs between calls.
    EXPECT_EQ(std::string(a).rfind(path + ".tables-", 0), 0u);
    SysFile_Close(fa);
    SysFile_Close(fb);
    char tiny[8];
    // An 8-byte buffer cannot hold the name, so the call fails with MEDIA_ERR_ARGUMENT.
    EXPECT_EQ(Mp4Output_MakeSpillFile(path.c_str(), tiny, sizeof tiny, &fa), MEDIA_ERR_ARGUMENT);
    // Both spill files are removed by hand so that the counts below see only the two writers'
    // files.
    std::filesystem::remove(a);
    std::filesystem::remove(b);

    // Two recordings in one folder at once, each with its own spill file.
    {
        Writer one(dir.file("one.mp4")), two(dir.file("two.mp4"));
        uint32_t s1 = one.add_sound(), s2 = two.add_sound();
        for (uint32_t i = 0; i < 2500; ++i) {
            ASSERT_EQ(one.frame(s1, i * 21, 10 + i % 3, true, 21), 0);
            ASSERT_EQ(two.frame(s2, i * 21, 20 + i % 5, true, 21), 0);
        }
        // Two outputs and two spill files.
        EXPECT_EQ(files_in(dir.path()), 4u);
        EXPECT_EQ(one.close(), 0);
        EXPECT_EQ(two.close(), 0);
    }
    // Closing removes each writer's spill file and keeps its output.
    EXPECT_EQ(files_in(dir.path()), 2u);
}

// Our reader opens what the writer wrote and reads the same tracks and
// samples back.
TEST(WriterReadBack, ReaderSeesTheWrittenTracksAndSamples)
{
    TempDir dir;
    std::string path = dir.file("out.mp4");
    auto config = avc_config(12, 5, 0x4D, 0x40, 0x1E);
    std::vector<std::vector<uint8_t>> video, sound;
    {
        Writer w(path);
        uint32_t a = w.add_sound(audio_info(kCodecAac, 44100, 2), {0x12, 0x10});
        uint32_t v = w.add_video(video_info(kCodecH264, 640, 360), config);
        for (uint32_t i = 0; i < 60; ++i) {
            // Video sample i is 40 + 3i bytes long, at most 217. Its first four bytes are a
            // big-endian length equal to the rest of the sample, 3 + 3i fitting in the last byte.
            std::vector<uint8_t> s(40 + i * 3);
            for (size_t k = 0; k < s.size(); ++k) s[k] = uint8_t(i + k);
            s[0] = s[1] = s[2] = 0, s[3] = uint8_t(s.size() - 4);
            video.push_back(s);
            // Every fifteenth video sample is a sync sample, and video times go up in 40 ms steps.
            ASSERT_EQ(w.frame_bytes(v, s, i * 40, i % 15 == 0, 40), 0);
            for (uint32_t j = 0; j < 2; ++j) {
                // Two sound samples per video sample, 20 ms apart, with sizes 20 to 28 bytes, so
                // sound sample k lands at k * 20.
                std::vector<uint8_t> t(20 + (i + j) % 9, uint8_t(i * 2 + j));
                sound.push_back(t);
                ASSERT_EQ(w.frame_bytes(a, t, (i * 2 + j) * 20, true, 20), 0);
            }
        }
        ASSERT_EQ(w.close(), 0);
    }
    writer_fixture::ReadBack movie(path);
    Mp4Demuxer* d = movie.demuxer();
    ASSERT_NE(d, nullptr);
    _tag_Track_ list{};
    ASSERT_EQ(Demuxer_GetTrackList(d, &list), 0);
    ASSERT_EQ(list.count, 2u);
    // Track ids follow the order in which the tracks were added, so the sound track is 1 and the
    // video track is 2.
    EXPECT_EQ(list.entries[0].handler, kHandlerSound);
    EXPECT_EQ(list.entries[1].handler, kHandlerVideo);

    _tagMEDIA2AudioInfo ai{};
    ASSERT_EQ(Demuxer_GetTrackInfo(d, 1, &ai, sizeof ai), 0);
    EXPECT_EQ(ai.codec, kCodecAac);
    EXPECT_EQ(ai.sample_rate, 44100u);
    EXPECT_EQ(ai.channels, 2u);
    _tagMEDIA2VideoInfo vi{};
    ASSERT_EQ(Demuxer_GetTrackInfo(d, 2, &vi, sizeof vi), 0);
    EXPECT_EQ(vi.codec, kCodecH264);
    EXPECT_EQ(vi.width, 640u);
    EXPECT_EQ(vi.height, 360u);
    // The first member selects track 2, the video track.
    _tagMEDIA2SPECFICINFO c{2, nullptr, 0};
    uint32_t len = sizeof c;
    ASSERT_EQ(Demuxer_GetParam(d, MEDIA_PROP_DECODER_CONFIG, &c, &len), 0);
    EXPECT_EQ(std::vector<uint8_t>(c.data, c.data + c.length), config);
    // Track 2 keeps its NAL length prefixes, so each video sample read back must equal the bytes
    // that were written, prefix included.
    _tag_Track_Flag_ keep{2, 1};
    ASSERT_EQ(Demuxer_SetParam(d, MEDIA_PROP_KEEP_NAL_LENGTHS, &keep, sizeof keep), 0);

    std::vector<uint8_t> buffer(4096);
    for (uint32_t track : {1u, 2u}) {
        const auto& want = track == 1 ? sound : video;
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "track " << track << " sample " << i);
            _tag_Frame_Info_ f{};
            ASSERT_EQ(Demuxer_ReadFrame(d, track, buffer.data(), uint32_t(buffer.size()), &f), 0);
            ASSERT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + f.size), want[i]);
            if (track == 2) {
                EXPECT_EQ(f.time, i * 40);
                EXPECT_EQ(f.sync, i % 15 == 0 ? 1 : 0);
            } else {
                EXPECT_EQ(f.time, i * 20);
            }
        }
        _tag_Frame_Info_ f{};
        // Once every written sample has been read, the next read reports MEDIA_ERR_END_OF_TRACK.
        EXPECT_EQ(Demuxer_ReadFrame(d, track, buffer.data(), uint32_t(buffer.size()), &f), MEDIA_ERR_END_OF_TRACK);
    }
}

struct EntryCase {
    const char* name;
    uint32_t kind;
    uint32_t codec;
    std::vector<uint8_t> config;
    // Entry is a fourcc value compared with Demuxer_GetSampleEntryFormat.
    uint32_t entry;  // what the reader says the sample entry is
};

class ReadBackEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ReadBackEntries, ReaderOpensEveryEntryKind)
{
    const EntryCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("out.mp4");
    {
        Writer w(path);
        uint32_t t = c.kind == kHandlerVideo ? w.add_video(video_info(c.codec), c.config)
                                             : w.add_sound(audio_info(c.codec, 8000, 1), c.config);
        // Five 32-byte sync frames, 20 ms apart.
        for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(w.frame(t, i * 20, 32, true, 20), 0);
        ASSERT_EQ(w.close(), 0);
    }
    writer_fixture::ReadBack movie(path);
    Mp4Demuxer* d = movie.demuxer();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Demuxer_GetSampleEntryFormat(d, 1), c.entry);
    uint32_t codec = 0;
    if (c.kind == kHandlerVideo) {
        _tagMEDIA2VideoInfo vi{};
        ASSERT_EQ(Demuxer_GetTrackInfo(d, 1, &vi, sizeof vi), 0);
        codec = vi.codec;
    } else {
        _tagMEDIA2AudioInfo ai{};
        ASSERT_EQ(Demuxer_GetTrackInfo(d, 1, &ai, sizeof ai), 0);
        codec = ai.codec;
    }
    // A track written with the s263 fourcc comes back as kCodecH263. Every other codec must come
    // back unchanged.
    EXPECT_EQ(codec, c.codec == fourcc("s263") ? kCodecH263 : c.codec);
    std::vector<uint8_t> buffer(256);
    _tag_Frame_Info_ f{};
    EXPECT_EQ(Demuxer_ReadFrame(d, 1, buffer.data(), uint32_t(buffer.size()), &f), 0);
}

// Each case names the sample entry its codec should produce: hvc1, mp4v, s263, samr, sowt, or mp4a
// for AAC with a configuration built by the writer.
INSTANTIATE_TEST_SUITE_P(
    Codecs, ReadBackEntries,
    ::testing::Values(
        EntryCase{"hevc", kHandlerVideo, kCodecHevc, {0, 0, 1, 0x40, 1, 5, 0, 0, 1, 0x42, 1, 6, 0, 0, 1, 0x44, 1, 7},
                  fourcc("hvc1")},
        EntryCase{"mpeg4_visual", kHandlerVideo, kCodecMpeg4Visual, {0, 0, 1, 0xB0, 1}, fourcc("mp4v")},
        EntryCase{"h263", kHandlerVideo, kCodecH263, {}, fourcc("s263")},
        EntryCase{"amr", kHandlerSound, kCodecAmrNarrow, {}, fourcc("samr")},
        EntryCase{"pcm", kHandlerSound, kCodecPcmLittle, {}, fourcc("sowt")},
        EntryCase{"aac_made_config", kHandlerSound, kCodecAac, {}, fourcc("mp4a")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
