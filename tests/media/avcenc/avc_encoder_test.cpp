// The H.264 encoder interface, checked on what x264 is given and on the
// access units that come out: their NAL units and slice types are read
// here with a small exp-Golomb reader, and ffmpeg's decoder judges a whole
// stream.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/avc_encoder.h"
#include "media/avcenc/avc_settings.h"
#include "media/media_io.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

// An open encoder with its records and one I420 picture.
struct Session {
    _ZEB_VIDEO_AVC_ENC_PARAM_ avc{};
    _ZEB_VIDEO_ENC_PARAM_ param{};
    _ZEB_VIDEO_AVC_ENC_FRAME_ avc_frame{};
    _ZEB_VIDEO_ENC_FRAME_ frame{};
    AvcEncoder* encoder = nullptr;
    std::vector<uint8_t> picture;
    uint8_t* planes[3] = {};

    // Opens an encoder at the given size with a 10485760 bit rate and a key interval of 30, then
    // lays one mid-grey I420 picture out as Y, U, V planes. For 320x240 that is 76800 luma bytes
    // and 19200 per chroma plane, 115200 in all. The output buffer's default capacity of 800000 is
    // the recorder's buffer size.
    Session(uint32_t width, uint32_t height, uint32_t capacity = 800000, float rate = 15.0f)
    {
        avc.bitrate = 10485760;
        avc.frame_rate = rate;
        avc.key_interval = 30;
        param.width = width;
        param.height = height;
        param.codec.avc = &avc;
        EXPECT_EQ(AvcEnc_Open(&param, &encoder), 0);
        picture.assign(size_t(width) * height * 3 / 2, 128);
        planes[0] = picture.data();
        planes[1] = planes[0] + size_t(width) * height;
        planes[2] = planes[1] + size_t(width) * height / 4;
        frame.planes = planes;
        frame.codec.avc = &avc_frame;
        // The destructor frees whatever frame.output points at by then, together with the capacity
        // recorded beside it.
        frame.output = static_cast<uint8_t*>(SysMem_Alloc(nullptr, capacity));
        frame.output_capacity = capacity;
    }
    ~Session()
    {
        AvcEnc_Close(encoder);
        SysMem_Free(nullptr, frame.output);
    }
    // Draws a picture that changes with `i` so that P pictures carry data.
    void draw(uint32_t i)
    {
        // Only the luma plane is rewritten; chroma stays 128. k * 7 + i * 13 wraps modulo 256, so
        // each picture differs from the one before.
        for (size_t k = 0; k < size_t(param.width) * param.height; ++k) picture[k] = uint8_t(k * 7 + i * 13);
    }
    std::vector<uint8_t> encode(int32_t type, int64_t time)
    {
        // Planes are set again because drain() clears them. The returned copy is empty when the
        // encoder keeps the picture back for a later call.
        avc_frame.frame_type = type;
        avc_frame.input_time = time;
        frame.planes = planes;
        EXPECT_EQ(AvcEnc_EncodeFrame(encoder, &frame), 0);
        return {frame.output, frame.output + frame.output_length};
    }
    std::vector<uint8_t> drain()
    {
        // Null planes ask the encoder to give out a picture it is still holding; an empty result
        // means none is left.
        frame.planes = nullptr;
        EXPECT_EQ(AvcEnc_EncodeFrame(encoder, &frame), 0);
        return {frame.output, frame.output + frame.output_length};
    }
};

// type holds the low five bits of the header byte.
struct Nal {
    uint8_t type;
    std::vector<uint8_t> bytes;  // header first
};

std::vector<Nal> nal_units(const std::vector<uint8_t>& au)
{
    std::vector<size_t> starts;
    // Finds every 00 00 01 start code. A four-byte 00 00 00 01 also matches on its last three
    // bytes, and its extra zero is left at the end of the unit before it.
    for (size_t i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) starts.push_back(i + 3);
    }
    std::vector<Nal> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit runs up to three bytes before the next unit's start, or to the end of the access
        // unit.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
        while (end > starts[k] && au[end - 1] == 0) --end;
        out.push_back({uint8_t(au[starts[k]] & 0x1F), {au.begin() + long(starts[k]), au.begin() + long(end)}});
    }
    return out;
}

