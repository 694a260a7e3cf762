// Fragmented movies built by hand: defaults from 'trex' and 'tfhd', varying
// durations in a 'trun', the movie-extends duration, and the protection
// boxes kept for the caller.
#include <gtest/gtest.h>

#include <cstring>

#include "mp4_builder.h"

using namespace mp4test;

namespace {

// A key identifier of bytes 1 to 16; the tests also use it as a protection-system id.
const Bytes kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The 16-byte extended types written after 'uuid' to mark the PIFF boxes and the protection-system
// id in the PIFF header; they are used as given.
const Bytes kPiffTrackEncryption = {0x89, 0x74, 0xdb, 0xce, 0x7b, 0xe7, 0x4c, 0x51,
                                    0x84, 0xf9, 0x71, 0x48, 0xf9, 0x88, 0x25, 0x54};
const Bytes kPiffSampleEncryption = {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14,
                                     0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4};
const Bytes kPiffSystemHeader = {0xd0, 0x8a, 0x4f, 0x18, 0x10, 0xf3, 0x4a, 0x82,
                                 0xb6, 0xc8, 0x32, 0xd8, 0xab, 0xa1, 0x83, 0xd3};
const Bytes kPlayReady = {0x9a, 0x04, 0xf0, 0x79, 0x98, 0x40, 0x42, 0x86,
                          0xab, 0x92, 0xe6, 0x5b, 0xe0, 0x88, 0x5f, 0x95};

// Describes one fragment. When sizes is empty, every sample is 7 bytes. traf_extra boxes go into
// the 'traf' ahead of its 'trun'.
struct FragmentSpec {
    std::vector<uint32_t> durations;  // per sample; empty: the defaults
    std::vector<uint32_t> sizes;
    uint32_t default_duration = 1000;
    uint32_t sample_count = 0;        // with no per-sample fields
    std::vector<Box> traf_extra = {};
};

// A sound track whose samples all lie in fragments: ftyp, moov (with
// 'mvex'), then a 'moof' and 'mdat' per fragment.
Bytes fragmented_movie(const std::vector<FragmentSpec>& fragments, std::vector<Box> moov_extra = {},
                       std::vector<Box> trak_extra = {}, Box mehd = Box("mehd").u32(0).u32(4000))
{
    TrackSpec t;
    t.handler = "soun";
    t.timescale = 1000;
    t.has_entry = true;
    // One channel at 48,000 Hz with a two-byte decoder configuration.
    t.entry = mp4a_entry(1, 48000, {0x11, 0x88});
    // No sample-to-time entries, so the movie box itself holds no samples.
    t.stts = {};
    t.trak_extra = std::move(trak_extra);
    Box mvex("mvex");
    mvex.add(mehd);
    // The 'trex' for track 1: description index 1, default duration 500, default size 7, flags 0.
    mvex.add(Box("trex").u32(0).u32(1).u32(1).u32(500).u32(7).u32(0));
    MovieSpec movie;
    movie.moov_extra = {mvex};
    for (auto& b : moov_extra) movie.moov_extra.push_back(b);
    Bytes out = build_movie({t}, movie);
    // The builder's empty 'mdat' stays; fragments follow it.
    for (size_t n = 0; n < fragments.size(); ++n) {
        const FragmentSpec& f = fragments[n];
        // The explicit sample count wins; otherwise the longer per-sample list sets it.
        uint32_t count = f.sample_count ? f.sample_count : uint32_t(std::max(f.durations.size(), f.sizes.size()));
        // 'trun' flags: 0x001 adds a data offset, 0x100 per-sample durations, 0x200 per-sample
        // sizes.
        uint32_t flags = 0x001 | (f.durations.empty() ? 0 : 0x100) | (f.sizes.empty() ? 0 : 0x200);
        Bytes media;
        // Each sample is filled with n × 16 + i, so the first byte read shows fragment n, sample
        // i.
        for (uint32_t i = 0; i < count; ++i) media.resize(media.size() + (f.sizes.empty() ? 7 : f.sizes[i]), uint8_t(n * 16 + i));
        auto moof_with = [&](uint32_t data_offset) {
            Box trun("trun");
            trun.u32(flags).u32(count).u32(data_offset);
            for (uint32_t i = 0; i < count; ++i) {
                if (!f.durations.empty()) trun.u32(f.durations[i]);
                if (!f.sizes.empty()) trun.u32(f.sizes[i]);
            }
            Box traf("traf");
            // Flags 0x020008: 0x000008 adds a default duration, and 0x020000 makes data offsets
            // count from the start of the 'moof'.
            traf.add(Box("tfhd").u32(0x020008).u32(1).u32(f.default_duration));
            for (const auto& b : f.traf_extra) traf.add(b);
            traf.add(trun);
            return Box("moof").add(Box("mfhd").u32(0).u32(uint32_t(n + 1))).add(traf).bytes();
        };
        // Built once with offset 0 only to learn its size; the offset field has a fixed width, so
        // the size does not change.
        uint32_t moof_size = uint32_t(moof_with(0).size());
        // moof_size + 8 points past the 'moof' and the 'mdat' header to the first sample byte.
        out = cat({out, moof_with(moof_size + 8), Box("mdat").raw(media).bytes()});
    }
    return out;
}

TEST(Fragments, VaryingDurationsMakeADecodeTimeTable)
{
    // Fragment 1 has durations 1000, 1000 and 2000 and sizes 10, 20 and 30. Fragment 2 has three
    // default samples of 1000 units and 7 bytes, starting at 4000.
    MemoryMovie m(fragmented_movie({{{1000, 1000, 2000}, {10, 20, 30}}, {{}, {}, 1000, 3}}));
    ASSERT_EQ(m.open_result, 0);
    _tagMEDIA2AudioInfo a{};
    ASSERT_EQ(Demuxer_GetTrackInfo(m.d, 1, &a, sizeof a), 0);
    EXPECT_EQ(a.duration, 4000u);  // the movie-extends header
    EXPECT_EQ(a.buffer_size, 2u + 16384u);
    struct Want {
        uint32_t size, time, duration;
        uint8_t first;
    } want[] = {{10, 0, 1000, 0}, {20, 1000, 1000, 1}, {30, 2000, 2000, 2},
                {7, 4000, 1000, 16}, {7, 5000, 1000, 17}, {7, 6000, 1000, 18}};
    for (const auto& w : want) {
        _tag_Frame_Info_ f{};
        ASSERT_EQ(m.read(1, f), 0);
        EXPECT_EQ(f.size, w.size);
        EXPECT_EQ(f.time, w.time);
        EXPECT_EQ(f.duration, w.duration);
        EXPECT_EQ(m.buffer[0], w.first);
    }
    _tag_Frame_Info_ f{};
    EXPECT_EQ(m.read(1, f), int32_t(MEDIA_ERR_END_OF_TRACK));
    // Seeking into the second fragment.
    uint32_t time = 5500;
    // 5500 falls inside the sample that starts at 5000, and the seek moves the time there.
    ASSERT_EQ(Demuxer_SeekTrack(m.d, 1, &time, 0), 0);
    EXPECT_EQ(time, 5000u);
    ASSERT_EQ(m.read(1, f), 0);
    EXPECT_EQ(f.time, 5000u);
    EXPECT_EQ(m.buffer[0], 17);
    time = 9000;
    // The last sample ends at 7000, so 9000 lies past the track.
    EXPECT_EQ(Demuxer_SeekTrack(m.d, 1, &time, 0), int32_t(MEDIA_ERR_END_OF_TRACK));
}

TEST(Fragments, MovieExtendsDurationBeyondTheMillisecondRangeIsLeftAside)
{
    // 'mehd' claims 2^61 units at 1000 a second; the per-second index must
    // not be sized from it.
    MemoryMovie m(fragmented_movie({{{}, {}, 1000, 2}}, {}, {}, Box("mehd").u32(0x01000000).u64(uint64_t(1) << 61)));
    ASSERT_EQ(m.open_result, 0);
    _tagMEDIA2AudioInfo a{};
    ASSERT_EQ(Demuxer_GetTrackInfo(m.d, 1, &a, sizeof a), 0);
    // The duration must come out far below the 2^61 the box claims.
    EXPECT_LT(a.duration, 1000000u);
    EXPECT_EQ(Demuxer_BuildSecondIndex(m.d), 0);
    _tag_Frame_Info_ f{};
    ASSERT_EQ(m.read(1, f), 0);
    EXPECT_EQ(f.size, 7u);
}

TEST(Fragments, TrackExtendsDefaultsApply)
{
    // No default duration in 'tfhd' flags: the 'trex' default (500) holds.
    Bytes movie = fragmented_movie({{{}, {}, 0, 2}});
    // Zeroes the low flag byte of every 'tfhd', so 0x020008 becomes 0x020000. The 4-byte default
    // stays in the box, but the reader no longer takes it as a duration.
    for (size_t i = 0; i + 12 < movie.size(); ++i)
        if (std::memcmp(&movie[i + 4], "tfhd", 4) == 0) movie[i + 11] = 0x00;  // flags 0x020000
    MemoryMovie m(movie);
    ASSERT_EQ(m.open_result, 0);
    _tag_Frame_Info_ f{};
    ASSERT_EQ(m.read(1, f), 0);
    EXPECT_EQ(f.duration, 500u);
    ASSERT_EQ(m.read(1, f), 0);
    // The second sample starts one default duration after the first.
    EXPECT_EQ(f.time, 500u);
}

TEST(Protection, FirstProtectionDataIsKept)
{
    Box first("pssh"), second("pssh");
    // Version 0, the system id, a data size of 3, then AA BB CC; the second box carries 2 bytes.
    first.u32(0).raw(kKey).u32(3).u8(0xAA).u8(0xBB).u8(0xCC);
    second.u32(0).raw(kKey).u32(2).u8(1).u8(2);
    Bytes movie = fragmented_movie({{{}, {}, 1000, 2}}, {first, second});
    MemoryMovie m(movie);
    ASSERT_EQ(m.open_result, 0);
    _tag_Track_Value_ v{1, 0};
    uint32_t len = sizeof v;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_PROTECTION_SIZE, &v, &len), 0);
    // The size is that of the first 'pssh'.
    EXPECT_EQ(v.value, 3u);
    uint8_t out[3] = {};
    _tag_Protection_Data_ data{};
    data.track_id = 1;
    data.buffer = out;
    data.size = 2;  // the capacity of the caller's buffer
    len = sizeof data;
    // The 2-byte buffer is too small: the call answers 9 and writes the 3 bytes it needs into
    // size, so the repeated call then succeeds.
    EXPECT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_PROTECTION_DATA, &data, &len), 9);
    EXPECT_EQ(data.size, 3u);
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_PROTECTION_DATA, &data, &len), 0);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[2], 0xCC);
    v = {1, 0};
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_SCHEME, &v, &len), 0);
    // A 'pssh' alone sets no scheme.
    EXPECT_EQ(v.value, kSchemeNone);
}

