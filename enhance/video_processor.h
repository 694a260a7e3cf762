// The video processor: a per-frame filter-and-colour engine for planar 4:2:0
// frames, configured by a "VPConfig.ini" text file. Each frame gets an
// optional guided or bilateral noise filter on luma, a 256-entry luma table
// (brightness, contrast and an optional dynamic histogram stretch rebuilt
// every 30 frames) and a hue rotation with contrast and saturation gains on
// the chroma pairs.
//
// A frame is one contiguous buffer: n = width x height luma bytes, then U and
// V of n >> 2 bytes each (U at byte n, V at byte n + (n >> 2)).
#pragma once

#include <cstdint>

#include "enhance/guided_bilateral.h"

extern "C" {

struct vp_filter_flags {
    int32_t do_filtering;   // non-zero: filter luma; 0: copy the planes
    int32_t filter_chroma;  // non-zero: half-size guided filter on U and V
    int32_t filter_type;    // 0 bilateral, 1 guided
};

struct vp_filter_set {
    guided_filter* luma_guided;
    guided_filter* chroma_guided;  // (width >> 1) x (height >> 1)
    bilateral_filter* luma_bilateral;
};

struct vp_enhance_flags {
    int32_t dynamic_histogram;
    int32_t hue;
    int32_t brightness;
    int32_t contrast;
    int32_t saturation;
};

struct vp_enhance_options {
    float hue_range;        // rotation in degrees
    float bright_range;     // luma levels added
    float contrast_gain;    // CONTRAST_RANGE / 100 + 1
    float saturation_gain;  // SATURATION_RANGE / 100 + 1
    int32_t min_gray_level;
    int32_t max_gray_level;
    float min_hist_ratio;
    int32_t tone_table[256];  // brightness and contrast curve
    int32_t luma_map[256];    // what every luma sample is mapped through
};

struct vp_context {
    int32_t frame_format;  // 0 to 3; non-zero switches the processor off
    int32_t width;
    int32_t height;
    int32_t luma_size;     // width x height
    int32_t reserved;      // always 0
    int32_t frame_number;  // the last one given
    vp_filter_flags* filter_flags;
    vp_filter_set* filter_set;  // null when DO_FILTERING is 0
    vp_enhance_flags* enhance_flags;
    vp_enhance_options* enhance_options;
};

// The largest frame side the processor accepts.
enum : int32_t { VP_MAX_DIMENSION = 16384 };

// Results of vp_try_create.
enum : int32_t {
    VP_CREATED = 0,
    VP_SETTINGS_NOT_OPENED = 1,  // the settings file cannot be opened
    VP_BAD_SIZE = 2,             // a side outside 1..VP_MAX_DIMENSION
    VP_NO_MEMORY = 3,
};

// The message of an unopened settings file names "VPConfig.ini" whatever the
// path; the processor prints nothing itself, its callers print this.
#define VP_SETTINGS_OPEN_MESSAGE "Can Not Open Configuration File \"%s\"\n"
#define VP_SETTINGS_FILE_NAME "VPConfig.ini"
// The message for a frame of another size, with the frame's number.
#define VP_FRAME_SIZE_MESSAGE "the %dth frame`s size is unequal to the initial value\n"

// A processor for frames of width x height read from the settings file at
// `path`, or null when the file cannot be opened, the size is refused or
// memory runs out.
vp_context* vp_create(int32_t width, int32_t height, int32_t frame_number, const char* path);
// The same, saying why no processor was made: VP_CREATED with *context set,
// or one of the codes above with *context null.
int32_t vp_try_create(int32_t width, int32_t height, int32_t frame_number, const char* path,
                      vp_context** context);

// Filters and enhances one frame from source into destination; the source is
// not changed. Stores the frame number first. Returns 0, or -1 (nothing
// written) for a frame of another size or a missing argument. With a frame
// format other than 0 the destination receives a copy of the source.
int32_t vp_process(const uint8_t* source, uint8_t* destination, vp_context* context,
                   int32_t width, int32_t height, int32_t frame_number);
// The two stages with the context's own size and stored frame number, no size
// check and no frame-format test. Returns 0, or -1 for a missing argument.
int32_t vp_process_unchecked(const uint8_t* source, uint8_t* destination, vp_context* context);

// The filtering stage. A filter that is asked for but absent (or made for
// another size) leaves its plane copied.
void vp_filter_frame(const uint8_t* source, uint8_t* destination, const vp_filter_flags* flags,
                     vp_filter_set* filters, int32_t width, int32_t height);
// The colour stage; source and destination may be the same buffer.
void vp_enhance_frame(const uint8_t* source, uint8_t* destination, const vp_enhance_flags* flags,
                      vp_enhance_options* options, int32_t width, int32_t height,
                      int32_t frame_number);

// Rebuilds options->luma_map from the histogram of a width x height luma plane.
void vp_dynamic_histogram(const uint8_t* luma, vp_enhance_options* options, int32_t width,
                          int32_t height);

vp_filter_flags* vp_filter_flags_create(int32_t do_filtering, int32_t filter_chroma,
                                        int32_t filter_type);
vp_enhance_flags* vp_enhance_flags_create(int32_t dynamic_histogram, int32_t hue,
                                          int32_t brightness, int32_t contrast,
                                          int32_t saturation);
// The filters the flags ask for, or an empty set for a non-zero frame format.
// Null when a filter cannot be made (size out of range, no memory).
vp_filter_set* vp_filter_set_create(int32_t width, int32_t height, const vp_filter_flags* flags,
                                    int32_t radius, int32_t strength, int32_t frame_format);
// The options with both tables filled from the brightness and contrast
// switches. The stretch settings are brought into 0 <= min < max <= 255 and
// 0 <= ratio < 0.5; non-finite values count as 0.
vp_enhance_options* vp_enhance_options_create(const vp_enhance_flags* flags, float hue_range,
                                              float bright_range, float contrast_gain,
                                              float saturation_gain, int32_t min_gray_level,
                                              int32_t max_gray_level, float min_hist_ratio);

// Each frees its record (and what it owns) and clears the caller's pointer;
// null is fine.
void vp_free(vp_context** context);
void vp_filter_set_free(vp_filter_set** filters);
void vp_filter_flags_free(vp_filter_flags** flags);
void vp_enhance_flags_free(vp_enhance_flags** flags);
void vp_enhance_options_free(vp_enhance_options** options);

}  // extern "C"
