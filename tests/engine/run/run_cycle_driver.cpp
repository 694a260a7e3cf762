// Runs an encode, a stream copy and a stopped encode in one process, for
// memory checkers: run-cycle-driver INPUT OUTPUT_FOLDER. Exits 0 when each
// run gave its expected result.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/transcode.h"

namespace {

// Puts "ffmpeg" before the arguments as the program name and returns the engine's result
// unchanged; the pointers stay valid because `args` outlives the call.
int run(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"ffmpeg"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return transcode_run(int(argv.size()), argv.data(), 0, 0, 0, nullptr, nullptr, 0, 0, 0);
}

// Stops the run at its first progress report, whatever the percentage.
void stop_at_first_report(void*, float) {
    transcode_stop();
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2, apart from the 1 that means a run failed.
    if (argc != 3) {
        fprintf(stderr, "usage: run-cycle-driver INPUT OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string in = argv[1], dir = argv[2];
    int failures = 0;
    const int encode = run({"-d", "-ss", "00:00:01", "-t", "00:00:01", "-i", in, "-b:v", "500k", "-profile:v", "main",
                            "-preset", "veryfast", "-refs", "2", "-bf", "1", dir + "/encode.mp4"});
    if (encode != 0) fprintf(stderr, "encode: %d\n", encode), failures++;
    const int copy = run({"-ss", "00:00:01", "-i", in, "-c", "copy", dir + "/copy.mp4"});
    if (copy != 0) fprintf(stderr, "copy: %d\n", copy), failures++;
    // The stopping callback is set only around the third run, so the encode and the copy run to
    // their end.
    transcode_set_progress_callback(stop_at_first_report, nullptr);
    const int stopped = run({"-d", "-re", "-i", in, "-b:v", "500k", dir + "/stopped.mp4"});
    transcode_set_progress_callback(nullptr, nullptr);
    // Here success is TC_STOPPED, so a run that finishes with 0 counts as a failure.
    if (stopped != TC_STOPPED) fprintf(stderr, "stopped: %d\n", stopped), failures++;
    return failures ? 1 : 0;
}