TEST(Protection, PiffBoxesReachTheCaller)
{
    Box header("uuid");
    // Version and flags 0, the system id, a data size of 4, then four data bytes.
    header.raw(kPiffSystemHeader).u32(0).raw(kPlayReady).u32(4).u32(0x01020304);
    Box track_enc("uuid");
    // A 24-bit value of 1, an IV size of 8, then the key id.
    track_enc.raw(kPiffTrackEncryption).u32(0).u16(0).u8(1).u8(8).raw(kKey);
    Box sample_enc("uuid");
    // Flags 2 (subsample entries present) and two samples.
    sample_enc.raw(kPiffSampleEncryption).u32(2).u32(2);
    // Sample 1 has an IV of eight 1s and one subsample of 5 clear and 100 protected bytes; sample
    // 2 has an IV of 2s and no subsamples.
    sample_enc.raw({1, 1, 1, 1, 1, 1, 1, 1}).u16(1).u16(5).u32(100);
    sample_enc.raw({2, 2, 2, 2, 2, 2, 2, 2}).u16(0);
    FragmentSpec frag{{}, {}, 1000, 2, {sample_enc}};
    MemoryMovie m(fragmented_movie({frag}, {header}, {track_enc}));
    ASSERT_EQ(m.open_result, 0);
    _tag_Track_Value_ v{1, 0};
    uint32_t len = sizeof v;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_SCHEME, &v, &len), 0);
    EXPECT_EQ(v.value, kSchemePiff);
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_PROTECTION_SIZE, &v, &len), 0);
    EXPECT_EQ(v.value, 4u);
    _tag_Encryption_Info_ enc{1, 0, 0, {}};
    len = sizeof enc;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_ENCRYPTION, &enc, &len), 0);
    EXPECT_EQ(enc.protected_flag, 1u);
    EXPECT_EQ(enc.iv_size, 8u);
    // The last byte of kKey.
    EXPECT_EQ(enc.key_id[15], 16);
    const _tag_Sample_Encryption_* e = nullptr;
    _tag_Frame_Info_ f{};
    ASSERT_EQ(Demuxer_ReadFrameEx(m.d, 1, m.buffer.data(), uint32_t(m.buffer.size()), &f, &e), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->iv[0], 1u);
    // The IV is 8 bytes, so the bytes after it read as zero.
    EXPECT_EQ(e->iv[8], 0u);
    ASSERT_EQ(e->subsample_count, 1u);
    EXPECT_EQ(e->subsamples[0].clear_bytes, 5u);
    EXPECT_EQ(e->subsamples[0].protected_bytes, 100u);
    ASSERT_EQ(Demuxer_ReadFrameEx(m.d, 1, m.buffer.data(), uint32_t(m.buffer.size()), &f, &e), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->iv[7], 2u);
    EXPECT_EQ(e->subsample_count, 0u);
}

