// Opening a media file with libavformat the way the viewer does everywhere:
// only as a local file and only with the QuickTime/MP4 family of demuxers, so
// that a file's content cannot make the reader open other files or addresses.
#pragma once

#include <QString>

#include <memory>

struct AVFormatContext;

struct FormatContextClose {
    void operator()(AVFormatContext* ctx) const;
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextClose>;

// How much of a file is read on opening: its header only (the tracks, their
// sizes and the duration the QuickTime/MP4 header states), or also its
// stream information, which decodes the first pictures.
enum class MediaProbe { Header, StreamInfo };

// Opens `path` and reads what `probe` asks for. Returns an FFmpeg error code
// (0 on success); `error` gets its text.
int open_media_input(const QString& path, FormatContextPtr* out, QString* error = nullptr,
                     MediaProbe probe = MediaProbe::StreamInfo);

// The text of an FFmpeg error code.
QString av_error_text(int code);
