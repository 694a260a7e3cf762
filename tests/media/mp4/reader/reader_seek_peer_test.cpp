// Seeking movies made by ffmpeg: video lands on the sync frame ffprobe marks
// at or before (mode 0) or at or after (mode 1) the time, sound on the
// sample that holds it, and the next read returns the frame the seek named.
#include <gtest/gtest.h>

#include <algorithm>

#include "media/cache_source.h"
#include "media/mp4_reader.h"
#include "peer_probe.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;

namespace {

// Owns one opened movie: the file through the cache source, a stream source made from it, and a
// demuxer over all tracks. The constructor uses EXPECT, not ASSERT, so a failed open leaves d null
// and the tests stop on their own null check. The destructor closes the demuxer before destroying
// the cache its source was made from.
struct OpenMovie {
    CacheSource* cache = nullptr;
    _tag_Stream_Source_ source{};
    Mp4Demuxer* d = nullptr;
    explicit OpenMovie(const std::string& path)
    {
        EXPECT_EQ(CacheSource_OpenFile(path.c_str(), 0, &cache), 0);
        source = CacheSource_MakeSource(cache);
        EXPECT_EQ(Demuxer_Open(&source, DEMUXER_ALL_TRACKS, &d), 0);
    }
    ~OpenMovie()
    {
        Demuxer_Close(d);
        CacheSource_Destroy(cache);
    }
};

// Times (ms) of ffprobe's key packets of a stream: presentation times, or
// decode times for fragments.
std::vector<long long> key_times(const peer::Probe& probe, const std::string& index, bool decode)
{
    std::vector<long long> out;
    for (const auto& p : probe.packets) {
        // Only packets of the given stream with 'K' in their flags count. The index string is also
        // turned into the position in probe.streams, so it must be the plain decimal stream
        // number.
        if (p.at("stream_index") != index || p.at("flags").find('K') == std::string::npos) continue;
        out.push_back(peer::to_ms(decode ? p.at("dts") : p.at("pts"), probe.streams[std::stoul(index)].at("time_base")));
    }
    // Sorted because the seek test searches these times with lower_bound.
    std::sort(out.begin(), out.end());
    return out;
}

// Both GTEST_SKIP and a failed ASSERT leave only this helper, so every caller checks
// HasFatalFailure and IsSkipped right after. The movie is 3 seconds of 160x120 video at 25 fps and
// a 48 kHz sine, with x264 given -g 12, so a key frame comes at most every 12 frames (480 ms).
void make(const TempDir& dir, const std::string& name, const std::vector<std::string>& extra, std::string& path)
{
    if (!testing_support::have_program("ffmpeg") || !testing_support::have_program("ffprobe")) GTEST_SKIP();
    path = dir.file(name);
    std::vector<std::string> args = {"-t", "3", "-c:v", "libx264", "-g", "12", "-c:a", "aac"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    ASSERT_TRUE(peer::make_movie(path, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                                        "sine=frequency=300:sample_rate=48000"},
                                 args, error))
        << error;
}

class VideoSeek : public ::testing::TestWithParam<bool> {};

TEST_P(VideoSeek, LandsOnTheSyncFrameProbeMarks)
{
    bool fragmented = GetParam();
    TempDir dir;
    std::string path;
    make(dir, "v.mp4", fragmented ? std::vector<std::string>{"-movflags", "frag_keyframe+empty_moov"}
                                  : std::vector<std::string>{},
         path);
    if (HasFatalFailure() || IsSkipped()) return;
    peer::Probe probe;
    std::string error;
    ASSERT_TRUE(peer::run_ffprobe(path, probe, error)) << error;
    // Fragmented movies are matched on decode times, plain ones on presentation times.
    auto keys = key_times(probe, "0", fragmented);
    // The targets below index keys[3] and keys.back(), so at least five key frames are required.
    ASSERT_GE(keys.size(), 5u);
    OpenMovie m(path);
    ASSERT_NE(m.d, nullptr);
    std::vector<uint8_t> buf(1 << 20);
    for (uint32_t mode : {0u, 1u}) {
        for (long long target : {keys[0] + 1, keys[1] - 1, keys[1], keys[2] + 5, keys[3] + 200, keys.back() - 1,
                                 keys[1] + 3}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " to " + std::to_string(target));
            // For keys 0, 480, 960 and target 479, lower_bound gives 480. Mode 1 wants 480. Mode 0
            // wants the key before it, 0. Target 480 itself gives 480 in both modes. In mode 1 a
            // target past the last key falls back to keys.back().
            auto after = std::lower_bound(keys.begin(), keys.end(), target);
            long long want;
            if (mode == 1) {
                want = after == keys.end() ? keys.back() : *after;
            } else {
                want = (after != keys.end() && *after == target) ? target
                       : after == keys.begin()                     ? keys[0]
                                                                   : *(after - 1);
            }
            uint32_t t = uint32_t(target);
            // Track 1 is matched with ffprobe stream 0. t goes in as the target and comes back as
            // the time the seek landed on.
            ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &t, mode), 0);
            EXPECT_EQ(t, uint32_t(want));
            _tag_Frame_Info_ f{};
            // The next read must return exactly the frame the seek reported, and it must be a sync
            // frame.
            ASSERT_EQ(Demuxer_ReadFrame(m.d, 1, buf.data(), uint32_t(buf.size()), &f), 0);
            EXPECT_EQ(f.time, uint32_t(want));
            EXPECT_EQ(f.sync, 1);
        }
    }
    // At or beyond the end: end of track, and the next read says so too.
    uint32_t t = 3000 + 1000;
    // 4000 ms lies past the 3-second movie, so a before-or-at seek answers end of track.
    EXPECT_EQ(Demuxer_SeekTrack(m.d, 1, &t, 0), int32_t(MEDIA_ERR_END_OF_TRACK));
    if (!fragmented) {
        _tag_Frame_Info_ f{};
        EXPECT_EQ(Demuxer_ReadFrame(m.d, 1, buf.data(), uint32_t(buf.size()), &f), int32_t(MEDIA_ERR_END_OF_TRACK));
    }
    // Back to the start.
    t = 0;
    // Seeking back to 0 must work again after the end-of-track answer.
    ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &t, 0), 0);
    _tag_Frame_Info_ f{};
    ASSERT_EQ(Demuxer_ReadFrame(m.d, 1, buf.data(), uint32_t(buf.size()), &f), 0);
    EXPECT_EQ(f.sync, 1);
}