// A protected entry ('encv' with 'frma', 'schm' and 'tenc') stays readable
// with its scheme and default key.
TEST(Protection, CencTrackKeepsItsScheme)
{
    TrackSpec t = video_track(3);
    Box sinf("sinf");
    sinf.add(Box("frma").fourcc("avc1"));
    // Version 0, scheme 'cenc', scheme version 0x10000.
    sinf.add(Box("schm").u32(0).fourcc("cenc").u32(0x10000));
    // 0x00000110 puts a protected flag of 1 and an IV size of 16 (0x10) in its low two bytes.
    sinf.add(Box("schi").add(Box("tenc").u32(0).u32(0x00000110).raw(kKey)));
    Box entry("encv");
    // A visual sample entry: 6 reserved bytes, reference index 1, 16 bytes of zero, 64 × 48, 72
    // dpi in 16.16, a frame count of 1 and a 32-byte name.
    entry.zeros(6).u16(1).zeros(16).u16(64).u16(48).u32(0x480000).u32(0x480000).u32(0).u16(1).zeros(32);
    // A depth of 24 and -1, then the AVC configuration and the protection box.
    entry.u16(24).u16(0xFFFF).add(avcc_box(0xFF, {{0x67}}, {{0x68}})).add(sinf);
    t.entry = entry;
    MemoryMovie m(build_movie({t}));
    ASSERT_EQ(m.open_result, 0);
    // The entry keeps its 'encv' format, while the codec comes from the 'avc1' in 'frma'.
    EXPECT_EQ(Demuxer_GetSampleEntryFormat(m.d, 1), fourcc("encv"));
    _tagMEDIA2VideoInfo info{};
    ASSERT_EQ(Demuxer_GetTrackInfo(m.d, 1, &info, sizeof info), 0);
    EXPECT_EQ(info.codec, kCodecH264);
    _tag_Track_Value_ v{1, 0};
    uint32_t len = sizeof v;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_SCHEME, &v, &len), 0);
    EXPECT_EQ(v.value, kSchemeCenc);
    _tag_Encryption_Info_ enc{1, 0, 0, {}};
    len = sizeof enc;
    ASSERT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_ENCRYPTION, &enc, &len), 0);
    EXPECT_EQ(enc.protected_flag, 1u);
    EXPECT_EQ(enc.iv_size, 16u);
    EXPECT_EQ(enc.key_id[0], 1);
    _tag_Frame_Info_ f{};
    EXPECT_EQ(m.read(1, f), 0);
}

