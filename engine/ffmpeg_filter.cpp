// Building the engine's filter graphs.
#include "engine/ffmpeg_filter.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

// Complex filter graphs cannot be built yet: a vector that asks for one
// fails cleanly instead of running without it.
int init_complex_filtergraph(FilterGraph*) {
    av_log(nullptr, AV_LOG_ERROR, "Complex filter graphs are not supported.\n");
    return AVERROR(ENOSYS);
}

int configure_filtergraph(FilterGraph*) {
    av_log(nullptr, AV_LOG_ERROR, "Complex filter graphs are not supported.\n");
    return AVERROR(ENOSYS);
}