// slice_type of a slice NAL unit (first_mb_in_slice, then slice_type).
uint32_t slice_type(const Nal& nal)
{
    // Reads bits most significant first, straight from the stored bytes, starting just past the
    // header byte.
    size_t bit = 8;  // after the header byte
    auto read_bit = [&] {
        uint32_t b = (nal.bytes[bit / 8] >> (7 - bit % 8)) & 1;
        ++bit;
        return b;
    };
    // Unsigned exp-Golomb: count the zero bits before the first 1, then read that many bits as v.
    // For bits 011, zeros is 1 and v is 1, so the value is (1 << 1) - 1 + 1 = 2.
    auto ue = [&] {
        int zeros = 0;
        while (read_bit() == 0) ++zeros;
        uint32_t v = 0;
        for (int i = 0; i < zeros; ++i) v = (v << 1) | read_bit();
        return (1u << zeros) - 1 + v;
    };
    // first_mb_in_slice is read only to step past it.
    ue();
    // slice_type runs 0..9, and 5..9 mean the same as 0..4, so 7 folds to 2 (I).
    return ue() % 5;  // 0 P, 2 I
}

const Nal* first_slice(const std::vector<Nal>& nals)
{
    for (const Nal& n : nals) {
        // Type 1 is a non-IDR slice and type 5 an IDR slice; parameter sets and other units are
        // skipped.
        if (n.type == 1 || n.type == 5) return &n;
    }
    return nullptr;
}

TEST(AvcEncoder, FrameSizeIsThreeHalvesOfThePixels)
{
    struct Case {
        uint32_t width, height, bytes;
    };
    // Each expected size is width * height * 3 / 2, so 1920 * 1080 gives 3110400 and 2 * 2 gives
    // 6.
    for (Case c : {Case{1920, 1080, 3110400}, Case{2, 2, 6}, Case{1024, 512, 786432}}) {
        _ZEB_VIDEO_ENC_PARAM_ param{};
        param.width = c.width;
        param.height = c.height;
        EXPECT_EQ(AvcEnc_GetFrameSize(&param), 0);
        EXPECT_EQ(param.frame_buffer_size, c.bytes) << c.width << "x" << c.height;
    }
}

TEST(AvcEncoder, SettingsAreTheFixedFastOnes)
{
    struct Case {
        float rate;
        int32_t bitrate;
        uint32_t fps_num;
        int kbit;
    };
    // fps_num is the whole frame rate times 1000 over a denominator of 1000, so 29.97 becomes
    // 29000. The bit rate is divided by 1000 with integer division: 10485760 gives 10485 and 999
    // gives 0.
    for (Case c : {Case{29.97f, 10485760, 29000, 10485}, Case{15.0f, 10485760, 15000, 10485}, Case{12.5f, 999, 12000, 0}}) {
        AvcEncOpenConfig config{};
        config.width = 1920;
        config.height = 1080;
        config.key_interval = 30;
        config.frames_per_second = int32_t(c.rate);
        config.bitrate = c.bitrate;
        x264_param_t p;
        avc_fill_params(&p, config);
        EXPECT_EQ(p.i_fps_num, c.fps_num);
        EXPECT_EQ(p.i_fps_den, 1000u);
        EXPECT_EQ(p.rc.i_bitrate, c.kbit);
        EXPECT_EQ(p.rc.i_rc_method, X264_RC_ABR);
        EXPECT_EQ(p.i_keyint_max, 30);
        EXPECT_EQ(p.i_bframe, 0);
        EXPECT_EQ(p.b_cabac, 0);
        EXPECT_EQ(p.analyse.b_transform_8x8, 0);
        EXPECT_EQ(p.i_frame_reference, 1);
        EXPECT_EQ(p.rc.i_lookahead, 0);
        EXPECT_EQ(p.b_vfr_input, 0);
        EXPECT_EQ(p.analyse.i_weighted_pred, X264_WEIGHTP_NONE);
        EXPECT_EQ(p.analyse.i_me_method, X264_ME_DIA);
        EXPECT_EQ(p.analyse.i_me_range, 8);
        EXPECT_EQ(p.analyse.i_subpel_refine, 0);
        EXPECT_EQ(p.analyse.b_dct_decimate, 0);
        EXPECT_EQ(p.i_bitdepth, 8);
        EXPECT_EQ(p.i_log_level, X264_LOG_NONE);
        EXPECT_NE(p.pf_log, nullptr);  // x264 calls it unconditionally
    }
}

