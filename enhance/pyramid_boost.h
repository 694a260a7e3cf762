// Laplacian-pyramid detail boost of one 8-bit plane: the plane is split into
// five levels, the small coefficients of the three middle detail levels are
// amplified, the coarsest level (the local brightness) is lifted by a tone
// curve in the log domain, and the plane is rebuilt. Samples are int16 and all
// sample arithmetic is integer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace enhance {

// One level: width x height samples (one channel), rows `stride` samples
// apart, the stride being width x channels rounded up to an even number.
struct pyramid_image {
    int32_t width;
    int32_t height;
    int32_t channels;
    int32_t stride;
    int16_t* samples;  // height x stride, owned
};

// Level k is (w >> k) x (h >> k); levels 0 .. levels-2 hold detail
// coefficients, the last one the coarsest smoothed image.
struct laplacian_pyramid {
    int32_t levels;
    pyramid_image** level;  // `levels` owned images
};

// The row stride of the destination: the width rounded up to a multiple of 4.
int pyramid_destination_stride(int width);

// Builds five levels (fewer for planes whose smaller side is under 32),
// multiplies the detail coefficients below 30 of levels 1 to 3 by
// min(3, gain + 1) (capped at 30), lifts the coarsest level by the base tone
// of `tone` strength and rebuilds the plane into `destination`, `width`
// bytes per row at pyramid_destination_stride(width). When memory runs out
// the source is copied.
void pyramid_detail_boost(const uint8_t* source, uint8_t* destination, int32_t width,
                          int32_t height, int32_t source_stride, float tone, float gain);

// min(requested, floor(log2 of the smaller side)) levels, at least 1; null
// for an empty plane or when memory runs out.
laplacian_pyramid* laplacian_pyramid_build(const uint8_t* source, int32_t width, int32_t height,
                                           int32_t source_stride, int32_t requested_levels);
// Rebuilds the plane (levels modified in place) into `destination` at
// pyramid_destination_stride of level 0's width, clamped to 0..255.
void laplacian_pyramid_collapse(laplacian_pyramid* pyramid, uint8_t* destination);
void laplacian_pyramid_free(laplacian_pyramid** pyramid);

// 5 x 5 binomial (1 4 6 4 1) resampling between two existing images:
// small(i, j) = sum K K large(2i + u, 2j + v) >> 8 and large(i, j) =
// sum K K small((i + u) >> 1, (j + v) >> 1) >> 8, indices clamped, the shift
// flooring. One-channel images only; others are left alone.
void pyramid_downsample(const pyramid_image* larger, pyramid_image* smaller);
void pyramid_upsample(const pyramid_image* smaller, pyramid_image* larger);

// Maps every sample through the base tone table of the plane's mean and the
// strength (variant 0: levels as they are; other variants first remove a
// black offset of 14 fading out towards 255). Samples are taken as 0..255
// (clamped) and the table stays within 0..255.
void pyramid_base_tone(int16_t* plane, int32_t variant, int32_t width, int32_t stride,
                       int32_t height, float strength);
// The table itself for a plane mean.
void pyramid_base_tone_table(int32_t variant, int mean, float strength, int32_t table[256]);

// Coefficients s with |s| < 30 become trunc(|s| min(3, gain + 1)), capped at
// 30, with their sign; nothing changes for a gain of 0.
void pyramid_detail_lut(int16_t* plane, int32_t width, int32_t stride, int32_t rows, float gain);

pyramid_image* pyramid_image_create(int32_t width, int32_t height, int32_t channels);
void pyramid_image_free(pyramid_image** image);
// destination = a - b over height x stride samples.
void pyramid_image_subtract(const pyramid_image* a, const pyramid_image* b,
                            pyramid_image* destination);

// The whole boost with its pyramid and scratch kept for one plane size, so a
// run over many frames allocates only at the first frame of a size.
class PyramidBooster {
public:
    PyramidBooster();
    ~PyramidBooster();
    PyramidBooster(const PyramidBooster&) = delete;
    PyramidBooster& operator=(const PyramidBooster&) = delete;

    // False when memory runs out (the destination is then not written).
    bool run(const uint8_t* source, uint8_t* destination, int width, int height,
             int source_stride, float tone, float gain);

private:
    struct Storage;
    std::unique_ptr<Storage> storage_;
};

}  // namespace enhance
