// Counters of the viewer's frames: frames the render view drew, video
// pictures it showed, and pictures the player decoded but never showed
// (overtaken by a newer one). They cost an atomic increment each. When the
// environment variable PANOVIEW_FRAME_STATS names a file, a thread of its
// own rewrites that file, at most four times a second and only when a
// counter moved, with lines "key value": "time" (CLOCK_MONOTONIC seconds of
// the sample), "frames_drawn", "pictures_shown", "pictures_dropped".
// Benchmarks read it from outside.
#pragma once

#include <cstdint>

namespace platform::frame_stats {

void count_drawn();
void count_shown();
void count_dropped(int64_t pictures = 1);

int64_t drawn();
int64_t shown();
int64_t dropped();

// Starts the writer when PANOVIEW_FRAME_STATS is set; does nothing on a
// second call. The writer ends with the process.
void start_writer_from_environment();

}  // namespace platform::frame_stats
