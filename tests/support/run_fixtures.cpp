/*
 * Wraps ffmpeg and ffprobe, run as child processes through run(), to draw test clips and to
 * measure what a test produced. Each helper builds an argument list, runs it, and reads the answer
 * from standard output, or from standard error for PSNR. Failures come back as false, -1 or an
 * empty result, never as exceptions. run_engine instead calls the engine's transcode_run inside
 * this process, with an argument vector that starts with "ffmpeg" as a command line would.
 */
#include "tests/support/run_fixtures.h"

#include <cstdlib>
#include <sstream>

#include "engine/transcode.h"
#include "tests/support/test_support.h"

namespace run_test {

using testing_support::run;

bool make_clip(const std::string& path, const ClipSpec& s) {
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=" + std::to_string(s.fps)};
    // The sine source is a second input, so its -f and -i must come before the output options
    // added next, which then apply to the output file.
    if (s.audio) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    argv.insert(argv.end(), {"-t", std::to_string(s.seconds), "-c:v", "libx264", "-preset", "veryfast",
                             "-g", std::to_string(s.fps), "-bf", "2", "-pix_fmt", "yuv420p"});
    if (s.audio) argv.insert(argv.end(), {"-c:a", "aac", "-ac", "2"});
    argv.push_back(path);
    return run(argv).status == 0;
}

std::vector<std::string> probe_streams(const std::string& path, const std::string& entries) {
    const auto r = run({"ffprobe", "-v", "error", "-count_frames", "-show_entries", entries, "-of",
                        "csv=p=0", path});
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

double probe_duration(const std::string& path) {
    const auto r = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    if (r.status != 0 || r.out.empty()) return -1;
    return atof(r.out.c_str());
}

bool probe_ok(const std::string& path) {
    const auto r = run({"ffprobe", "-v", "error", "-show_streams", path});
    // Status 0 is not enough: with -v error, any text on standard error counts as a failure.
    return r.status == 0 && r.err.empty() && r.out.find("[STREAM]") != std::string::npos;
}

std::string framemd5(const std::string& path) {
    return run({"ffmpeg", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5", "-"}).out;
}

double psnr_against(const std::string& distorted, const std::string& reference, int start, int length,
                    bool halved_rate) {
    // In the halved graph the reference keeps frames 0 to 3 and then the odd ones, and setpts=N/TB
    // renumbers both streams so psnr pairs frames by position rather than by time.
    const std::string graph = halved_rate ? "[1:v]select='lt(n,4)+gte(n,4)*eq(mod(n,2),1)',setpts=N/TB[r];"
                                            "[0:v]setpts=N/TB[d];[d][r]psnr"
                                          : "[0:v][1:v]psnr";
    const auto r = run({"ffmpeg", "-hide_banner", "-i", distorted, "-ss", std::to_string(start), "-t",
                        std::to_string(length), "-i", reference, "-lavfi", graph, "-f", "null", "-"});
    const std::string key = "average:";
    // psnr prints its average in the summary at the end of standard error, so the last match is
    // taken.
    const size_t p = r.err.rfind(key);
    if (p == std::string::npos) return -1;
    return atof(r.err.c_str() + p + key.size());
}

int run_engine(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"ffmpeg"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return transcode_run(int(argv.size()), argv.data(), 0, 0, 0, nullptr, nullptr, 0, 0, 0);
}

}  // namespace run_test
