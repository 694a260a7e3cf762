// What ffprobe and mp4-dump say of a movie, parsed for comparison.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace peer {

using Fields = std::map<std::string, std::string>;

// ffprobe's streams and packets (edit lists ignored), one field map each.
struct Probe {
    std::vector<Fields> streams;
    std::vector<Fields> packets;
};
bool run_ffprobe(const std::string& path, Probe& out, std::string& error);

struct DumpTrack {
    unsigned id = 0;
    std::string type, format;
    unsigned samples = 0, duration_ms = 0;
    Fields description;
    std::vector<Fields> frames;
};
// Runs mp4-dump; false (with its status and error text) when it fails.
bool run_dump(const std::string& path, std::vector<DumpTrack>& out, std::string& error);

// Makes a movie with ffmpeg from lavfi sources: the arguments go between
// the inputs and the output path.
bool make_movie(const std::string& path, const std::vector<std::string>& inputs,
                const std::vector<std::string>& args, std::string& error);

// A time in a stream's time base ("1/12800") as truncated milliseconds.
long long to_ms(const std::string& ticks, const std::string& time_base);

}  // namespace peer
