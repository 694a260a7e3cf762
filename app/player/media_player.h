// Our media player on the FFmpeg libraries: one item, played from a demux
// thread that feeds a video decode thread (BGRA pictures for the render
// thread) and an audio decode thread (samples for the audio sink). The sound
// being heard drives the clock; without sound a steady clock does. Seeks
// carry a tolerance; the first picture after a seek is delivered even while
// paused; the end of the item is reported once.
#pragma once

#include "app/media/media_asset.h"
#include "app/player/player_core.h"
#include "platform/audio_sink.h"
#include "platform/host_clock.h"

#include <QString>

#include <memory>
#include <thread>

class AudioDecoder;
class VideoDecoder;

class MediaPlayer {
public:
    using Status = PlayerStatus;
    using Events = PlayerEvents;

    struct Env {
        const platform::HostClock* clock = nullptr;
        platform::AudioOutputs* audio = nullptr;
    };

    // Main thread (the audio sink is opened here, from the asset's sound
    // format). Loading starts at once; `events` come on the player's threads.
    // `input`, when given, is the file already opened and probed (the
    // asset's); otherwise the player opens `path` itself.
    MediaPlayer(const QString& path, const AssetInfo& asset, Env env, Events events, FormatContextPtr input = nullptr);
    ~MediaPlayer();   // stops and joins every thread
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    Status status() const { return core_.status(); }

    // 0 pauses; any positive rate plays at normal speed.
    void setRate(double rate) { core_.setRate(rate); }
    double rate() const { return core_.rate(); }
    bool isPlaying() const { return core_.rate() > 0.0 && !core_.ended(); }
    bool ended() const { return core_.ended(); }

    // Volume 0 to 1 (clamped), applied to the samples.
    void setVolume(float volume);
    float volume() const { return core_.volume; }

    // Position on the item's timeline, seconds.
    double currentTime() const;

    // Seeks to `target`: the picture shown is the one covering the target, or
    // an earlier one starting within `before` seconds of it when that is at
    // hand; `after` is accepted for callers that allow a later picture (the
    // player never needs one). Main thread.
    void seek(double target, double before = 0.0, double after = 0.0);
    bool isSeeking() const { return core_.seeking(); }

    VideoOutput& videoOutput() { return core_.output; }
    // End of what has been read ahead, seconds; the start of the loaded range
    // is the last seek target.
    double loadedStart() const { return core_.loaded_start; }
    double loadedEnd() const { return core_.loaded_end; }
    double duration() const { return asset_.duration; }
    // Packets read ahead and not yet taken by the picture or the sound
    // decoder (the end of a stream counts as one).
    size_t queuedVideoPackets() const { return core_.video_packets.count(); }
    size_t queuedAudioPackets() const { return core_.audio_packets.count(); }
    bool hasSound() const { return sink_ != nullptr; }
    bool hasPictures() const { return asset_.has_video; }

private:
    void demux();
    bool openStreams();
    void carryOutSeek(const SeekRequest& request);
    bool queuesFull() const;
    void checkEnd();

    QString path_;
    AssetInfo asset_;
    PlayerCore core_;
    std::unique_ptr<platform::AudioSink> sink_;
    platform::AudioFormat sink_format_{};

    struct Demux;
    std::unique_ptr<Demux> d_;
    std::unique_ptr<VideoDecoder> video_;
    std::unique_ptr<AudioDecoder> audio_;
    std::thread demux_thread_;
};