TEST(AvcEncoder, RefusesWhatItCannotOpen)
{
    _ZEB_VIDEO_AVC_ENC_PARAM_ avc{};
    avc.bitrate = 1000000;
    avc.frame_rate = 15;
    avc.key_interval = 30;
    _ZEB_VIDEO_ENC_PARAM_ param{};
    param.width = 63;  // I420 needs even sizes
    param.height = 48;
    param.codec.avc = &avc;
    // The handle starts out non-null so the test can see that a refused open sets it to null.
    AvcEncoder* handle = reinterpret_cast<AvcEncoder*>(&param);
    EXPECT_EQ(AvcEnc_Open(&param, &handle), -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(AvcEnc_Open(&param, nullptr), -1);
    // Settings x264 would refuse: no bit rate, under one frame per second,
    // no key-frame interval.
    param.width = 64;
    // Each variant spoils one field of a copy of otherwise valid settings.
    for (int variant = 0; variant < 3; ++variant) {
        _ZEB_VIDEO_AVC_ENC_PARAM_ bad = avc;
        if (variant == 0) bad.bitrate = 0;
        if (variant == 1) bad.frame_rate = 0.5f;
        if (variant == 2) bad.key_interval = 0;
        param.codec.avc = &bad;
        EXPECT_EQ(AvcEnc_Open(&param, &handle), -1) << variant;
        EXPECT_EQ(handle, nullptr);
    }

    _ZEB_VIDEO_ENC_FRAME_ frame{};
    // Preset so the test can see that a null encoder leaves output_length untouched.
    frame.output_length = 1234;
    EXPECT_EQ(AvcEnc_EncodeFrame(nullptr, &frame), -1);
    EXPECT_EQ(frame.output_length, 1234u);
    EXPECT_EQ(AvcEnc_Close(nullptr), 0);
}

// Types are asked per picture and the encoder's delay does not shift them:
// every picture comes out with the type, time and key flag of the picture
// that went in.
TEST(AvcEncoder, TypesAndTimesTravelWithTheirPictures)
{
    Session s(320, 240);
    const std::vector<int32_t> asked = {AVC_ENC_FRAME_I, AVC_ENC_FRAME_P, AVC_ENC_FRAME_P, AVC_ENC_FRAME_I,
                                        AVC_ENC_FRAME_P, AVC_ENC_FRAME_P, AVC_ENC_FRAME_P, AVC_ENC_FRAME_I};
    struct Out {
        std::vector<uint8_t> au;
        int64_t time;
        int32_t key;
    };
    std::vector<Out> outs;
    for (size_t i = 0; i < asked.size(); ++i) {
        s.draw(uint32_t(i));
        // Picture i carries time 1000 + 40 * i, so the times later show which picture each access
        // unit belongs to.
        auto au = s.encode(asked[i], int64_t(1000 + 40 * i));
        // Output can lag behind input, so an empty access unit is not recorded.
        if (!au.empty()) outs.push_back({au, s.avc_frame.output_time, s.avc_frame.output_key});
    }
    for (;;) {
        auto au = s.drain();
        if (au.empty()) break;
        outs.push_back({au, s.avc_frame.output_time, s.avc_frame.output_key});
    }
    // Every picture asked for comes out exactly once, counting those handed out by draining.
    ASSERT_EQ(outs.size(), asked.size());
    for (size_t i = 0; i < outs.size(); ++i) {
        EXPECT_EQ(outs[i].time, int64_t(1000 + 40 * i));
        auto nals = nal_units(outs[i].au);
        const Nal* slice = first_slice(nals);
        ASSERT_NE(slice, nullptr);
        EXPECT_EQ(slice_type(*slice), asked[i] == AVC_ENC_FRAME_I ? 2u : 0u) << "picture " << i;
        // The key flag must be set exactly when the slice is an IDR slice (type 5).
        EXPECT_EQ(outs[i].key, slice->type == 5 ? 1 : 0);
    }
    // The first picture is an IDR picture with its parameter sets.
    auto first = nal_units(outs[0].au);
    ASSERT_GE(first.size(), 3u);
    // Type 7 is a sequence parameter set and type 8 a picture parameter set; both come before the
    // first slice.
    EXPECT_EQ(first[0].type, 7);
    EXPECT_EQ(first[1].type, 8);
    EXPECT_EQ(outs[0].key, 1);
}

// A noisy 1080p I picture is larger than the recorder's 800,000 bytes; a
// small buffer grows to hold it whole.
TEST(AvcEncoder, OutputBufferGrowsToTheWholePicture)
{
    // Capacities of 0 and 16 bytes are far too small for any picture, so the output buffer has to
    // grow.
    for (uint32_t capacity : {0u, 16u, 800000u}) {
        Session s(1920, 1080, capacity);
        std::mt19937 noise(7);
        for (auto& b : s.picture) b = uint8_t(noise());
        auto au = s.encode(AVC_ENC_FRAME_I, 0);
        // The encoder may still be holding the picture, so it is drained up to 64 times.
        for (int i = 0; au.empty() && i < 64; ++i) au = s.drain();
        ASSERT_FALSE(au.empty());
        EXPECT_GE(s.frame.output_capacity, s.frame.output_length);
        if (capacity == 800000u) {
            EXPECT_GT(au.size(), 800000u) << "noise should not fit the recorder's buffer";
        }
        auto nals = nal_units(au);
        ASSERT_NE(first_slice(nals), nullptr);
        EXPECT_EQ(first_slice(nals)->type, 5);
    }
}

// ffmpeg decodes the whole stream without an error and finds every picture.
TEST(AvcEncoder, PeerDecodesEveryPicture)
{
    if (!testing_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    Session s(320, 240);
    std::vector<uint8_t> stream;
    const int pictures = 40;
    for (int i = 0; i < pictures; ++i) {
        s.draw(uint32_t(i));
        auto au = s.encode(i % 30 == 0 ? AVC_ENC_FRAME_I : AVC_ENC_FRAME_P, i);
        stream.insert(stream.end(), au.begin(), au.end());
    }
    for (auto au = s.drain(); !au.empty(); au = s.drain()) stream.insert(stream.end(), au.begin(), au.end());
    const std::string path = dir.file("pictures.h264");
    testing_support::write_file(path, stream);
    // -xerror makes ffmpeg stop with a failing status on the first decoding error, and framemd5
    // writes one line per decoded picture to standard output.
    auto r = testing_support::run({"ffmpeg", "-v", "error", "-xerror", "-f", "h264", "-i", path, "-f", "framemd5", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    size_t frames = 0;
    // Counts the lines that start with stream index 0 right after a newline, one for each decoded
    // picture.
    for (size_t p = r.out.find("\n0,"); p != std::string::npos; p = r.out.find("\n0,", p + 1)) ++frames;
    EXPECT_EQ(frames, size_t(pictures));
}

}  // namespace
