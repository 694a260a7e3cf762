// Running ffmpeg, ffprobe and mp4-dump and parsing what they print.
#include "peer_probe.h"

#include <sstream>

#include "tests/support/test_support.h"

namespace peer {

namespace {

// "section|key=value|key=value" lines of ffprobe's compact writer.
std::vector<Fields> compact_sections(const std::string& text, const std::string& section)
{
    std::vector<Fields> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 is a prefix test; lines from any other section are skipped.
        if (line.rfind(section + "|", 0) != 0) continue;
        Fields f;
        // Drops the leading "section|", so "stream|index=0|codec_name=h264" gives {index: 0,
        // codec_name: h264}.
        std::istringstream parts(line.substr(section.size() + 1));
        std::string part;
        while (std::getline(parts, part, '|')) {
            auto eq = part.find('=');
            // Parts without '=' are ignored, and a repeated key keeps its last value.
            if (eq != std::string::npos) f[part.substr(0, eq)] = part.substr(eq + 1);
        }
        out.push_back(f);
    }
    return out;
}

// Reads the rest of the line's whitespace-separated words as key=value pairs; words without '='
// are skipped.
Fields key_values(std::istringstream& words)
{
    Fields f;
    std::string w;
    while (words >> w) {
        auto eq = w.find('=');
        if (eq != std::string::npos) f[w.substr(0, eq)] = w.substr(eq + 1);
    }
    return f;
}

}  // namespace

// Two runs: one for stream fields and one for packet fields, both in compact form with edit lists
// ignored.
bool run_ffprobe(const std::string& path, Probe& out, std::string& error)
{
    auto streams = testing_support::run(
        {"ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_entries",
         "stream=index,codec_name,codec_tag_string,codec_type,time_base,width,height,sample_rate,channels,"
         "duration_ts,avg_frame_rate:stream_tags=language:stream_side_data=rotation",
         "-of", "compact", path});
    auto packets = testing_support::run({"ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_entries",
                                         "packet=stream_index,pts,dts,size,flags", "-of", "compact", path});
    // If either run fails, the error text is both runs' stderr together.
    if (streams.status != 0 || packets.status != 0) {
        error = streams.err + packets.err;
        return false;
    }
    out.streams = compact_sections(streams.out, "stream");
    // Side data lines ("stream|side_data|rotation=90") belong to the stream before.
    std::istringstream in(streams.out);
    std::string line;
    int index = -1;
    // index counts the stream header lines seen so far, and a rotation value goes to the current
    // stream. Lines before the first stream are skipped, and at + 9 steps past "rotation=".
    while (std::getline(in, line)) {
        if (line.rfind("stream|index=", 0) == 0) ++index;
        auto at = line.find("rotation=");
        if (index >= 0 && at != std::string::npos && size_t(index) < out.streams.size())
            out.streams[size_t(index)]["rotation"] = line.substr(at + 9);
    }
    out.packets = compact_sections(packets.out, "packet");
    return true;
}

bool run_dump(const std::string& path, std::vector<DumpTrack>& out, std::string& error)
{
    auto r = testing_support::run({"mp4-dump", path});
    if (r.status != 0) {
        error = "status " + std::to_string(r.status) + ": " + r.err;
        return false;
    }
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        unsigned id = 0;
        // Every line is read as a kind word and a numeric id; what follows depends on the kind.
        words >> kind >> id;
        if (kind == "track") {
            DumpTrack t;
            t.id = id;
            words >> t.type >> t.format;
            Fields f = key_values(words);
            // A track line must have samples and duration_ms, because std::stoul throws on the
            // empty value that a missing key gives.
            t.samples = unsigned(std::stoul(f["samples"]));
            t.duration_ms = unsigned(std::stoul(f["duration_ms"]));
            out.push_back(t);
        } else if (kind == "description" && id >= 1 && id <= out.size()) {
            out[id - 1].description = key_values(words);
        } else if (kind == "sample" && id >= 1 && id <= out.size()) {
            out[id - 1].frames.push_back(key_values(words));
        }
    }
    return true;
}

bool make_movie(const std::string& path, const std::vector<std::string>& inputs,
                const std::vector<std::string>& args, std::string& error)
{
    // -y lets ffmpeg overwrite an existing output; -v error keeps stderr down to errors.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    auto r = testing_support::run(argv);
    // error is set even on success, where it holds whatever ffmpeg printed.
    error = r.err;
    return r.status == 0;
}

long long to_ms(const std::string& ticks, const std::string& time_base)
{
    auto slash = time_base.find('/');
    // The time base is split at '/': "1/12800" gives num 1 and den 12800.
    long long num = std::stoll(time_base.substr(0, slash)), den = std::stoll(time_base.substr(slash + 1));
    long long t = std::stoll(ticks);
    // Truncated towards zero, as the reader converts.
    return (t * 1000 * num) / den;
}

}  // namespace peer
