// Malformed movies: each damage to a good hand-built movie gets a defined
// answer (the track dropped, the open refused, or a read refused) and never
// a read outside a box, an allocation sized by a bad count or a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "media/mp4/reader/time_convert.h"
#include "mp4_builder.h"

using namespace mp4test;

namespace {

// The offset of the first box of a type (its size field), or npos.
size_t find_box(const Bytes& b, const char* type)
{
    for (size_t i = 0; i + 8 <= b.size(); ++i)
        if (std::memcmp(&b[i + 4], type, 4) == 0) return i;
    return std::string::npos;
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

// Overwrites a 32-bit field at an offset from a box's start.
std::function<void(Bytes&)> field(const char* type, size_t offset, uint32_t value)
{
    return [=](Bytes& b) {
        size_t at = find_box(b, type);
        ASSERT_NE(at, std::string::npos) << type;
        put32(b, at + offset, value);
    };
}

struct DamageCase {
    const char* name;
    std::function<Bytes()> movie;
    std::function<void(Bytes&)> damage;
    int32_t open;       // the open's answer
    int32_t read = 0;   // the first read's answer when the open succeeds
};

std::ostream& operator<<(std::ostream& o, const DamageCase& c) { return o << c.name; }

Bytes one_video() { return build_movie({video_track(4)}); }
Bytes one_video_co64()
{
    TrackSpec t = video_track(4);
    t.co64 = true;
    return build_movie({t});
}
Bytes one_sound() { return build_movie({aac_track()}); }
Bytes one_pcm()
{
    TrackSpec s = aac_track();
    s.entry = sound_entry("sowt", 2, 16, 44100);
    return build_movie({s});
}
// A sound track whose sample description holds no entry: it has no sample rate.
Bytes sound_without_entry()
{
    TrackSpec s = aac_track();
    s.has_entry = false;
    return build_movie({s});
}
Bytes video_with_ctts_stss_elst()
{
    TrackSpec t = video_track(4);
    t.ctts = {{4, 40}};
    t.has_stss = true;
    t.stss = {1, 3};
    Box elst("elst");
    elst.u32(0).u32(1).u32(160).u32(0).u32(0x10000);
    t.trak_extra.push_back(Box("edts").add(elst));
    return build_movie({t});
}

constexpr int32_t kMalformed = MEDIA_ERR_MALFORMED;
constexpr uint32_t kHuge = 0x7FFFFFFF;

const DamageCase kCases[] = {
    // Table counts larger than their box: the only track is dropped.
    {"stts count", one_video, field("stts", 12, kHuge), kMalformed},
    {"ctts count", video_with_ctts_stss_elst, field("ctts", 12, kHuge), kMalformed},
    {"stsc count", one_video, field("stsc", 12, kHuge), kMalformed},
    {"stsz count", one_video, field("stsz", 16, kHuge), kMalformed},
    {"stss count", video_with_ctts_stss_elst, field("stss", 12, kHuge), kMalformed},
    {"stco count", one_video, field("stco", 12, 0xFFFFFFFF), kMalformed},
    {"co64 count", one_video_co64, field("co64", 12, kHuge), kMalformed},
    {"co64 of no entries", one_video_co64, field("co64", 12, 0), kMalformed},
    {"elst count", video_with_ctts_stss_elst, field("elst", 12, kHuge), kMalformed},
    {"stsd entry larger than its box", one_video, field("avc1", 0, 5000), kMalformed},
    {"esds information beyond the box", one_sound,
     [](Bytes& b) {
         size_t at = find_box(b, "esds");
         for (size_t i = at + 8; i < b.size(); ++i)
             if (b[i] == 5) {  // the DecoderSpecificInfo tag, then its length
                 b[i + 1] = 100;
                 return;
             }
     },
     kMalformed},
    {"avcC parameter set beyond the box", one_video,
     [](Bytes& b) { b[find_box(b, "avcC") + 8 + 6] = 0x7F; }, kMalformed},
    // Sizes that would never advance or would underflow.
    {"child box of 3 bytes", one_video, field("stts", 0, 3), kMalformed},
    {"track header cut short", one_video, field("tkhd", 0, 20), kMalformed},
    {"media header time scale 0", one_video, field("mdhd", 20, 0), kMalformed},
    {"sound sample rate 0", one_pcm, field("sowt", 32, 0), kMalformed},
    {"sound track without a sample entry", sound_without_entry, [](Bytes&) {}, kMalformed},
    {"movie time scale 0 with an empty edit", video_with_ctts_stss_elst,
     [](Bytes& b) {
         put32(b, find_box(b, "mvhd") + 20, 0);
         put32(b, find_box(b, "elst") + 20, 0xFFFFFFFF);
     },
     kMalformed},
    {"64-bit media data size below 16", [] { return cat({Box("ftyp").fourcc("isom").u32(0).bytes(),
                                                         {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 8},
                                                         one_video()}); },
     [](Bytes&) {}, kMalformed},
    {"movie header duration beyond 2^31 ms", one_video,
     [](Bytes& b) {
         put32(b, find_box(b, "mvhd") + 20, 1);           // time scale 1
         put32(b, find_box(b, "mvhd") + 24, 3000000);     // 3,000,000 s
     },
     int32_t(MEDIA_ERR_UNSUPPORTED)},
    // Damage that leaves the track readable.
    {"file-type box of 12 bytes", one_video,
     [](Bytes& b) {
         put32(b, 0, 12);  // no compatible brands; a 'free' box takes the rest
         put32(b, 12, 8);
         std::memcpy(&b[16], "free", 4);
     },
     0},
    {"sample size beyond the file", one_video, field("stsz", 20, 0x7FFFFFF0), 0, int32_t(MEDIA_ERR_END_OF_TRACK)},
    {"chunk offset beyond the file", one_video, field("stco", 16, 0x7FFFFFF0), 0, int32_t(MEDIA_ERR_END_OF_TRACK)},
    {"NAL length beyond the sample", one_video,
     [](Bytes& b) {
         size_t at = find_box(b, "mdat");
         put32(b, at + 8, 0x7FFFFFFF);  // cut to the sample's end
     },
     0},
};

class DamagedMovie : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedMovie, GetsADefinedAnswer)
{
    const DamageCase& c = GetParam();
    Bytes bytes = c.movie();
    c.damage(bytes);
    if (HasFatalFailure()) return;
    MemoryMovie m(bytes);
    ASSERT_EQ(m.open_result, c.open);
    if (m.open_result != 0) {
        EXPECT_EQ(m.d, nullptr);
        return;
    }
    _tag_Frame_Info_ f{};
    EXPECT_EQ(m.read(1, f, false), c.read);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedMovie, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// Boxes that belong in a track met outside one are ignored; containers
// nested past the depth limit drop the track rather than recurse on.
TEST(Malformed, StrayTrackBoxesAndDeepNesting)
{
    MovieSpec movie;
    movie.moov_extra.push_back(Box("stsd").u32(0).u32(1).add(avc1_entry(1, 1, Box("free"))));
    movie.moov_extra.push_back(Box("stts").u32(0).u32(kHuge));
    MemoryMovie stray(build_movie({video_track(2)}, movie));
    ASSERT_EQ(stray.open_result, 0);
    _tag_Frame_Info_ f{};
    EXPECT_EQ(stray.read(1, f), 0);

    TrackSpec deep = video_track(2);
    Box nest("edts");
    for (int i = 0; i < 40; ++i) nest = Box("edts").add(nest);
    deep.trak_extra.push_back(nest);
    MemoryMovie m(build_movie({deep, video_track(2)}));
    ASSERT_EQ(m.open_result, 0);
    _tag_Track_ list{};
    ASSERT_EQ(Demuxer_GetTrackList(m.d, &list), 0);
    EXPECT_EQ(list.count, 1u);
}

TEST(Malformed, ArgumentsAndCursorsAreChecked)
{
    MemoryMovie m(one_video());
    ASSERT_EQ(m.open_result, 0);
    _tag_Frame_Info_ f{};
    uint32_t t = 0;
    EXPECT_EQ(Demuxer_ReadFrame(m.d, 0, m.buffer.data(), 10, &f), 2);
    EXPECT_EQ(Demuxer_ReadFrame(m.d, 2, m.buffer.data(), 10, &f), 2);
    EXPECT_EQ(Demuxer_ReadFrame(nullptr, 1, m.buffer.data(), 10, &f), 2);
    EXPECT_EQ(Demuxer_ReadFrame(m.d, 1, m.buffer.data(), 10, nullptr), 2);
    EXPECT_EQ(Demuxer_SeekTrack(m.d, 9, &t, 0), 2);
    EXPECT_EQ(Demuxer_SeekTrack(m.d, 1, nullptr, 0), 2);
    EXPECT_EQ(Demuxer_Close(nullptr), 2);
    EXPECT_EQ(Demuxer_GetTrackList(m.d, nullptr), 2);
    Mp4Demuxer* h = nullptr;
    EXPECT_EQ(Demuxer_Open(nullptr, 1, &h), 2);
    _tag_Stream_Source_ empty{};
    EXPECT_EQ(Demuxer_Open(&empty, 1, &h), 2);
    _tag_Track_Value_ v{1, 0};
    uint32_t small = 4;
    EXPECT_EQ(Demuxer_GetParam(m.d, MEDIA_PROP_SYNC_COUNT, &v, &small), 9);
    int64_t one = 1;
    EXPECT_EQ(Demuxer_SetParam(m.d, MEDIA_PROP_SPARSE_SYNC_SEEK, &one, 4), 9);
    EXPECT_EQ(Demuxer_SetParam(m.d, 5555, &one, 8), 3);
    _tag_Track_Flag_ keep{7, 1};
    EXPECT_EQ(Demuxer_SetParam(m.d, MEDIA_PROP_KEEP_NAL_LENGTHS, &keep, sizeof keep), 2);
    const _tag_Demuxer_Functions_* fns = Demuxer_GetFunctions();
    EXPECT_EQ(fns->read_frame, &Demuxer_ReadFrame);
    EXPECT_EQ(fns->slot10, nullptr);
    EXPECT_EQ(fns->set_param, &Demuxer_SetParam);
}

// Audio decode times come from sample counts a file can make as large as it
// likes (a huge rate and chunks of 2^32 samples): the conversion saturates
// instead of overflowing.
TEST(Malformed, AudioSampleCountsToMillisecondsSaturate)
{
    struct Case {
        int64_t samples;
        uint32_t rate;
        int64_t ms;
    } const cases[] = {
        {480000, 48000, 10000},
        {47999, 48000, 999},
        {0, 48000, 0},
        {5, 0, 0},
        {-5, 48000, 0},
        {INT64_MAX, 1, INT64_MAX},
        {INT64_MAX, UINT32_MAX, int64_t(uint64_t(INT64_MAX) / UINT32_MAX * 1000 + (uint64_t(INT64_MAX) % UINT32_MAX) * 1000 / UINT32_MAX)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Demuxer_SamplesToMs(c.samples, c.rate), c.ms) << c.samples << " at " << c.rate;
}

// A size table entry claiming 100 MB in a file of a few hundred bytes: the
// track information asks the caller for no more room than the file holds,
// and the read hands out the bytes that are there with the answer of a
// short read, instead of asking for room for the whole claim.
TEST(Malformed, ASampleReachingPastTheFileAsksNoRoomForWhatIsNotThere)
{
    Bytes movie = build_movie({aac_track()});
    field("stsz", 20, 100u << 20)(movie);
    MemoryMovie m(movie);
    ASSERT_EQ(m.open_result, 0);
    _tagMEDIA2AudioInfo a{};
    ASSERT_EQ(Demuxer_GetTrackInfo(m.d, 1, &a, sizeof a), 0);
    EXPECT_LE(a.buffer_size, movie.size() + 2);  // the file, and the two-byte configuration
    _tag_Frame_Info_ f{};
    EXPECT_EQ(m.read(1, f, false), int32_t(MEDIA_ERR_END_OF_TRACK));
    EXPECT_GT(f.size, 0u);
    EXPECT_LT(f.size, movie.size());
}

}  // namespace
