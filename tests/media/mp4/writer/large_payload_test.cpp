// A payload past 4 GiB: the 'mdat' header takes its 64-bit form at offset 24
// and the chunk offsets go into 'co64'; ffprobe lists every packet at its
// place and our reader reads the last sample back. The file (about 4.3 GB)
// is written only when the disk has room, and removed at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "media/cache_source.h"
#include "media/mp4_reader.h"
#include "tests/media/mp4/writer/peer_probe.h"
#include "tests/media/mp4/writer/writer_fixture.h"

using testing_support::run;
using testing_support::TempDir;

namespace {

constexpr uint32_t kSampleBytes = 500000;
constexpr uint32_t kSamples = 8700;  // 4.35 GB
constexpr uint64_t kPayload = uint64_t(kSampleBytes) * kSamples;

void fill(std::vector<uint8_t>& s, uint32_t i)
{
    for (size_t k = 0; k < s.size(); k += 4096) s[k] = uint8_t(i + k / 4096);
    s[0] = uint8_t(i >> 8), s[1] = uint8_t(i);
}

TEST(LargePayload, SixtyFourBitMdatAndChunkOffsets)
{
    TempDir dir;
    auto space = std::filesystem::space(dir.path());
    if (space.available < kPayload + (uint64_t(2) << 30)) {
        GTEST_SKIP() << "needs " << (kPayload >> 20) + 2048 << " MB free beside the test folder, has "
                     << (space.available >> 20) << " MB";
    }
    std::string path = dir.file("large.mp4");
    std::vector<uint8_t> sample(kSampleBytes);
    {
        writer_fixture::Writer w(path);
        uint32_t a = w.add_sound();
        for (uint32_t i = 0; i < kSamples; ++i) {
            fill(sample, i);
            ASSERT_EQ(w.frame_bytes(a, sample, i * 21, true, 21), 0);
        }
        ASSERT_EQ(w.close(), 0);
    }
    struct Remove {
        std::string p;
        ~Remove() { std::filesystem::remove(p); }
    } remove_after{path};
    EXPECT_GT(std::filesystem::file_size(path), kPayload);

    // The 'mdat' header at 24: size 1, "mdat", 64-bit size.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t head[16];
    std::fseek(f, 24, SEEK_SET);
    ASSERT_EQ(std::fread(head, 1, 16, f), 16u);
    std::fclose(f);
    uint64_t size64 = 0;
    for (int k = 8; k < 16; ++k) size64 = (size64 << 8) | head[k];
    EXPECT_EQ(head[3], 1);
    EXPECT_EQ(std::string(head + 4, head + 8), "mdat");
    EXPECT_EQ(size64, kPayload + 16);

    if (testing_support::have_program("ffprobe")) {
        auto r = run({"ffprobe", "-v", "quiet", "-select_streams", "a", "-show_entries", "packet=pos,size", "-of",
                      "csv=p=0", path});
        size_t lines = 0;
        std::string last;
        for (size_t at = 0, next; (next = r.out.find('\n', at)) != std::string::npos; at = next + 1) {
            ++lines;
            last = r.out.substr(at, next - at);
        }
        EXPECT_EQ(lines, kSamples);
        EXPECT_EQ(last, std::to_string(kSampleBytes) + "," + std::to_string(40 + kPayload - kSampleBytes));
    }

    writer_fixture::ReadBack movie(path);
    Mp4Demuxer* d = movie.demuxer();
    ASSERT_NE(d, nullptr);
    uint32_t time = (kSamples - 1) * 21;
    ASSERT_EQ(Demuxer_SeekTrack(d, 1, &time, DEMUXER_SEEK_BEFORE), 0);
    std::vector<uint8_t> got(kSampleBytes);
    _tag_Frame_Info_ info{};
    int32_t r = MEDIA_OK;
    // Read on to the last sample.
    while ((r = Demuxer_ReadFrame(d, 1, got.data(), kSampleBytes, &info)) == MEDIA_OK && info.time < time) {
    }
    EXPECT_EQ(r, MEDIA_OK);
    fill(sample, kSamples - 1);
    EXPECT_TRUE(got == sample);
}

}  // namespace