INSTANTIATE_TEST_SUITE_P(Movies, VideoSeek, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "fragmented" : "plain"; });

TEST(SoundSeek, LandsOnTheSampleHoldingTheTime)
{
    TempDir dir;
    std::string path;
    make(dir, "s.mp4", {}, path);
    if (HasFatalFailure() || IsSkipped()) return;
    peer::Probe probe;
    std::string error;
    ASSERT_TRUE(peer::run_ffprobe(path, probe, error)) << error;
    std::vector<long long> starts;
    for (const auto& p : probe.packets)
        if (p.at("stream_index") == "1") starts.push_back(peer::to_ms(p.at("pts"), probe.streams[1].at("time_base")));
    OpenMovie m(path);
    ASSERT_NE(m.d, nullptr);
    std::vector<uint8_t> buf(1 << 16);
    for (long long target : {1000LL, 250LL, 2500LL, 31LL}) {
        // upper_bound minus one picks the last packet starting at or before the target. With AAC
        // frames of 1024 samples at 48 kHz (about 21.3 ms each), 31 ms falls in the second packet.
        // Every target used is at least 31, so the step back never goes before the first start.
        auto holder = std::upper_bound(starts.begin(), starts.end(), target) - 1;
        uint32_t t = uint32_t(target);
        // Track 2 is the sound, matched with ffprobe stream 1.
        ASSERT_EQ(Demuxer_SeekTrack(m.d, 2, &t, 0), 0);
        EXPECT_EQ(t, uint32_t(*holder)) << target;
        _tag_Frame_Info_ f{};
        ASSERT_EQ(Demuxer_ReadFrame(m.d, 2, buf.data(), uint32_t(buf.size()), &f), 0);
        EXPECT_EQ(f.time, uint32_t(*holder)) << target;
    }
}

}  // namespace
