// Decoding a camera photo with our JPEG decoder into one 4:2:0 picture of
// the photo's size rounded up to even numbers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "photo/converter/photo_picture.h"
#include "photo/jpeg_decoder.h"

class PhotoDecoder {
public:
    PhotoDecoder() = default;
    ~PhotoDecoder();
    PhotoDecoder(const PhotoDecoder&) = delete;
    PhotoDecoder& operator=(const PhotoDecoder&) = delete;

    // Opens the file and reads its headers with a 10,240-byte row index
    // budget. Returns 0, PHOTO_ERR_NO_INPUT when the file does not open, or
    // the decoder's code of its creation, the size queries or the budget.
    int open(const char* path);

    int width() const { return width_; }     // rounded up to even
    int height() const { return height_; }
    int layout() const { return layout_; }   // JpegLayout

    // Decodes the whole picture into `picture` (allocated here, width() x
    // height(); an odd coded width or height leaves the added column or row
    // black). Grey photos get chroma 128; 4:2:2, 4:4:0 and 4:4:4 chroma is
    // brought to 4:2:0. Returns 0, JPEG_ERR_UNSUPPORTED for other sampling
    // layouts, two components or R, G, B components, PHOTO_ERR_NO_MEMORY
    // when the picture is too large or memory runs out, or the decoder's
    // code of a query. The row reads' own results are not consulted: a
    // damaged or truncated photo decodes with grey where data is missing.
    // With threads above 1, a single-scan 4:2:0 photo is decoded in blocks
    // of MCU rows side by side, with the same bytes as on one thread.
    int decode(Picture420* picture, int threads = 1);

private:
    // The 4:2:0 picture decoded on several threads, each block of MCU rows
    // found through the row index; false, with the decoder untouched, for
    // pictures that are not shared (progressive or in several scans, or too
    // few MCU rows), which the caller decodes by rows.
    bool decode_shared(Picture420* picture, int threads, int64_t mcus_across, int64_t mcu_rows,
                       int64_t mcu_height);

    std::string path_;
    FILE* file_ = nullptr;
    struct stat file_id_ {};   // of file_, for the helpers of a shared decode
    JpegContext* decoder_ = nullptr;
    int64_t image_width_ = 0, image_height_ = 0;   // as coded
    int width_ = 0, height_ = 0;
    int32_t layout_ = 0;
};
