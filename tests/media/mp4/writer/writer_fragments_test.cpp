// The fragmented layout: the head with an empty movie box and 'mvex', one
// 'moof'/'mdat' pair per completed fragment of a track (cut at the
// duration limit and before video sync samples), each on disk before the
// writer closes, and samples our reader reads back in order.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/media/mp4/writer/box_walk.h"
#include "tests/media/mp4/writer/writer_fixture.h"

namespace {

using namespace writer_fixture;
using testing_support::TempDir;

std::vector<std::string> top_names(const std::vector<uint8_t>& file)
{
    std::vector<std::string> names;
    for (const auto& b : box_walk::top_level(file)) names.push_back(box_walk::name(b.type));
    return names;
}

void set_fragments(Writer& w, _tag_Muxer_Fragments_ limits, int32_t want = 0)
{
    EXPECT_EQ(Muxer_SetParam(w.muxer(), MUXER_PROP_FRAGMENTS, &limits, sizeof limits), want);
}

TEST(WriterFragments, PropertyOnlyBeforeTheFirstFrame)
{
    TempDir dir;
    Writer w(dir.file("out.mp4"));
    uint32_t v = w.add_video();
    _tag_Muxer_Fragments_ limits{100, 0, 0, 1};
    EXPECT_EQ(Muxer_SetParam(w.muxer(), MUXER_PROP_FRAGMENTS, &limits, 8), MEDIA_ERR_TOO_SMALL);
    set_fragments(w, limits);
    ASSERT_EQ(w.frame(v, 0, 100), 0);
    set_fragments(w, limits, MEDIA_ERR_UNSUPPORTED);
    EXPECT_EQ(w.close(), 0);
}

// A video track without its configuration cannot have its head written:
// the frame is refused and the writer keeps working once it has one.
TEST(WriterFragments, HeadWaitsForTheVideoConfiguration)
{
    TempDir dir;
    Writer w(dir.file("out.mp4"));
    uint32_t s = w.add_sound();
    uint32_t v = w.add_video(video_info(), {});
    set_fragments(w, {100, 0, 0, 0});
    EXPECT_EQ(w.frame(s, 0, 50), MEDIA_ERR_ARGUMENT);
    w.set_config(v, avc_config());
    EXPECT_EQ(w.frame(s, 0, 50), 0);
    EXPECT_EQ(w.frame(v, 0, 100), 0);
    EXPECT_EQ(w.close(), 0);
}

TEST(WriterFragments, FragmentsReachTheFileAsTheyComplete)
{
    TempDir dir;
    const std::string path = dir.file("out.mp4");
    Writer w(path);
    uint32_t s = w.add_sound(audio_info(kCodecAac, 48000, 2), {0x11, 0x90});
    uint32_t v = w.add_video();
    set_fragments(w, {100, 0, 0, 1});
    // Video at 0, 40, 80 (sync), 120, 160, 200 ms; sound every 20 ms.
    for (uint32_t t = 0; t <= 200; t += 20) {
        ASSERT_EQ(w.frame(s, t, 30), 0);
        if (t % 40 == 0) {
            ASSERT_EQ(w.frame(v, t, 200 + t, t == 0 || t == 80), 0);
        }
    }
    // Before the close: the head and the completed fragments are on disk.
    auto early = w.bytes();
    auto names = top_names(early);
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3), (std::vector<std::string>{"ftyp", "free", "moov"}));
    EXPECT_EQ(box_walk::find(early, "moov/mvex/mehd").size, 16u);
    EXPECT_EQ(names.back(), "mdat");

    ASSERT_EQ(w.close(), 0);
    auto file = w.bytes();
    names = top_names(file);
    for (size_t i = 3; i < names.size(); ++i) EXPECT_EQ(names[i], (i - 3) % 2 == 0 ? "moof" : "mdat") << i;
    EXPECT_EQ(box_walk::be32(file, box_walk::find(file, "moov/trak#2/mdia/minf/stbl/stsz").body() + 8), 0u);
    // 'mehd' holds the longest track: video 0..240 ms (the last sample takes
    // the step before it), in 1/100,000 s.
    EXPECT_EQ(box_walk::be32(file, box_walk::find(file, "moov/mvex/mehd").body() + 4), 24000u);
    EXPECT_TRUE(box_walk::exists(file, "moov/mvex/trex#2"));

    // The video's first fragment ends before the sync sample at 80 ms.
    std::vector<uint32_t> video_counts;
    for (const auto& b : box_walk::top_level(file)) {
        if (box_walk::name(b.type) != "moof") continue;
        auto traf = box_walk::children(file, box_walk::children(file, b)[1]);
        uint32_t track = box_walk::be32(file, traf[0].body() + 4);
        if (track == v) video_counts.push_back(box_walk::be32(file, traf[1].body() + 4));
    }
    EXPECT_EQ(video_counts, (std::vector<uint32_t>{2, 3, 1}));

    // Our reader walks the fragments: every sample with its time and sync flag.
    ReadBack movie(path);
    ASSERT_NE(movie.demuxer(), nullptr);
    std::vector<uint8_t> buffer(4096);
    std::vector<uint32_t> times;
    std::vector<int64_t> syncs;
    _tag_Frame_Info_ info{};
    while (Demuxer_ReadFrame(movie.demuxer(), v, buffer.data(), uint32_t(buffer.size()), &info) == 0) {
        times.push_back(info.time);
        syncs.push_back(info.sync);
    }
    EXPECT_EQ(times, (std::vector<uint32_t>{0, 40, 80, 120, 160, 200}));
    EXPECT_EQ(syncs, (std::vector<int64_t>{1, 0, 1, 0, 0, 0}));
    size_t sound = 0;
    while (Demuxer_ReadFrame(movie.demuxer(), s, buffer.data(), uint32_t(buffer.size()), &info) == 0) ++sound;
    EXPECT_EQ(sound, 11u);
}

