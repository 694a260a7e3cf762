// Writes Blu-ray presentation-graphics subtitle streams (".sup" files): one
// display set per event, each made of a composition segment, a window
// segment, a palette segment, one object segment per bitmap (run-length
// coded) and an end segment. A display set without bitmaps clears the
// screen. Used to make bitmap-subtitle fixtures at test time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// One palette entry as the stream stores it: Y, Cr, Cb (video range) and
// alpha (0 transparent, 255 opaque).
struct PgsColor {
    uint8_t index = 0;
    uint8_t y = 16, cr = 128, cb = 128, alpha = 0;
};

// One bitmap of palette indices, w x h, row by row, placed at (x, y).
struct PgsBitmap {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> pixels;
};

// What the screen shows from `seconds` on (until the next display set).
struct PgsDisplaySet {
    double seconds = 0;
    std::vector<PgsColor> palette;   // ignored when there are no bitmaps
    std::vector<PgsBitmap> bitmaps;  // none: the screen is cleared
};

// The run-length code of one bitmap (rows ended by the end-of-line code).
std::vector<uint8_t> pgs_run_lengths(const PgsBitmap& bitmap);

// The whole stream for a video of video_w x video_h. Bitmaps must be small
// enough for one object segment each (at most 64 KiB of code).
std::vector<uint8_t> pgs_stream(int video_w, int video_h, const std::vector<PgsDisplaySet>& sets);

// Writes pgs_stream(...) to path; false when the file cannot be written.
bool write_pgs_file(const std::string& path, int video_w, int video_h,
                    const std::vector<PgsDisplaySet>& sets);

}  // namespace testing_support