// Counts and sizes in fragment and protection boxes that reach beyond their
// box get a defined answer.
TEST(Fragments, DamagedCountsAreRefused)
{
    // A 'trun' announcing more per-sample durations than its box holds.
    Bytes trun_overrun = fragmented_movie({{{1000, 1000}, {}}});
    for (size_t i = 0; i + 16 < trun_overrun.size(); ++i)
        if (std::memcmp(&trun_overrun[i + 4], "trun", 4) == 0) trun_overrun[i + 12] = 0x7F;
    MemoryMovie a(trun_overrun);  // the fragment is indexed at the first read
    ASSERT_EQ(a.open_result, 0);
    _tag_Frame_Info_ first{};
    EXPECT_EQ(a.read(1, first), int32_t(MEDIA_ERR_MALFORMED));

    // A 'trun' of defaults alone announcing a million samples in a file of a
    // few hundred bytes: refused rather than listed.
    Bytes million = fragmented_movie({{{}, {}, 1000, 2}});
    for (size_t i = 0; i + 16 < million.size(); ++i)
        if (std::memcmp(&million[i + 4], "trun", 4) == 0) {
            // Bytes 13 to 15 of the count become 0x0F4240, which is 1,000,000.
            million[i + 13] = 0x0F, million[i + 14] = 0x42, million[i + 15] = 0x40;
        }
    MemoryMovie m(million);
    ASSERT_EQ(m.open_result, 0);
    _tag_Frame_Info_ none{};
    EXPECT_EQ(m.read(1, none), int32_t(MEDIA_ERR_MALFORMED));

    // Protection-system data larger than its 'pssh'.
    Box pssh("pssh");
    // Claims 1,000 bytes of data where only one follows.
    pssh.u32(0).raw(kKey).u32(1000).u8(1);
    MemoryMovie b(fragmented_movie({{{}, {}, 1000, 2}}, {pssh}));
    EXPECT_EQ(b.open_result, int32_t(MEDIA_ERR_MALFORMED));

    // PIFF sample encryption of no IV and no subsamples announcing a million
    // entries, which take no bytes: refused rather than held.
    {
        Box track_enc("uuid");
        // An IV size of 0: with no subsample flag, the entries take no bytes.
        track_enc.raw(kPiffTrackEncryption).u32(0).u16(0).u8(1).u8(0).raw(kKey);
        Box sample_enc("uuid");
        sample_enc.raw(kPiffSampleEncryption).u32(0).u32(1000000);
        MemoryMovie e(fragmented_movie({{{}, {}, 1000, 2, {sample_enc}}}, {}, {track_enc}));
        ASSERT_EQ(e.open_result, 0);
        _tag_Frame_Info_ f{};
        EXPECT_EQ(e.read(1, f), int32_t(MEDIA_ERR_MALFORMED));
    }

    // PIFF sample encryption with 17-byte IVs, and with more samples than its box holds.
    for (uint8_t iv : {uint8_t(17), uint8_t(8)}) {
        Box track_enc("uuid");
        track_enc.raw(kPiffTrackEncryption).u32(0).u16(0).u8(1).u8(iv).raw(kKey);
        Box sample_enc("uuid");
        // 17-byte IVs for 2 samples need 34 bytes, and 8-byte IVs for 1,000 samples need 8,000;
        // each box holds only 16.
        sample_enc.raw(kPiffSampleEncryption).u32(0).u32(iv == 8 ? 1000 : 2).zeros(16);
        MemoryMovie c(fragmented_movie({{{}, {}, 1000, 2, {sample_enc}}}, {}, {track_enc}));
        ASSERT_EQ(c.open_result, 0);
        _tag_Frame_Info_ f{};
        EXPECT_EQ(c.read(1, f), int32_t(MEDIA_ERR_MALFORMED)) << int(iv);
    }
}

}  // namespace
