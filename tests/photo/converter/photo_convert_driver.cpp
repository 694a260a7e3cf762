// photo-convert-driver IN OUT [ROTATION [QUALITY]]: one photo conversion in a
// process of its own, for the memory checks (valgrind or LeakSanitizer, and
// the peak resident size). Prints "result N"; exits 0 only for result 0.
#include <cstdio>
#include <cstdlib>

#include "photo/panorama_photo.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: photo-convert-driver IN OUT [ROTATION [QUALITY]]\n");
        return 2;
    }
    const int rotation = argc > 3 ? std::atoi(argv[3]) : 0;
    const int quality = argc > 4 ? std::atoi(argv[4]) : 2;
    const int result = convert_panorama_photo(argv[1], argv[2], rotation, 0, quality, nullptr, 0, 0, 0);
    std::printf("result %d\n", result);
    return result == 0 ? 0 : 1;
}
