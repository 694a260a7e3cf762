// Edge-preserving smoothing of 8-bit planes: a self-guided filter built on
// window sums, and a bilateral filter with a circular window whose weights are
// tabulated per window offset and per sample difference. Each filter is
// created once for a plane size and its parameters, applied to any number of
// planes of that size (rows packed at the width), and freed.
#pragma once

#include <cstdint>

extern "C" {

// Self-guided filter. The seven planes hold width x height floats each.
struct guided_filter {
    int32_t radius;
    int32_t width;
    int32_t height;
    float eps;
    float* inverse_count;  // 1 / pixels of each clipped window, filled at creation
    float* sum;            // window sum of the input
    float* square;         // the squared input
    float* square_sum;     // window sum of the squared input
    float* input;          // the input, later overwritten by the gain a
    float* offset;         // the offset b
    float* scratch;        // running sums
};

// Bilateral filter over the offsets (dx, dy) with dx^2 + dy^2 <= R^2.
struct bilateral_filter {
    int32_t window_radius;  // R
    int32_t width;
    int32_t height;
    int32_t offset_count;   // K
    float spatial_sigma;
    float range_sigma;
    int32_t* index_map;     // pixel (x, y) -> (y + R) * (width + 2R) + x + R
    int32_t* offsets;       // offset k -> dy * (width + 2R) + dx
    float* weights;         // [K][511], column j for the difference j - 255
    float* weighted_diffs;  // [K][511]: (j - 255) * weight
    uint8_t* padded;        // (width + 2R) x (height + 2R), refilled per plane
};

// A rectangle of a plane and the filter parameters used for it.
struct filter_region {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

struct filter_region_params {
    float radius;
    float strength;
};

// The largest window radius of a bilateral filter; larger radii are cut to it
// so that the weight tables stay within a few megabytes.
enum : int32_t { BILATERAL_MAX_WINDOW_RADIUS = 32 };
// The largest plane side the filters accept.
enum : int32_t { EDGE_FILTER_MAX_DIMENSION = 16384 };

// A filter for planes of width x height (1 to EDGE_FILTER_MAX_DIMENSION each),
// or null when the size is out of range or memory runs out. A negative radius
// counts as 0; a negative or non-finite eps as 0, in which case the gain is 0
// wherever a window has no variance.
guided_filter* guided_filter_create(int32_t width, int32_t height, int32_t radius, float eps);
// Filters one plane of the filter's size. Source and destination may be the
// same buffer.
void guided_filter_apply(const uint8_t* source, uint8_t* destination, guided_filter* filter);
// Frees the filter and clears the pointer; null is fine.
void guided_filter_free(guided_filter** filter);

// A filter for planes of width x height, or null as above. The window radius
// is cut to 0..BILATERAL_MAX_WINDOW_RADIUS. A sigma of 0 (or a non-finite
// one) keeps only the weight of a zero distance, which makes the filter the
// identity.
bilateral_filter* bilateral_filter_create(int32_t width, int32_t height, int32_t window_radius,
                                          float spatial_sigma, float range_sigma);
// Filters one plane of the filter's size. Source and destination may be the
// same buffer.
void bilateral_filter_apply(const uint8_t* source, uint8_t* destination,
                            bilateral_filter* filter);
void bilateral_filter_free(bilateral_filter** filter);

// Window sums of a width x height float plane over the (2r + 1)^2 window
// clipped to the plane, by running sums down the columns and then along the
// rows. Any radius is valid. Source and destination may be the same plane.
void box_sum(int32_t width, int32_t height, int32_t radius, const float* source,
             float* destination, float* scratch);

// Copies the plane into the centre of a (width + 2R) x (height + 2R) image and
// mirrors its borders, the edge sample repeated (column -1 is column 0). A
// window radius beyond the plane's size keeps mirroring.
void bilateral_pad_plane(const uint8_t* source, uint8_t* padded, int32_t width, int32_t height,
                         int32_t window_radius);

// Filter each rectangle of a plane (rows `stride` bytes apart) into the
// destination with its own parameters; pixels outside every rectangle are not
// written. With a mask (same stride; non-zero selects) only selected pixels
// enter the windows and change. Rectangles that do not lie within the stride
// or have no area are skipped. The fourth argument is not read.
void guided_filter_regions(const uint8_t* source, uint8_t* destination, int32_t stride,
                           int32_t unused, const filter_region* regions,
                           const filter_region_params* params, int32_t count,
                           const uint8_t* mask);
void bilateral_filter_regions(const uint8_t* source, uint8_t* destination, int32_t stride,
                              int32_t unused, const filter_region* regions,
                              const filter_region_params* params, int32_t count,
                              const uint8_t* mask);

}  // extern "C"