// The tracks of a fragment's moof boxes in the file as it stands.
std::vector<uint32_t> fragment_tracks(const std::vector<uint8_t>& file)
{
    std::vector<uint32_t> tracks;
    for (const auto& b : box_walk::top_level(file)) {
        if (box_walk::name(b.type) != "moof") continue;
        auto traf = box_walk::children(file, box_walk::children(file, b)[1]);
        tracks.push_back(box_walk::be32(file, traf[0].body() + 4));
    }
    return tracks;
}

// Pictures that start later than sound (an encoder's delay): the sound's
// complete fragments wait until the video has a sample and then go to the
// file together with it, so a file cut off at any point after its first
// fragment holds every track; a track that never gets a sample holds the
// others back for at most 2 s.
TEST(WriterFragments, TheFirstFragmentsInTheFileHoldEveryTrack)
{
    TempDir dir;
    Writer w(dir.file("out.mp4"));
    uint32_t s = w.add_sound(audio_info(kCodecAac, 48000, 2), {0x11, 0x90});
    uint32_t v = w.add_video();
    set_fragments(w, {100, 0, 0, 1});
    for (uint32_t t = 0; t < 300; t += 20) ASSERT_EQ(w.frame(s, t, 30), 0);
    EXPECT_EQ(fragment_tracks(w.bytes()), std::vector<uint32_t>{}) << "sound alone waits";
    ASSERT_EQ(w.frame(v, 300, 200, true), 0);
    ASSERT_EQ(w.frame(s, 300, 30), 0);
    EXPECT_EQ(fragment_tracks(w.bytes()), (std::vector<uint32_t>{s, v}));
    ASSERT_EQ(w.close(), 0);

    Writer lone(dir.file("lone.mp4"));
    s = lone.add_sound(audio_info(kCodecAac, 48000, 2), {0x11, 0x90});
    lone.add_video();
    set_fragments(lone, {100, 0, 0, 1});
    uint32_t t = 0;
    for (; fragment_tracks(lone.bytes()).empty() && t < 5000; t += 20) ASSERT_EQ(lone.frame(s, t, 30), 0);
    // Each sound sample is written when the next one gives its duration.
    EXPECT_GE(t, 2000u);
    EXPECT_LE(t, 2100u) << "the sound's first fragment is written when it has lasted 2 s";
    EXPECT_EQ(lone.close(), 0);
}

// The tracks of the fragments that stand whole, 'moof' and 'mdat', in a
// file read while it is being written (box_walk takes a box that is not
// whole for a fault): the walk stops at such a box or at one that runs to
// the end of the file (size 0).
std::vector<uint32_t> whole_fragment_tracks(const std::vector<uint8_t>& file)
{
    std::vector<uint32_t> tracks;
    uint32_t pending = 0;
    for (uint64_t at = 0; at + 8 <= file.size();) {
        const uint64_t size = box_walk::be32(file, at);
        if (size < 8 || at + size > file.size()) break;
        const std::string type = box_walk::name(box_walk::be32(file, at + 4));
        // 'moof' header, 'mfhd' (16 bytes), 'traf' header, 'tfhd' header,
        // version and flags, then the track id.
        if (type == "moof" && size >= 48) pending = box_walk::be32(file, at + 44);
        if (type == "mdat" && pending != 0) tracks.push_back(pending), pending = 0;
        at += size;
    }
    return tracks;
}

