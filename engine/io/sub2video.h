// Bitmap subtitles as video: a subtitle stream that feeds a video input of a
// filter graph is shown as a canvas frame (32-bit BGRA, transparent where no
// subtitle is) into which the stream's bitmaps are drawn. The canvas is sent
// to the graph whenever the subtitle changes, and sent again while other
// packets of the same file are read, so that a graph that waits for the
// canvas never holds back the rest of the file.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct InputStream;

// Gives a subtitle stream that feeds a video filter input its canvas: the
// decoder's size, else the largest video of the same file, else at least
// 720 x 576; sets the stream's frame parameters to it and allocates the
// canvas frame. 0 or AVERROR(ENOMEM).
int sub2video_prepare(InputStream* ist);

// Draws a decoded subtitle into a fresh canvas and sends it to the stream's
// filter inputs at the subtitle's start; it stays shown until its end. With
// no subtitle, sends a blank canvas at the end of the one shown. Streams
// without a canvas are left alone.
void sub2video_update(InputStream* ist, AVSubtitle* sub);

// Called for every packet read from a file (pts in the time base of the
// packet's stream): each canvas of that file whose graph asked for input is
// sent again just before that time, cleared first when its subtitle has
// ended.
void sub2video_heartbeat(InputStream* ist, int64_t pts);

// At the end of the stream's input: clears a canvas whose subtitle has a
// known end. Signalling the end to the filter inputs is left to the caller.
void sub2video_flush(InputStream* ist);
