// The engine's encoder lookup (see codec_registry.h).
#include "engine/codec_registry.h"

#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

// Every id goes straight to libavcodec.
const AVCodec* registry_find_encoder(enum AVCodecID id) {
    return avcodec_find_encoder(id);
}

const AVCodec* registry_find_encoder_by_name(const char* name) {
    // The name is checked before any lookup, so a request for libfdk_aac never reaches libavcodec,
    // even where it has an encoder of that name.
    if (!strcmp(name, "libfdk_aac")) {
        av_log(nullptr, AV_LOG_WARNING,
               "Encoder 'libfdk_aac' is not available: using the native 'aac' encoder.\n");
        return avcodec_find_encoder_by_name("aac");
    }
    return avcodec_find_encoder_by_name(name);
}
