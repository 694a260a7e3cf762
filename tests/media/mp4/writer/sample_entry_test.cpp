// Sample descriptions written by the writer, read back with the tests' own
// box walker: sizes and fields of every entry kind, the configuration made
// from the sound info, descriptor lengths past one byte, and the caps on
// parameter-set counts.
#include <gtest/gtest.h>

#include "tests/media/mp4/writer/box_walk.h"
#include "tests/media/mp4/writer/writer_fixture.h"

using namespace box_walk;
using testing_support::TempDir;
using writer_fixture::audio_info;
using writer_fixture::avc_config;
using writer_fixture::video_info;
using writer_fixture::Writer;

namespace {

// Path of the sample table of the file's only track. The sound-only files below use it too.
const char* kVideoStbl = "moov/trak/mdia/minf/stbl";

// Writes a file with one video track and a single frame, checks that the write and the close both
// return 0, and returns the finished file's bytes.
std::vector<uint8_t> one_video_file(const TempDir& dir, const _tagMEDIA2VideoInfo& info, const std::vector<uint8_t>& config)
{
    Writer w(dir.file("v.mp4"));
    uint32_t v = w.add_video(info, config);
    EXPECT_EQ(w.frame(v, 0, 100), 0);
    EXPECT_EQ(w.close(), 0);
    return w.bytes();
}

// A nonzero amr_ms is passed as MUXER_PROP_AMR_DURATION before the sound track is added. Zero
// leaves the parameter untouched.
std::vector<uint8_t> one_sound_file(const TempDir& dir, const _tagMEDIA2AudioInfo& info, const std::vector<uint8_t>& config,
                                    uint32_t amr_ms = 0)
{
    Writer w(dir.file("a.mp4"));
    if (amr_ms) {
        EXPECT_EQ(Muxer_SetParam(w.muxer(), MUXER_PROP_AMR_DURATION, &amr_ms, 4), 0);
    }
    uint32_t a = w.add_sound(info, config);
    EXPECT_EQ(w.frame(a, 0, 64, true, 20), 0);
    EXPECT_EQ(w.close(), 0);
    return w.bytes();
}

// Reads an MPEG-4 descriptor length of 7-bit groups at `at`; moves `at`.
uint32_t descriptor_length(const std::vector<uint8_t>& f, uint64_t& at)
{
    uint32_t n = 0;
    // At most four bytes are read, and a set high bit means another group follows. For example,
    // 0x82 0x2C gives 2*128+44 = 300.
    for (int i = 0; i < 4; ++i) {
        uint8_t b = f.at(at++);
        n = (n << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return n;
}

TEST(SampleEntry, AvcEntryWithTenByteSpsAndFourBytePps)
{
    TempDir dir;
    auto f = one_video_file(dir, video_info(kCodecH264, 1920, 1080), avc_config(10, 4, 0x64, 0x08, 0x28));
    Box stsd = find(f, std::string(kVideoStbl) + "/stsd");
    Box avc1 = find(f, std::string(kVideoStbl) + "/stsd/avc1");
    Box avcc = find(f, std::string(kVideoStbl) + "/stsd/avc1/avcC");
    // 33 = 8 box head + 5 fixed bytes + 1 SPS count + (2 length + 10 SPS) + 1 PPS count + (2
    // length + 4 PPS).
    EXPECT_EQ(avcc.size, 33u);
    // avc1 is 86 bytes of visual sample entry fields plus 33 of avcC plus a 20-byte btrt. stsd
    // adds 16 bytes (box head, version/flags, entry count) to reach 155.
    EXPECT_EQ(avc1.size, 139u);
    EXPECT_EQ(stsd.size, 155u);
    // Offsets inside the 86-byte visual entry: width at 32, height at 34, horizontal resolution at
    // 36 (72.0 in 16.16 fixed point), depth at 82.
    EXPECT_EQ(be16(f, avc1.offset + 32), 1920u);
    EXPECT_EQ(be16(f, avc1.offset + 34), 1080u);
    EXPECT_EQ(be32(f, avc1.offset + 36), 0x00480000u);
    EXPECT_EQ(be16(f, avc1.offset + 82), 24u);
    // Profile, compatibility and level come from the SPS.
    EXPECT_EQ(f[avcc.offset + 9], 0x64);
    EXPECT_EQ(f[avcc.offset + 10], 0x08);
    EXPECT_EQ(f[avcc.offset + 11], 0x28);
    // The low two bits of 0xFF give a NAL length size minus one of 3. 0xE1 carries one SPS in its
    // low five bits. The SPS data starts at 16 with NAL header 0x67, and the PPS count follows it
    // at 16+10.
    EXPECT_EQ(f[avcc.offset + 12], 0xFF);
    EXPECT_EQ(f[avcc.offset + 13], 0xE1);
    EXPECT_EQ(be16(f, avcc.offset + 14), 10u);
    EXPECT_EQ(f[avcc.offset + 16], 0x67);
    EXPECT_EQ(f[avcc.offset + 26], 1);  // one PPS
    EXPECT_EQ(be16(f, avcc.offset + 27), 4u);
    EXPECT_EQ(find(f, std::string(kVideoStbl) + "/stsd/avc1/btrt").size, 20u);
}

TEST(SampleEntry, AvcParameterSetCountIsCappedAtThirtyOne)
{
    TempDir dir;
    std::vector<uint8_t> config;
    // Builds forty 8-byte SPS units back to back, followed by a single 4-byte PPS.
    for (int i = 0; i < 40; ++i) {
        auto one = avc_config(8, 0);
        config.insert(config.end(), one.begin(), one.end() - 5);  // SPS only
    }
    auto pps = avc_config(4, 4);
    config.insert(config.end(), pps.begin() + 8, pps.end());  // its PPS with start code
    auto f = one_video_file(dir, video_info(), config);
    Box avcc = find(f, std::string(kVideoStbl) + "/stsd/avc1/avcC");
    // The SPS count has only five bits beside the three reserved ones, so 40 units are cut to 31.
    EXPECT_EQ(f[avcc.offset + 13], 0xE0 | 31);
    // 15 = 8 box head + 5 fixed bytes + SPS count + PPS count. Each kept SPS costs 2+8 bytes and
    // the PPS costs 2+4.
    EXPECT_EQ(avcc.size, 15u + 31 * (2 + 8) + (2 + 4));
    // The PPS count sits just before the last PPS's 2-byte length and 4 bytes of data, which is 7
    // bytes from the end.
    EXPECT_EQ(f[avcc.end() - 7], 1);  // PPS count
}

TEST(SampleEntry, OtherUnitsInTheConfigurationEndAParameterSet)
{
    TempDir dir;
    auto config = avc_config(10, 4);
    // An SEI after the PPS: a unit of its own, not part of the PPS.
    config.insert(config.end(), {0, 0, 1, 0x06, 0x05, 0x01, 0xAA, 0x80});
    auto f = one_video_file(dir, video_info(), config);
    // The size is still 33, as without the SEI, so the SEI's bytes were neither appended to the
    // PPS nor stored as a parameter set.
    EXPECT_EQ(find(f, std::string(kVideoStbl) + "/stsd/avc1/avcC").size, 33u);
}

TEST(SampleEntry, HevcEntryCountsEachKindOfParameterSet)
{
    TempDir dir;
    // The units mix four-byte and three-byte start codes, and both must split the units. The NAL
    // type is the header's first byte shifted right by one: 0x40 gives 32.
    std::vector<uint8_t> config = {0, 0, 0, 1, 0x40, 0x01, 1, 2, 3,  // VPS (type 32), 5 bytes
                                   0, 0, 0, 1, 0x42, 0x01, 9, 9, 9, 9,  // SPS (33), 6 bytes
                                   0, 0, 1, 0x44, 0x01, 7};  // PPS (34), 3 bytes
    auto f = one_video_file(dir, video_info(kCodecHevc), config);
    Box hvcc = find(f, std::string(kVideoStbl) + "/stsd/hvc1/hvcC");
    // 31 = 8 box head + 23 record bytes up to and including the array count. Each array adds 1
    // type byte + 2 count bytes + 2 length bytes + the unit's data.
    EXPECT_EQ(hvcc.size, 31u + (3 + 2 + 5) + (3 + 2 + 6) + (3 + 2 + 3));
    EXPECT_EQ(find(f, std::string(kVideoStbl) + "/stsd/hvc1").size, 86 + hvcc.size + 20);
    // Record byte 21 holds the length size minus one in its low two bits, so 0x0F keeps 3 there.
    // It is followed by the array count 3, then the first array's byte 0xA0, which is the
    // completeness bit 0x80 combined with type 32.
    EXPECT_EQ(f[hvcc.offset + 29], 0x0F);
    EXPECT_EQ(f[hvcc.offset + 30], 3);
    EXPECT_EQ(f[hvcc.offset + 31], 0xA0);
    EXPECT_EQ(be16(f, hvcc.offset + 32), 1u);
    EXPECT_EQ(be16(f, hvcc.offset + 34), 5u);
}

// One audio parameter set: the track's codec, rate and channels, the configuration handed to the
// writer, and the object type and decoder-specific bytes expected in esds.
struct AudioCase {
    const char* name;
    uint32_t codec;
    uint32_t rate;
    uint32_t channels;
    std::vector<uint8_t> config;
    uint8_t object_type;
    std::vector<uint8_t> want_config;
};

class AudioEsds : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioEsds, SizesObjectTypeAndConfiguration)
{
    const AudioCase& c = GetParam();
    TempDir dir;
    auto f = one_sound_file(dir, audio_info(c.codec, c.rate, c.channels), c.config);
    // L is the decoder-specific length. esds = 12 head + ES descriptor (tag, 4-byte length, 3
    // bytes) + decoder config (tag, 4-byte length, 13 bytes) + specific info (tag, 4-byte length)
    // + L + 6-byte SL descriptor = 49 + L.
    const uint32_t L = uint32_t(c.want_config.size());
    Box esds = find(f, "moov/trak/mdia/minf/stbl/stsd/mp4a/esds");
    Box mp4a = find(f, "moov/trak/mdia/minf/stbl/stsd/mp4a");
    EXPECT_EQ(esds.size, 49u + L);
    // mp4a is 36 bytes of sound entry fields plus esds. stsd adds 16 more.
    EXPECT_EQ(mp4a.size, 85u + L);
    EXPECT_EQ(find(f, "moov/trak/mdia/minf/stbl/stsd").size, 101u + L);
    EXPECT_EQ(be16(f, mp4a.offset + 24), 2u);   // channel count 2 whatever the sound has
    // The rate field is 16.16 fixed point, and its upper half holds only the rate modulo 65536.
    EXPECT_EQ(be16(f, mp4a.offset + 32), c.rate % 65536);
    // 25 = 12 head + 8 ES descriptor bytes + decoder config tag and 4-byte length. The
    // configuration bytes start at 43, after 13 decoder config bytes and the specific info tag and
    // length.
    EXPECT_EQ(f[esds.offset + 25], c.object_type);
    std::vector<uint8_t> got(f.begin() + int64_t(esds.offset + 43), f.begin() + int64_t(esds.offset + 43 + L));
    EXPECT_EQ(got, c.want_config);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioEsds,
    ::testing::Values(AudioCase{"aac_two_bytes", kCodecAac, 48000, 2, {0x11, 0x90}, 0x40, {0x11, 0x90}},
                      AudioCase{"made_44100_stereo", kCodecAac, 44100, 2, {}, 0x40, {0x12, 0x10}},
                      AudioCase{"made_8000_mono", kCodecAac, 8000, 1, {}, 0x40, {0x15, 0x88}},
                      AudioCase{"rate_96000", kCodecAac, 96000, 2, {0x10, 0x10}, 0x40, {0x10, 0x10}},
                      AudioCase{"bsac", kCodecBsac, 48000, 2, {0xB1, 0x90}, 0x00, {0xB1, 0x90}},
                      AudioCase{"mp3", kCodecMp3, 44100, 2, {0x01}, 0x69, {0x01}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SampleEntry, SoundRateFieldKeepsTheLowSixteenBits)
{
    TempDir dir;
    auto f = one_sound_file(dir, audio_info(kCodecAac, 96000, 2), {0x10, 0x10});
    // 96000 % 65536 = 30464 = 0x7700.
    EXPECT_EQ(be16(f, find(f, "moov/trak/mdia/minf/stbl/stsd/mp4a").offset + 32), 0x7700u);
}

// Descriptor lengths past 127 and 255 are written as proper 7-bit groups:
// every length read back matches the bytes that follow it.
TEST(SampleEntry, LongConfigurationsGetSevenBitGroupLengths)
{
    // The lengths cross the one-, two- and three-group limits (127, 16383). The esds size is still
    // 49 + L for each of them, so every length takes four bytes.
    for (uint32_t L : {100u, 140u, 300u, 20000u}) {
        SCOPED_TRACE(L);
        TempDir dir;
        std::vector<uint8_t> config(L);
        for (uint32_t i = 0; i < L; ++i) config[i] = uint8_t(i * 7 + 1);
        auto f = one_sound_file(dir, audio_info(), config);
        Box esds = find(f, "moov/trak/mdia/minf/stbl/stsd/mp4a/esds");
        EXPECT_EQ(esds.size, 49u + L);
        // Byte 12 follows the box head and version/flags. The walk skips the 3 ES descriptor bytes
        // and the 13 decoder config bytes to reach each next tag.
        uint64_t at = esds.offset + 12;
        ASSERT_EQ(f[at++], 0x03);
        uint32_t es = descriptor_length(f, at);
        EXPECT_EQ(at + es, esds.end());
        at += 3;
        ASSERT_EQ(f[at++], 0x04);
        uint32_t dc = descriptor_length(f, at);
        // The decoder config ends 6 bytes before the box end, which leaves room for the SL
        // descriptor.
        EXPECT_EQ(at + dc, esds.end() - 6);
        at += 13;
        ASSERT_EQ(f[at++], 0x05);
        EXPECT_EQ(descriptor_length(f, at), L);
        EXPECT_TRUE(std::equal(config.begin(), config.end(), f.begin() + int64_t(at)));
    }
}

TEST(SampleEntry, Mpeg4VisualEsdsUsesShortLengths)
{
    for (uint32_t L : {20u, 200u}) {
        SCOPED_TRACE(L);
        TempDir dir;
        std::vector<uint8_t> config(L, 0x5A);
        auto f = one_video_file(dir, video_info(kCodecMpeg4Visual), config);
        Box esds = find(f, std::string(kVideoStbl) + "/stsd/mp4v/esds");
        // 37 = 12 head + (tag, length, 3) + (tag, length, 13) + (tag, length) + (tag, length, 1)
        // with one-byte lengths. At L = 200 all three lengths covering the configuration need two
        // bytes.
        uint32_t extra = L < 128 ? 0 : 3;  // three lengths of two bytes
        EXPECT_EQ(esds.size, 37u + L + extra);
        uint64_t at = esds.offset + 12;
        ASSERT_EQ(f[at++], 0x03);
        uint32_t es = descriptor_length(f, at);
        EXPECT_EQ(at + es, esds.end());
        // at+2 is the flags byte after the 2-byte ES id.
        EXPECT_EQ(f[at + 2], 0x1F);
        // mp4v has no btrt, unlike avc1 and hvc1.
        EXPECT_EQ(find(f, std::string(kVideoStbl) + "/stsd/mp4v").size, 86 + esds.size);
    }
}

struct FixedEntry {
    const char* name;
    bool video;
    uint32_t codec;
    const char* entry;
    uint32_t entry_size;
};

class FixedEntries : public ::testing::TestWithParam<FixedEntry> {};

TEST_P(FixedEntries, HaveTheirSizes)
{
    const FixedEntry& c = GetParam();
    TempDir dir;
    // Sound cases use 8000 Hz mono with a 160 ms AMR duration, which only the AMR entries need.
    auto f = c.video ? one_video_file(dir, video_info(c.codec), {}) : one_sound_file(dir, audio_info(c.codec, 8000, 1), {}, 160);
    Box e = find(f, std::string(kVideoStbl) + "/stsd/" + c.entry);
    EXPECT_EQ(e.size, c.entry_size);
    EXPECT_EQ(find(f, std::string(kVideoStbl) + "/stsd").size, 16 + c.entry_size);
}

// s263 = 86 + 15-byte d263, samr and sawb = 36 + 17-byte damr, QCELP's mp4a = 36 + 202-byte esds,
// and sowt is the 36 sound entry bytes with no child box.
INSTANTIATE_TEST_SUITE_P(Codecs, FixedEntries,
                         ::testing::Values(FixedEntry{"h263", true, kCodecH263, "s263", 101},
                                           FixedEntry{"s263", true, fourcc("s263"), "s263", 101},
                                           FixedEntry{"amr", false, kCodecAmrNarrow, "samr", 53},
                                           FixedEntry{"amr_wide", false, kCodecAmrWide, "sawb", 53},
                                           FixedEntry{"qcelp", false, kCodecQcelp, "mp4a", 238},
                                           FixedEntry{"pcm", false, kCodecPcmLittle, "sowt", 36}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SampleEntry, AmrConfigurationCarriesFramesPerSample)
{
    TempDir dir;
    auto f = one_sound_file(dir, audio_info(kCodecAmrNarrow, 8000, 1, 16), {}, 160);
    Box damr = find(f, std::string(kVideoStbl) + "/stsd/samr/damr");
    // damr = 8 head + 4 vendor + 1 decoder version + 2 mode set + 1 mode change period + 1 frames
    // per sample.
    EXPECT_EQ(damr.size, 17u);
    EXPECT_EQ(be32(f, damr.offset + 8), code("arcs"));
    EXPECT_EQ(f[damr.offset + 16], 8);  // 160 ms / 20
    auto q = one_sound_file(dir, audio_info(kCodecQcelp, 8000, 1), {});
    Box qcp_esds = find(q, std::string(kVideoStbl) + "/stsd/mp4a/esds");
    EXPECT_EQ(qcp_esds.size, 202u);
    EXPECT_EQ(std::string(q.begin() + int64_t(qcp_esds.offset + 8 + 64), q.begin() + int64_t(qcp_esds.offset + 8 + 70)),
              std::string("lp 13K"));
}

TEST(SampleEntry, CodecWithoutEntryWritesNoDescription)
{
    TempDir dir;
    auto f = one_sound_file(dir, audio_info(fourcc("xyz "), 8000, 1), {});
    // With an unknown fourcc the sample table is still written, but it holds no stsd at all.
    EXPECT_TRUE(exists(f, kVideoStbl));
    EXPECT_FALSE(exists(f, std::string(kVideoStbl) + "/stsd"));
}

TEST(SampleEntry, VideoWithoutConfigurationFailsTheCloseAndLeavesNoFile)
{
    TempDir dir;
    std::string path = dir.file("v.mp4");
    {
        Writer w(path);
        uint32_t v = w.add_video(video_info(), {});
        EXPECT_EQ(w.frame(v, 0, 100), 0);
        EXPECT_EQ(w.close(), MEDIA_ERR_ARGUMENT);
    }
    // The Writer is destroyed when the block ends. Since the folder is empty afterwards, neither
    // the output nor the spill file outlives the failed close.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
