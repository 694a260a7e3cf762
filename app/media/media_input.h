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

// Opens `path` and reads its stream information. Returns an FFmpeg error code
// (0 on success); `error` gets its text.
int open_media_input(const QString& path, FormatContextPtr* out, QString* error = nullptr);

// The text of an FFmpeg error code.
QString av_error_text(int code);
