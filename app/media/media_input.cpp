/*
 * Opens media files through libavformat, limited to the file protocol and the MP4-family demuxers,
 * reads their stream information when asked, and passes the context on to a unique_ptr whose
 * deleter closes it.
 */
#include "app/media/media_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

void FormatContextClose::operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }

QString av_error_text(int code) {
    // The zero-filled buffer keeps the text terminated.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

int open_media_input(const QString& path, FormatContextPtr* out, QString* error, MediaProbe probe) {
    out->reset();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
    // The "file:" prefix keeps a path that contains a colon from naming a protocol.
    const QByteArray url = "file:" + path.toUtf8();
    AVFormatContext* ctx = nullptr;
    int ret = avformat_open_input(&ctx, url.constData(), nullptr, &options);
    // The dictionary is freed whether or not opening succeeded.
    av_dict_free(&options);
    if (ret < 0) {
        if (error) *error = av_error_text(ret);
        return ret;
    }
    // Ownership is taken right after opening, so a failed stream-information read closes the
    // context on return and *out stays empty from the reset above.
    FormatContextPtr owned(ctx);
    if (probe == MediaProbe::Header) {
        *out = std::move(owned);
        return 0;
    }
    ret = avformat_find_stream_info(ctx, nullptr);
    if (ret < 0) {
        if (error) *error = av_error_text(ret);
        return ret;
    }
    *out = std::move(owned);
    return 0;
}
