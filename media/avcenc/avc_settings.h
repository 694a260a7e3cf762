// The x264 settings of the recorder's encoder: x264's defaults with a few
// changes, one fixed fast preset, then the values the interface forces.
#pragma once

#include <cstdint>

#include <x264.h>

// What the open hands to the settings: the caller's size, key-frame
// interval, whole frames per second and bit rate.
struct AvcEncOpenConfig {
    char text[24];  // not read
    uint32_t width;
    uint32_t height;
    int32_t key_interval;
    int32_t frames_per_second;
    int32_t bitrate;  // bits per second
    int32_t zero;
};

// x264's defaults with motion search range 8, DCT decimation off and no
// logging (a log level of none; the log callback stays x264's own).
void avc_param_default(x264_param_t* param);
// The one preset: any name applies the same fast settings, a null name
// leaves the defaults.
void avc_param_default_preset(x264_param_t* param, const char* name);
// Defaults, the preset and the forced values for one configuration.
void avc_fill_params(x264_param_t* param, const AvcEncOpenConfig& config);
