// panoview-transcode [--rotate DEG] [--logo] [--lowlight] -- ARGS...
// panoview-transcode --image IN OUT [--quality N] [--rotate DEG] [--logo]
//
// The first form hands the vector "ffmpeg" ARGS... to the conversion engine,
// the second converts the photo IN into the panorama JPEG OUT through the
// engine's photo entry (N is its quality selector: 2 gives JPEG quality 100,
// 1 gives 99, 0 gives 90; default 2). Both print the engine's result as the
// last line ("result N") and exit 0 only for result 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/transcode.h"
#include "tools/common/tool_main.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: panoview-transcode [--rotate DEG] [--logo] [--lowlight] -- ARGS...\n"
            "       panoview-transcode --image IN OUT [--quality N] [--rotate DEG] [--logo]\n");
}

bool parse_int(const char* text, int* out) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (*end || end == text || v < -100000 || v > 100000) return false;
    *out = int(v);
    return true;
}

int print_result(int result) {
    fflush(stdout);
    printf("result %d\n", result);
    fflush(stdout);
    return result == 0 ? 0 : 1;
}

int run(int argc, char** argv) {
    int rotation = 0, logo = 0, lowlight = 0, quality = 2;
    const char* image_in = nullptr;
    const char* image_out = nullptr;
    bool have_quality = false;
    int i = 1;
    for (; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        } else if (a == "--rotate" && i + 1 < argc) {
            if (!parse_int(argv[++i], &rotation)) {
                usage();
                return 2;
            }
        } else if (a == "--quality" && i + 1 < argc) {
            if (!parse_int(argv[++i], &quality)) {
                usage();
                return 2;
            }
            have_quality = true;
        } else if (a == "--image" && i + 2 < argc) {
            image_in = argv[++i];
            image_out = argv[++i];
        } else if (a == "--logo") {
            logo = 1;
        } else if (a == "--lowlight") {
            lowlight = 1;
        } else {
            usage();
            return 2;
        }
    }

    if (image_in) {
        // A photo conversion takes no argument vector and no low-light switch.
        if (i < argc || lowlight) {
            usage();
            return 2;
        }
        return print_result(transcode_image(image_in, image_out, rotation, logo, quality, nullptr, 0,
                                            0, 0));
    }
    if (have_quality) {
        usage();
        return 2;
    }

    std::vector<const char*> vec;
    vec.push_back("ffmpeg");
    for (; i < argc; i++) vec.push_back(argv[i]);

    transcode_use_signal_handlers(1);
    return print_result(transcode_run(int(vec.size()), vec.data(), rotation, logo, lowlight, nullptr,
                                      nullptr, 0, 0, 0));
}

}  // namespace

int main(int argc, char** argv) { return run_tool("panoview-transcode", [&] { return run(argc, argv); }); }