// What a recording cut off at any moment holds: at every write the writer
// makes, the file as it stands on disk has no whole fragment yet or whole
// fragments of both tracks, even when the first fragments are larger than
// the output's cache and reach the file in several blocks, and when the
// close writes them.
namespace cut_off {
std::string path;
std::vector<std::vector<uint32_t>> lone_track_states;
int32_t write(void* handle, const void* data, uint32_t* length)
{
    const auto tracks = whole_fragment_tracks(testing_support::read_file(path));
    if (!tracks.empty() && std::count(tracks.begin(), tracks.end(), tracks.front()) == long(tracks.size()))
        lone_track_states.push_back(tracks);
    return CacheSink_Write(handle, data, length);
}
}  // namespace cut_off

TEST(WriterFragments, TheFirstFragmentsOfEveryTrackReachTheFileAtOnce)
{
    // Two seconds, and a movie that ends before its first fragment is complete.
    for (const uint32_t length : {2000u, 400u}) {
        SCOPED_TRACE("movie of " + std::to_string(length) + " ms");
        TempDir dir;
        cut_off::path = dir.file("out.mp4");
        cut_off::lone_track_states.clear();
        void* output = nullptr;
        ASSERT_EQ(MuxFile_Open(cut_off::path.c_str(), &output), 0);
        SysFileHandle* spill = SysFile_Open(dir.file("spill").c_str(), SYS_FILE_WRITE_UPDATE);
        const _tag_Stream_Sink_ ops = {cut_off::write, CacheSink_Read, CacheSink_Seek, CacheSink_Tell,
                                       CacheSink_GetSize};
        _tag_Muxer_Param_ param{output, spill, 0};
        MuxerContext* m = nullptr;
        ASSERT_EQ(Muxer_Create(&ops, &param, &m), 0);
        const auto sound_info = audio_info(kCodecAac, 48000, 2);
        const auto picture_info = video_info();
        uint32_t s = 0, v = 0;
        ASSERT_EQ(Muxer_AddTrack(m, kHandlerSound, &sound_info, sizeof sound_info, &s), 0);
        ASSERT_EQ(Muxer_AddTrack(m, kHandlerVideo, &picture_info, sizeof picture_info, &v), 0);
        std::vector<uint8_t> sound_config{0x11, 0x90};
        _tagMEDIA2SPECFICINFO sc{s, sound_config.data(), uint32_t(sound_config.size())};
        ASSERT_EQ(Muxer_SetParam(m, MUXER_PROP_DECODER_CONFIG, &sc, sizeof sc), 0);
        const auto config = avc_config();
        _tagMEDIA2SPECFICINFO vc{v, const_cast<uint8_t*>(config.data()), uint32_t(config.size())};
        ASSERT_EQ(Muxer_SetParam(m, MUXER_PROP_DECODER_CONFIG, &vc, sizeof vc), 0);
        const _tag_Muxer_Fragments_ limits{500, 0, 0, 1};
        ASSERT_EQ(Muxer_SetParam(m, MUXER_PROP_FRAGMENTS, &limits, sizeof limits), 0);
        // 150,000-byte pictures every 100 ms: the first video fragment is three
        // times the 512 KiB cache.
        std::vector<uint8_t> picture(150000, 0x55), sound(300, 0x21);
        // One length-prefixed NAL unit.
        const uint32_t nal = uint32_t(picture.size() - 4);
        picture[0] = uint8_t(nal >> 24), picture[1] = uint8_t(nal >> 16), picture[2] = uint8_t(nal >> 8);
        picture[3] = uint8_t(nal), picture[4] = 0x65;
        for (uint32_t t = 0; t < length; t += 20) {
            _tag_Frame_Info_ f{};
            f.size = uint32_t(sound.size());
            f.time = t;
            f.duration = 20;
            ASSERT_EQ(Muxer_WriteFrame(m, s, sound.data(), &f), 0);
            if (t % 100 != 0) continue;
            f = {};
            f.size = uint32_t(picture.size());
            f.time = t;
            f.sync = t % 1000 == 0;
            ASSERT_EQ(Muxer_WriteFrame(m, v, picture.data(), &f), 0);
        }
        ASSERT_EQ(Muxer_Close(m), 0);
        ASSERT_EQ(MuxFile_Close(output), 0);
        SysFile_Close(spill);
        EXPECT_EQ(cut_off::lone_track_states, std::vector<std::vector<uint32_t>>{})
            << "the file held fragments of one track only";
        const auto tracks = fragment_tracks(testing_support::read_file(cut_off::path));
        ASSERT_GE(tracks.size(), std::max(2u, length / 500 * 2));
        EXPECT_EQ(std::count(tracks.begin(), tracks.begin() + 2, s), 1);
        EXPECT_EQ(std::count(tracks.begin(), tracks.begin() + 2, v), 1);
    }
}

