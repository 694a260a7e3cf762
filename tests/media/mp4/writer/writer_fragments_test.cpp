// The fragmented layout: the head with an empty movie box and 'mvex', one
// 'moof'/'mdat' pair per completed fragment of a track (cut at the
// duration limit and before video sync samples), each on disk before the
// writer closes, and samples our reader reads back in order.
#include <gtest/gtest.h>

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

}  // namespace
