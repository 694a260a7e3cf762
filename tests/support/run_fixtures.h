// Fixtures and peer checks shared by the run tests: clips drawn by ffmpeg's
// lavfi sources, and what ffprobe and ffmpeg say about an output.
#pragma once

#include <string>
#include <vector>

namespace run_test {

struct ClipSpec {
    int width = 640;
    int height = 360;
    int seconds = 10;
    int fps = 30;
    bool audio = true;
};

// An H.264 (B-frames, key frame every fps frames) + AAC MP4 made by ffmpeg.
// False when ffmpeg failed.
bool make_clip(const std::string& path, const ClipSpec& spec);

// ffprobe's value of one entry ("stream=nb_read_frames") per stream, with
// frames counted; one element per stream.
std::vector<std::string> probe_streams(const std::string& path, const std::string& entries);
// The container duration in seconds, or -1.
double probe_duration(const std::string& path);
// True when ffprobe reads the file without an error.
bool probe_ok(const std::string& path);
// ffmpeg's framemd5 of the file's packets (stream copy).
std::string framemd5(const std::string& path);
// Average luma+chroma PSNR of `distorted` against `reference` cut with
// "-ss start -t length" (decoded by ffmpeg), or -1. With `halved_rate` the
// distorted clip has half the reference's frame rate: after a trim the
// constant-rate conversion of the ffmpeg tool keeps source frames 0, 1, 2, 3
// (it catches up with the trimmed start), then every second one: 5, 7, ...
double psnr_against(const std::string& distorted, const std::string& reference, int start, int length,
                    bool halved_rate = false);

// Runs transcode_run on "ffmpeg" + args with no rotation, logo or
// calibration path.
int run_engine(const std::vector<std::string>& args);

}  // namespace run_test
