// A media asset: what the viewer learns of a video file before it plays it
// (duration, tracks, the first video track's natural size, the sound's format).
#pragma once

#include "app/media/media_input.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <mutex>

struct AssetInfo {
    double duration = 0.0;    // seconds, the container's duration; 0 when unknown
    bool has_video = false;
    QSize natural_size;       // of the first video track; 0 x 0 without one
    bool has_audio = false;
    int audio_sample_rate = 0;
    int audio_channels = 0;
};

class MediaAsset {
public:
    enum class Status { NotLoaded, Loaded, Failed };

    explicit MediaAsset(QString path) : path_(std::move(path)) {}

    // Opens the file and reads its tracks with their stream information.
    // The opened file is kept for takeInput(). Any thread; a second call
    // returns the first one's answer.
    bool loadTracks();
    // The same from the file's header alone (no picture is decoded), falling
    // back to loadTracks() when the header does not state the duration and
    // the pictures' size; the file is closed again.
    bool loadHeader();
    // The file loadTracks() opened, read up to the end of its stream
    // information, for the first player that plays it; none afterwards.
    FormatContextPtr takeInput();

    Status status() const { return status_.load(); }
    QString error() const;          // why loading failed
    const AssetInfo& info() const { return info_; }   // once Loaded
    const QString& path() const { return path_; }

private:
    bool load(MediaProbe probe);

    QString path_;
    mutable std::mutex mutex_;
    std::atomic<Status> status_{Status::NotLoaded};
    QString error_;
    AssetInfo info_;
    FormatContextPtr input_;
};
