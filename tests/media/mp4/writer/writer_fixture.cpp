/*
 * Builds the info records, decoder configurations and sample payloads that the writer tests feed
 * in, and wraps the writer and reader C APIs in RAII classes. Writer opens an Mp4Output on a path
 * and reaches its muxer through muxer() for every track, property and frame call. It closes the
 * output either through close(), which returns the result, or in the destructor. ReadBack opens a
 * file through a CacheSource, then a demuxer over all tracks, and tears them down in reverse
 * order. Setup checks use non-fatal EXPECT, so a test keeps running after a failed open.
 */
#include "tests/media/mp4/writer/writer_fixture.h"

#include <gtest/gtest.h>

namespace writer_fixture {

_tagMEDIA2VideoInfo video_info(uint32_t codec, uint32_t width, uint32_t height)
{
    _tagMEDIA2VideoInfo v{};
    v.codec = codec;
    v.width = width;
    v.height = height;
    v.frame_rate = 25.0f;
    return v;
}

_tagMEDIA2AudioInfo audio_info(uint32_t codec, uint32_t rate, uint32_t channels, uint32_t bits)
{
    _tagMEDIA2AudioInfo a{};
    a.codec = codec;
    a.sample_rate = rate;
    a.channels = channels;
    a.bits_per_sample = bits;
    return a;
}

std::vector<uint8_t> avc_config(size_t sps_bytes, size_t pps_bytes, uint8_t profile, uint8_t compatibility,
                                uint8_t level)
{
    // With the defaults (10, 4), the SPS is 0x67, the three given bytes and six filler bytes 0x14
    // to 0x19, ten bytes in all. The loop starts at 4 because the header and three bytes are
    // already in place, so a sps_bytes below 4 still gives four.
    std::vector<uint8_t> c = {0, 0, 0, 1, 0x67, profile, compatibility, level};
    for (size_t i = 4; i < sps_bytes; ++i) c.push_back(uint8_t(0x10 + i));
    c.insert(c.end(), {0, 0, 0, 1, 0x68});
    // The PPS counts its 0x68 header, so pps_bytes 4 gives 0x68, 0x21, 0x22, 0x23.
    for (size_t i = 1; i < pps_bytes; ++i) c.push_back(uint8_t(0x20 + i));
    return c;
}

Writer::Writer(const std::string& path) : path_(path)
{
    EXPECT_EQ(Mp4Output_Open(path.c_str(), &out_), 0);
}

Writer::~Writer()
{
    if (out_) Mp4Output_Close(out_);
}

MuxerContext* Writer::muxer() { return Mp4Output_Muxer(out_); }

uint32_t Writer::add_video(const _tagMEDIA2VideoInfo& info, const std::vector<uint8_t>& config)
{
    uint32_t id = 0;
    EXPECT_EQ(Muxer_AddTrack(muxer(), kHandlerVideo, &info, sizeof info, &id), 0);
    if (!config.empty()) set_config(id, config);
    return id;
}

uint32_t Writer::add_sound(const _tagMEDIA2AudioInfo& info, const std::vector<uint8_t>& config)
{
    uint32_t id = 0;
    EXPECT_EQ(Muxer_AddTrack(muxer(), kHandlerSound, &info, sizeof info, &id), 0);
    if (!config.empty()) set_config(id, config);
    return id;
}

void Writer::set_config(uint32_t track, const std::vector<uint8_t>& config)
{
    _tagMEDIA2SPECFICINFO c{track, const_cast<uint8_t*>(config.data()), uint32_t(config.size())};
    EXPECT_EQ(Muxer_SetParam(muxer(), MUXER_PROP_DECODER_CONFIG, &c, sizeof c), 0);
}

void Writer::set_name(uint32_t track, const std::string& name)
{
    _tag_TrackString_ s{track, name.c_str(), uint32_t(name.size())};
    EXPECT_EQ(Muxer_SetParam(muxer(), MUXER_PROP_HANDLER_NAME, &s, sizeof s), 0);
}

void Writer::set_value(int32_t id, uint32_t track, uint32_t value)
{
    _tag_Track_Value_ v{track, value};
    EXPECT_EQ(Muxer_SetParam(muxer(), id, &v, sizeof v), 0);
}

int32_t Writer::frame(uint32_t track, uint32_t time, uint32_t size, bool sync, uint32_t duration)
{
    // The filler is the low byte of the time. From five bytes up, the first four hold size - 4
    // big-endian (size 100 gives 0, 0, 0, 0x60). The fifth is the H.264 NAL header of an IDR slice
    // (0x65) or a non-IDR slice (0x41).
    std::vector<uint8_t> data(size, uint8_t(time));
    if (size >= 5) {
        data[0] = uint8_t((size - 4) >> 24), data[1] = uint8_t((size - 4) >> 16);
        data[2] = uint8_t((size - 4) >> 8), data[3] = uint8_t(size - 4);
        data[4] = sync ? 0x65 : 0x41;
    }
    return frame_bytes(track, std::move(data), time, sync, duration);
}

int32_t Writer::frame_bytes(uint32_t track, std::vector<uint8_t> data, uint32_t time, bool sync, uint32_t duration)
{
    _tag_Frame_Info_ f{};
    f.size = uint32_t(data.size());
    f.time = time;
    f.duration = duration;
    f.sync = sync ? 1 : 0;
    uint8_t empty = 0;
    // An empty payload still passes a valid pointer, to a local byte, with size 0.
    return Muxer_WriteFrame(muxer(), track, data.empty() ? &empty : data.data(), &f);
}

int32_t Writer::close()
{
    int32_t r = Mp4Output_Close(out_);
    // Nulling the handle keeps the destructor from closing it a second time.
    out_ = nullptr;
    return r;
}

std::vector<uint8_t> Writer::bytes() const { return testing_support::read_file(path_); }

ReadBack::ReadBack(const std::string& path)
{
    EXPECT_EQ(CacheSource_OpenFile(path.c_str(), 0, &cache_), 0);
    // Without a cache the demuxer stays null, which tests check through demuxer().
    if (!cache_) return;
    _tag_Stream_Source_ source = CacheSource_MakeSource(cache_);
    EXPECT_EQ(Demuxer_Open(&source, DEMUXER_ALL_TRACKS, &demuxer_), 0);
}

ReadBack::~ReadBack()
{
    // The demuxer was opened on the cache's source, so it is closed before the cache is destroyed.
    if (demuxer_) Demuxer_Close(demuxer_);
    if (cache_) CacheSource_Destroy(cache_);
}

}  // namespace writer_fixture
