// Timestamps as text for the "-debug_ts" lines: "NOPTS" or the value, and
// the value in seconds.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
}

inline std::string ts_text(int64_t ts) {
    if (ts == AV_NOPTS_VALUE) return "NOPTS";
    char buf[32];
    snprintf(buf, sizeof(buf), "%" PRId64, ts);
    return buf;
}

inline std::string ts_time_text(int64_t ts, AVRational tb) {
    if (ts == AV_NOPTS_VALUE) return "NOPTS";
    char buf[32];
    snprintf(buf, sizeof(buf), "%.6g", av_q2d(tb) * double(ts));
    return buf;
}
