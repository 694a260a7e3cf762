// Lookups of per-stream option values in an options context's OPT_SPEC
// lists: the last (specifier, value) pair whose specifier matches the stream
// wins; an invalid specifier is an error of the caller.
#pragma once

#include <cstdlib>
#include <cstring>

#include "engine/options/cmdutils.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

using SpecValue = decltype(SpecifierOpt::u);

// Sets out to the value of the last pair matching st. Returns 0, or the
// negative code of an invalid specifier (after its message).
template <typename T>
int per_stream_value(const SpecifierOpt* list, int count, AVFormatContext* s, AVStream* st,
                     T SpecValue::*member, T& out) {
    for (int i = 0; i < count; i++) {
        const int r = check_stream_specifier(s, st, list[i].specifier);
        if (r < 0) return r;
        if (r > 0) out = list[i].u.*member;
    }
    return 0;
}

inline int per_stream_text(const SpecifierOpt* list, int count, AVFormatContext* s,
                           AVStream* st, const char*& out) {
    uint8_t* value = nullptr;
    const int r = per_stream_value(list, count, s, st, &SpecValue::str, value);
    if (value) out = reinterpret_cast<const char*>(value);
    return r;
}

// The value of the last pair whose specifier is exactly the kind letter
// ("v", "a", "s"), or null.
inline const char* per_kind_text(const SpecifierOpt* list, int count, const char* kind) {
    const char* value = nullptr;
    for (int i = 0; i < count; i++)
        if (!strcmp(list[i].specifier, kind)) value = reinterpret_cast<const char*>(list[i].u.str);
    return value;
}

// A codec tag given as a number (any base) or as a four-character code.
inline uint32_t codec_tag_of(const char* text) {
    char* next = nullptr;
    uint32_t tag = uint32_t(strtol(text, &next, 0));
    if (*next) {
        char fourcc[4] = {};
        memcpy(fourcc, text, strnlen(text, 4));
        tag = AV_RL32(fourcc);
    }
    return tag;
}
