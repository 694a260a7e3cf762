// Small media files made by ffmpeg from its lavfi sources, and what ffprobe
// and ffmpeg say about files, for the application's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media_fixtures {

// Runs "ffmpeg -v error -y ARGS... OUT"; true when OUT was written.
bool ffmpeg_make(const std::vector<std::string>& args, const std::string& out);

// A 64 x 32 H.264 clip at 10 frames per second whose every frame is one flat
// colour of its own (frame n: red 37n, green 91n + 40, blue 53n + 80, each
// mod 256), with a key frame every second; with `tone` a 1 kHz sine of the
// same length (AAC, 48 kHz, stereo) is added.
bool make_colour_clip(const std::string& out, double seconds, bool tone);

// Sound only: a 1 kHz sine (AAC, 48 kHz, stereo) in an MP4 file.
bool make_tone_only(const std::string& out, double seconds);

// The container duration ffprobe reports, seconds; negative when it fails.
double probe_duration(const std::string& path);

// Width and height of the first video stream by ffprobe; 0 x 0 when none.
struct Size {
    int width = 0, height = 0;
};
Size probe_video_size(const std::string& path);

// The frame ffmpeg gives for "-ss SECONDS -i PATH -frames:v 1 -pix_fmt bgra",
// as packed BGRA rows; empty when it fails.
std::vector<uint8_t> ffmpeg_frame_at(const std::string& path, double seconds);

// The overall "RMS level dB" of interleaved 32-bit float samples, measured by
// ffmpeg's astats filter; NaN when it fails.
double astats_rms_db(const std::vector<float>& samples, int rate, int channels, const std::string& scratch);

// Peak signal-to-noise ratio in dB of two BGRA pictures of w x h over their
// colour channels; `a_stride` is the byte length of a's rows. Infinity for
// equal pictures.
double psnr_bgra(const uint8_t* a, int a_stride, const uint8_t* b, int w, int h);

}  // namespace media_fixtures
