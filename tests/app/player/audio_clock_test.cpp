// The sound's hold on the clock around a seek: the audio thread re-anchors
// the clock to the sound being heard, but sound queued before a seek must
// never set the clock back after it. Driven with a manual host clock, a
// sink paced by it and packets pushed by hand as the demuxer would.
#include "app/player/audio_decoder.h"
#include "app/player/player_core.h"
#include "platform/audio_sink.h"
#include "tests/platform/support/qt_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;

AVCodecContext* pcm_decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_F32LE);
    if (!codec) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    ctx->sample_rate = kRate;
    av_channel_layout_default(&ctx->ch_layout, 2);
    ctx->pkt_timebase = AVRational{1, kRate};
    if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
    return ctx;
}

// `frames` stereo frames of a quiet tone at `pts` (in samples).
AVPacket* sound(int frames, int64_t pts) {
    AVPacket* pkt = av_packet_alloc();
    if (av_new_packet(pkt, frames * 2 * int(sizeof(float))) < 0) {
        av_packet_free(&pkt);
        return nullptr;
    }
    std::vector<float> samples(size_t(frames) * 2, 0.1f);
    std::memcpy(pkt->data, samples.data(), samples.size() * sizeof(float));
    pkt->pts = pkt->dts = pts;
    pkt->duration = frames;
    return pkt;
}

// Waits for a while for `happened`; true as soon as it does.
bool within(int ms, const std::function<bool()>& happened) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (happened()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return happened();
}

class AudioClock : public ::testing::Test {
protected:
    void SetUp() override {
        AVCodecContext* ctx = pcm_decoder();
        if (!ctx) GTEST_SKIP() << "no PCM decoder in this FFmpeg";
        ASSERT_TRUE(sink_.open({kRate, 2}, &format_));
        audio_ = std::make_unique<AudioDecoder>(core_, ctx, 1.0 / kRate, 0.0, sink_, format_);
        // Ready and playing from 0, as after loading.
        core_.publishSeek({});
        core_.seekSettled(0);
        core_.setRate(1.0);
        audio_->start();
    }
    void TearDown() override {
        core_.quit = true;
        core_.audio_packets.abort();
        audio_.reset();
    }
    void push(int frames, int64_t pts, int serial) {
        AVPacket* pkt = sound(frames, pts);
        ASSERT_TRUE(pkt);
        core_.audio_packets.push(pkt, serial);
        av_packet_free(&pkt);
    }

    platform::ManualHostClock host_{10.0};
    PlayerCore core_{host_, {}};
    platform::RecordingAudioSink sink_{std::make_shared<platform::RecordedAudio>(), &host_};
    platform::AudioFormat format_;
    std::unique_ptr<AudioDecoder> audio_;
};

}  // namespace

TEST_F(AudioClock, SoundFromBeforeASeekDoesNotSetTheClockBack) {
    // 0.1 s of sound written, 0.05 s of it heard: the clock stands at 0.05.
    push(kRate / 10, 0, 0);
    ASSERT_TRUE(within(2000, [&] { return sink_.writableFrames() <= size_t(kRate / 4 - kRate / 10); }));
    host_.advance(0.05);
    ASSERT_TRUE(within(2000, [&] { return std::abs(core_.clock.now() - 0.05) < 0.01; }));

    // A seek to 5 s settles (its first picture is out) before the audio
    // thread has any packet of the seek: meanwhile it still holds the old
    // sound's position.
    const int serial = core_.requestSeek(5.0, 0.0, 0.0);
    core_.audio_packets.flush();
    core_.seekSettled(serial);
    ASSERT_TRUE(core_.clock.running());
    EXPECT_FALSE(within(300, [&] { return core_.clock.now() < 4.0; }))
        << "the clock went back to " << core_.clock.now() << " from the sound of before the seek";

    // The seek's own sound takes the clock over again.
    push(kRate / 10, 5 * kRate, serial);
    ASSERT_TRUE(within(2000, [&] { return sink_.writableFrames() <= size_t(kRate / 4 - kRate / 10); }));
    host_.advance(0.02);
    EXPECT_TRUE(within(2000, [&] { return std::abs(core_.clock.now() - 5.02) < 0.01; })) << core_.clock.now();
}
