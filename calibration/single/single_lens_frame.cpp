/*
 * Converts a lens centre column given for a 1080-row frame to other frame shapes: it scales by h /
 * 1080, then applies the offset that the aspect ratio selects.
 */
#include "calibration/single_lens_frame.h"

#include <cstdint>

float single_lens_scale(int h) {
    return static_cast<float>(static_cast<double>(h) / 1080.0);
}

int single_lens_centre_x(int cxi, int w, int h) {
    const float s = single_lens_scale(h);
    float cx;
    if (3 * int64_t{w} == 4 * int64_t{h}) {
        cx = static_cast<float>(cxi - 240) * s;             // 4:3: the sides of the 16:9 frame cut off
    } else if (10 * int64_t{w} == 18 * int64_t{h}) {
        // For 1944 x 1080 the 16:9 width is 1920, so centres shift right by (1944 - 1920) / 2 = 12
        // columns.
        const int wide = static_cast<int>(16 * int64_t{h} / 9);   // 9:5: a 16:9 frame with side columns
        cx = static_cast<float>((w - wide) / 2) + static_cast<float>(cxi) * s;
    } else if (w == h) {
        cx = static_cast<float>(cxi - 420) * s;             // square: centred crop
    } else {
        cx = static_cast<float>(cxi) * s;
    }
    return static_cast<int>(cx);
}
