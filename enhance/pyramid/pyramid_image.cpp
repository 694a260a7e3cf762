#include <cstring>
#include <new>

#include "enhance/pyramid/pyramid_core.h"

namespace enhance {

namespace {
// Images of more samples than this are refused (their sizes come from
// callers, and the byte count must stay far from overflow).
constexpr int64_t kMaxSamples = int64_t{1} << 31;
}  // namespace

int32_t pyramid_image_stride(int32_t width, int32_t channels) {
    const int64_t row = static_cast<int64_t>(width) * channels;
    return static_cast<int32_t>((row + 1) & ~int64_t{1});
}

int pyramid_destination_stride(int width) { return (width + 3) & ~3; }

pyramid_image* pyramid_image_create(int32_t width, int32_t height, int32_t channels) {
    if (width < 1 || height < 1 || channels < 1) return nullptr;
    const int64_t stride = (static_cast<int64_t>(width) * channels + 1) & ~int64_t{1};
    if (stride * height > kMaxSamples) return nullptr;
    auto* image = new (std::nothrow) pyramid_image{width, height, channels,
                                                   static_cast<int32_t>(stride), nullptr};
    if (!image) return nullptr;
    // Zeroed, so the padding column of an odd width always holds a value.
    image->samples = new (std::nothrow) int16_t[static_cast<size_t>(stride * height)]();
    if (!image->samples) {
        delete image;
        return nullptr;
    }
    return image;
}

void pyramid_image_free(pyramid_image** image) {
    if (!image || !*image) return;
    delete[] (*image)->samples;
    delete *image;
    *image = nullptr;
}

void pyramid_image_subtract(const pyramid_image* a, const pyramid_image* b,
                            pyramid_image* destination) {
    const size_t n = static_cast<size_t>(a->height) * static_cast<size_t>(a->stride);
    for (size_t i = 0; i < n; ++i) {
        destination->samples[i] = static_cast<int16_t>(a->samples[i] - b->samples[i]);
    }
}

}  // namespace enhance
