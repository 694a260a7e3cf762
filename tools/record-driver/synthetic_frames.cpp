// The driver's pictures: diagonal colour bands shifting by four pixels per
// frame below a band of index blocks.
#include "tools/record-driver/synthetic_frames.h"

#include <cstring>

void draw_synthetic_frame(std::vector<uint8_t>& rgba, int width, int height, uint32_t index)
{
    rgba.resize(size_t(width) * size_t(height) * 4);
    // The index band is the top eighth of the rows; height 360 gives 45 rows, and a height under 8
    // gives none.
    const int band = height / 8;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rgba.data() + size_t(y) * size_t(width) * 4;
        if (y < band) {
            for (int x = 0; x < width; ++x) {
                // Column x falls in block x * 16 / width, and the first block takes bit 15; with
                // width 640, x = 0 reads bit 15 and x = 639 reads bit 0.
                int bit = kIndexBits - 1 - x * kIndexBits / width;
                uint8_t v = (index >> bit) & 1 ? 255 : 0;
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
                row[4 * x + 3] = 255;
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            // Adding 4 per frame moves the pattern four pixels along the diagonal; the byte casts
            // below wrap the colours every 256.
            uint32_t d = uint32_t(x + y) + 4 * index;
            row[4 * x] = uint8_t(d);
            row[4 * x + 1] = uint8_t(d / 2 + y);
            // d & 63 is 0 to 63, so blue stays between 97 and 160.
            row[4 * x + 2] = uint8_t(160 - (d & 63));
            row[4 * x + 3] = 255;
        }
    }
}