// A file system that fills up (a file-size limit in a child process): the
// write of a fragment fails half way, the writer answers the failure from
// then on, and the file is cut back to the end of the last fragment written
// whole, with 'mehd' saying how long that is, so a reader reads every sample
// left to the end of the file.
TEST(WriterFragments, AFailedWriteLeavesTheFileEndingAtItsLastCompleteFragment)
{
    TempDir dir;
    const std::string path = dir.file("out.mp4");
    constexpr rlim_t kRoom = 200 * 1024;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kRoom, kRoom};
        setrlimit(RLIMIT_FSIZE, &limit);
        void* output = nullptr;
        if (MuxFile_Open(path.c_str(), &output) != 0) _exit(10);
        SysFileHandle* spill = SysFile_Open(dir.file("spill").c_str(), SYS_FILE_WRITE_UPDATE);
        const _tag_Stream_Sink_ ops = {CacheSink_Write, CacheSink_Read, CacheSink_Seek, CacheSink_Tell,
                                       CacheSink_GetSize};
        _tag_Muxer_Param_ param{output, spill, 0};
        MuxerContext* m = nullptr;
        if (Muxer_Create(&ops, &param, &m) != 0) _exit(11);
        auto info = video_info();
        uint32_t v = 0;
        Muxer_AddTrack(m, kHandlerVideo, &info, sizeof info, &v);
        const auto config = avc_config();
        _tagMEDIA2SPECFICINFO c{v, const_cast<uint8_t*>(config.data()), uint32_t(config.size())};
        Muxer_SetParam(m, MUXER_PROP_DECODER_CONFIG, &c, sizeof c);
        const _tag_Muxer_Fragments_ limits{100, 0, 0, 1};
        Muxer_SetParam(m, MUXER_PROP_FRAGMENTS, &limits, sizeof limits);
        // 7,000-byte pictures every 40 ms, a sync picture every 80 ms: a
        // fragment of 14,000 bytes at a time.
        int32_t r = 0;
        uint32_t i = 0;
        std::vector<uint8_t> frame(7000, 0x55);
        for (; i < 1000 && r == 0; ++i) {
            frame[0] = 0, frame[1] = 0, frame[2] = 0x1B, frame[3] = 0x54;  // one length-prefixed NAL unit
            _tag_Frame_Info_ f{};
            f.size = uint32_t(frame.size());
            f.time = i * 40;
            f.sync = i % 2 == 0;
            r = Muxer_WriteFrame(m, v, frame.data(), &f);
        }
        const int32_t status = Muxer_GetStatus(m);
        _tag_Frame_Info_ f{};
        f.size = uint32_t(frame.size());
        f.time = i * 40;
        const int32_t after = Muxer_WriteFrame(m, v, frame.data(), &f);
        const int32_t closed = Muxer_Close(m);
        MuxFile_Close(output);
        SysFile_Close(spill);
        // The failure is the writer's answer, to the close too.
        _exit(r == MEDIA_ERR_WRITE && status == r && after == r && closed == r ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const auto file = testing_support::read_file(path);
    ASSERT_LE(file.size(), size_t(kRoom));
    // Whole boxes to the end: the head, then 'moof' and 'mdat' pairs.
    uint64_t end = 0;
    size_t fragments = 0;
    for (const auto& b : box_walk::top_level(file)) {
        end = b.end();
        fragments += box_walk::name(b.type) == "moof";
    }
    EXPECT_EQ(end, file.size());
    auto names = top_names(file);
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(names.back(), "mdat");
    EXPECT_GT(fragments, 5u);
    // Two pictures of 40 ms per fragment.
    EXPECT_EQ(box_walk::be32(file, box_walk::find(file, "moov/mvex/mehd").body() + 4), fragments * 80 * 100);
    ReadBack movie(path);
    ASSERT_NE(movie.demuxer(), nullptr);
    std::vector<uint8_t> buffer(8192);
    _tag_Frame_Info_ info{};
    uint32_t read = 0;
    int32_t r = 0;
    while ((r = Demuxer_ReadFrame(movie.demuxer(), 1, buffer.data(), uint32_t(buffer.size()), &info)) == 0) {
        EXPECT_EQ(info.time, read * 40);
        ++read;
    }
    EXPECT_EQ(r, MEDIA_ERR_END_OF_TRACK);
    EXPECT_EQ(read, fragments * 2);
}

}  // namespace
