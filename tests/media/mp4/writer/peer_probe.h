// What the peer tools say about a movie: ffprobe's packets, ffmpeg's
// decoded frame checksums and error output, mediainfo's structure.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace peer_probe {

struct Packet {
    std::string codec_type;  // "video", "audio"
    double pts = 0;          // seconds
    long size = 0;
    bool key = false;
};

// ffprobe's packets, grouped by codec type, in file order per stream.
std::map<std::string, std::vector<Packet>> packets(const std::string& path);
// ffmpeg's per-frame checksums of the decoded stream ("v" or "a"); extra
// input options come before -i.
std::vector<std::string> frame_md5(const std::string& path, const std::string& stream,
                                   const std::vector<std::string>& input_options = {});
// What `ffmpeg -v error -xerror -i path -f null -` prints (empty when the
// file decodes cleanly), with its exit status appended when nonzero.
std::string decode_errors(const std::string& path);
// mediainfo's fields of the tracks: "Video.Format", "Audio.SamplingRate"…
std::map<std::string, std::string> media_info(const std::string& path);
// ffprobe's stream entries (show_streams) for one stream type, key=value.
std::map<std::string, std::string> stream_entries(const std::string& path, const std::string& stream);

}  // namespace peer_probe
