// The conversion engine's public entry points: one synchronous conversion
// from an argument vector in the command-line syntax of FFmpeg's ffmpeg tool,
// the progress callback, the stop request and the photo entry.
#pragma once

#include <atomic>

// Result codes of transcode_run.
inline constexpr int TC_OK = 0;
inline constexpr int TC_STOPPED = 2000;
inline constexpr int TC_ERR_NO_INPUT = 1001;
inline constexpr int TC_ERR_ROTATION = 1008;
inline constexpr int TC_ERR_USAGE = 1012;
inline constexpr int TC_ERR_OUTPUT_OPEN = -1013;

// Runs one conversion on the calling thread. argv[0] is the program name
// ("ffmpeg"); a "-d" as element 1 makes the run (and every later one in the
// process) quiet. rotation is 0, 90, 180 or 270. The calibration path and
// the logo arguments may be null / 0.
int transcode_run(int argc, const char* const* argv, int rotation, int nadir_logo,
                  int enable_lowlight, const char* calibration_path,
                  const unsigned char* logo_image, int logo_image_size, int logo_height,
                  int logo_rotation);

// Registers the callback called with (context, percentage 0..100) during
// conversions; it stays registered until replaced.
void transcode_set_progress_callback(void (*callback)(void* context, float percent),
                                     void* context);

// Asks the conversion in progress to finish its output and return 2000.
void transcode_stop();

// A stop request that belongs to one caller's runs. While `token` is set on
// the calling thread, transcode_run and transcode_image called on that thread
// stop as transcode_stop() stops them whenever the token is non-zero, also
// when it became non-zero before the call: such a call returns 2000 before
// it reads or writes anything. The token stays the caller's and must outlive
// its use; null takes it away. Other threads' runs never see it.
void transcode_set_stop_token(const std::atomic<int>* token);

// Converts a camera photo into an equirectangular JPEG: the nine arguments
// go unchanged to convert_panorama_photo (photo/panorama_photo.h), whose
// result is returned, or 2000 when a stop (transcode_stop, or the calling
// thread's stop token) ends it between two of its stages. Waits while an
// engine run is active.
int transcode_image(const char* input_path, const char* output_path, int rotation, int nadir_logo,
                    int quality, const unsigned char* logo_image, int logo_image_size,
                    int logo_height, int logo_rotation);

// Command-line drivers ask for the interrupt, terminate and CPU-limit
// signal handlers and the terminal's raw mode; the library installs none
// unless asked, and puts back what it changed at the end of each run.
void transcode_use_signal_handlers(int enable);
