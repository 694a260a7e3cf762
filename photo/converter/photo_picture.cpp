/*
 * Allocates the picture's single heap block of luma plus half as much chroma and asks for large
 * pages on it. The block is either filled black or left unset for a writer.
 */
#include "photo/converter/photo_picture.h"

#include <cstring>

#include "calibration/large_pages.h"
#include "photo/panorama_photo.h"

bool Picture420::allocate(int width, int height, bool cleared) {
    bytes_.reset();
    width_ = height_ = 0;
    // The old block is freed first, so a failure leaves the picture empty. Odd sizes are refused
    // because each chroma plane is exactly a quarter of the luma. For example, 4000 x 3000 takes
    // 12,000,000 + 6,000,000 bytes.
    if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return false;
    const int64_t pixels = int64_t{width} * height;
    if (pixels > kPhotoMaxPixels) return false;
    const size_t luma = static_cast<size_t>(pixels);
    auto* block = static_cast<uint8_t*>(std::malloc(luma + luma / 2));
    if (!block) return false;
    if (cleared) {
        // Every byte is written right away.
        ask_large_pages(block, luma + luma / 2);
        std::memset(block, 0, luma);
        std::memset(block + luma, 128, luma / 2);
    } else {
        // Pages are made as the writer first touches them.
        ask_large_pages(block, luma + luma / 2, false);
    }
    bytes_.reset(block);
    width_ = width;
    height_ = height;
    return true;
}
