// panoview-transcode [--rotate DEG] [--logo] [--lowlight] -- ARGS...
//
// Hands the vector "ffmpeg" ARGS... to the conversion engine and prints the
// engine's result as the last line ("result N"). Exits 0 only for result 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/transcode.h"

namespace {

void usage() {
    fprintf(stderr, "usage: panoview-transcode [--rotate DEG] [--logo] [--lowlight] -- ARGS...\n");
}

}  // namespace

int main(int argc, char** argv) {
    int rotation = 0, logo = 0, lowlight = 0;
    int i = 1;
    for (; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        } else if (a == "--rotate" && i + 1 < argc) {
            char* end = nullptr;
            const long v = strtol(argv[++i], &end, 10);
            if (*end || end == argv[i] || v < -100000 || v > 100000) {
                usage();
                return 2;
            }
            rotation = int(v);
        } else if (a == "--logo") {
            logo = 1;
        } else if (a == "--lowlight") {
            lowlight = 1;
        } else {
            usage();
            return 2;
        }
    }

    std::vector<const char*> vec;
    vec.push_back("ffmpeg");
    for (; i < argc; i++) vec.push_back(argv[i]);

    transcode_use_signal_handlers(1);
    const int result = transcode_run(int(vec.size()), vec.data(), rotation, logo, lowlight,
                                     nullptr, nullptr, 0, 0, 0);
    fflush(stdout);
    printf("result %d\n", result);
    fflush(stdout);
    return result == 0 ? 0 : 1;
}
