// The engine's encoder lookup: every encoder the engine uses is found here,
// so that names the engine serves itself resolve to its own encoders and
// the rest fall through to libavcodec.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

// The encoder for a codec id, or null.
const AVCodec* registry_find_encoder(enum AVCodecID id);
// The encoder of that name, or null. "libfdk_aac" is served by the native
// "aac" encoder, with a warning.
const AVCodec* registry_find_encoder_by_name(const char* name);
