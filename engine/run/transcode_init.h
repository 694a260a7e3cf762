// Set-up of a run after its files are open: output stream parameters,
// encoders and decoders, output headers and the stream mapping.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

// 0, or the negative code of the first failing step (the run ends).
int transcode_init();

// The decoders' format callback: the first offered format that is not a
// hardware format.
enum AVPixelFormat get_format(AVCodecContext* s, const enum AVPixelFormat* pix_fmts);
// Ordering of 64-bit timestamps (-1, 0, 1).
int compare_int64(const void* a, const void* b);
