/*
 * Runs the ffprobe, ffmpeg and mediainfo command-line tools on a written movie through
 * testing_support::run and turns their text output into plain containers that tests can compare.
 * Each function builds one argument vector, starts a fresh process, and parses the captured output
 * with split: first on newlines, then on commas, '|' or '='. No state is kept between calls.
 * packets, frame_md5 and stream_entries skip lines that do not have the expected shape instead of
 * reporting them.
 */
#include "tests/media/mp4/writer/peer_probe.h"

#include <sstream>

#include "tests/support/test_support.h"

using testing_support::run;

namespace peer_probe {
namespace {

// Splits on every separator: "a,,b" gives three fields with an empty middle one, "a,b," gives only
// two, and an empty string gives an empty vector.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep)) out.push_back(part);
    return out;
}

}  // namespace

std::map<std::string, std::vector<Packet>> packets(const std::string& path)
{
    // With csv=p=0 each packet becomes one line "codec_type,pts_time,size,flags" with no section
    // prefix. The fields are read by position below.
    auto r = run({"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,pts_time,size,flags", "-of",
                  "csv=p=0", path});
    std::map<std::string, std::vector<Packet>> out;
    for (const std::string& line : split(r.out, '\n')) {
        auto f = split(line, ',');
        if (f.size() < 4) continue;
        Packet p;
        p.codec_type = f[0];
        // A packet with no timestamp gets -1e9, far below any real time, so tests can tell it
        // apart from a packet at 0.
        p.pts = f[1] == "N/A" ? -1e9 : std::stod(f[1]);
        p.size = std::stol(f[2]);
        // ffprobe prints the key flag as a 'K' among the flag characters, so "K__" marks a key
        // packet.
        p.key = f[3].find('K') != std::string::npos;
        out[p.codec_type].push_back(p);
    }
    return out;
}

std::vector<std::string> frame_md5(const std::string& path, const std::string& stream,
                                   const std::vector<std::string>& input_options)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
    argv.insert(argv.end(), input_options.begin(), input_options.end());
    // The stream argument is appended to "0:", so "v" maps the first input's video streams. The
    // caller's input options were inserted earlier so that they land before -i.
    argv.insert(argv.end(), {"-i", path, "-map", "0:" + stream, "-f", "framemd5", "-"});
    auto r = run(argv);
    std::vector<std::string> sums;
    for (const std::string& line : split(r.out, '\n')) {
        // framemd5 output starts with '#' header lines. On each data line the checksum is the last
        // comma-separated field.
        if (line.empty() || line[0] == '#') continue;
        auto f = split(line, ',');
        if (!f.empty()) sums.push_back(f.back());
    }
    return sums;
}

std::string decode_errors(const std::string& path)
{
    // -xerror makes ffmpeg stop at the first decode error, and the null muxer discards the decoded
    // frames, so only diagnostics reach the output.
    auto r = run({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    std::string said = r.err + r.out;
    // The status is appended only when nonzero, so an empty result means the file decoded without
    // any message and exited with status 0.
    if (r.status != 0) said += "exit status " + std::to_string(r.status);
    return said;
}

std::map<std::string, std::string> media_info(const std::string& path)
{
    const std::vector<std::string> video = {"Format", "Format_Profile", "Format_Level", "CodecID", "Width",
                                            "Height", "FrameCount", "FrameRate"};
    const std::vector<std::string> audio = {"Format", "Format_AdditionalFeatures", "CodecID", "SamplingRate",
                                            "Channels"};
    std::map<std::string, std::string> out;
    for (const auto& [kind, fields] : {std::pair{std::string("Video"), video}, std::pair{std::string("Audio"), audio}}) {
        // For Video this builds "Video;%Format%|%Format_Profile%|...|%FrameRate%|", which makes
        // mediainfo print the listed fields of that track kind separated by '|'.
        std::string inform = kind + ";";
        for (const auto& f : fields) inform += "%" + f + "%|";
        auto r = run({"mediainfo", "--Inform=" + inform, path});
        // Only the text up to the first newline is split. Fields that mediainfo leaves out are
        // stored as "", so every key in the field list is always present.
        auto values = split(r.out.substr(0, r.out.find('\n')), '|');
        for (size_t i = 0; i < fields.size(); ++i) out[kind + "." + fields[i]] = i < values.size() ? values[i] : "";
    }
    return out;
}

std::map<std::string, std::string> stream_entries(const std::string& path, const std::string& stream)
{
    auto r = run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_streams", "-of", "flat=s=_", path});
    std::map<std::string, std::string> out;
    for (const std::string& line : split(r.out, '\n')) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // streams_stream_0_width -> width
        auto cut = key.find('_', key.find("stream_0") + 1);
        // "streams_stream_0_width" loses its 17-character prefix and becomes "width". A key
        // without that prefix is cut after the first '_' found from just past "stream_0", or from
        // the start when "stream_0" is absent, so "streams_stream_1_width" becomes
        // "stream_1_width".
        if (key.rfind("streams_stream_0_", 0) == 0) key = key.substr(17);
        else if (cut != std::string::npos) key = key.substr(cut + 1);
        // Quoted values lose their first and last characters: "\"und\"" becomes "und". Values
        // shorter than two characters are kept as they are.
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        out[key] = value;
    }
    return out;
}

}  // namespace peer_probe
