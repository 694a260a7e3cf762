/*
 * Tone-maps a byte plane in the log domain. Each level becomes roughly 1.2 times its logarithm in
 * a float plane, three surround terms chosen by box-mean planes are subtracted, and exp of the
 * result, capped at 255, is written back as bytes. float_tone_map computes the three box-mean
 * planes, stored stride * height apart in box_scratch, along with the mean and lowest value it
 * reports. It then calls the log pass, two subtraction passes and the finishing pass in that
 * order. The workspace keeps the float plane and the statistics workspace between calls.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "enhance/common/plane_stats.h"
#include "enhance/common/tone_weights.h"
#include "enhance/tone/plane_copy.h"
#include "enhance/tone_mapping.h"

namespace enhance {
namespace {

constexpr float kBlackFade = 0.071794875f;  // 14 / 195 per level
constexpr float kLogTarget0 = 4.7004805f;   // ln 110
constexpr float kLogTargetStep = 0.0044487664f;

float log_single(int v) { return static_cast<float>(std::log(static_cast<double>(v))); }

// 1.2 ln of the level, with a non-zero mode after a black offset of 14 that
// fades out towards 255.
void scaled_log_levels(int mode, float out[256]) {
    // Level 0 has no logarithm, so it gets a fixed floor.
    out[0] = -0.6f;
    if (mode == 0) {
        for (int i = 1; i < 256; ++i) out[i] = 1.2f * log_single(i);
        return;
    }
    for (int i = 1; i < 15; ++i) out[i] = -0.6f;
    // Example: level 15 maps to 1.2 ln 1 = 0, and level 59 maps to 1.2 ln 45.
    for (int i = 15; i < 60; ++i) out[i] = 1.2f * log_single(i - 14);
    float c = 14.0f;
    // The offset c fades from 14 to about 0 at level 255; because it is truncated to an int, it
    // falls in whole steps.
    for (int i = 60; i < 256; ++i) {
        out[i] = 1.2f * log_single(i - static_cast<int>(c));
        c -= kBlackFade;
    }
}

// The surround term C[level] of one box-mean plane with weight w.
void surround_term(int mode, int mean, float w, float out[256]) {
    int32_t target[256];
    if (mode == 0) {
        for (int i = 0; i < 256; ++i) target[i] = i;
    } else {
        black_fade_levels(target);
    }
    float log_target[256];
    log_target_levels(kLogTarget0, kLogTargetStep, log_target);
    float log_level[256];
    log_levels(-0.5f, log_level);

    float g[256];
    falling_weights(start_weight(mean, 0.6f, 0.3f), 0.3f, 0.0033333334f, g);
    for (int i = 0; i < 256; ++i) {
        const int a = target[i];
        const float term = g[i] * (log_level[a] - log_target[a]) + 0.20000005f * log_level[a];
        // The term is floored at -0.5, so one subtraction can raise a pixel's log value by at most
        // 0.5.
        out[i] = std::max(-0.5f, w * term);
    }
}

}  // namespace

void float_tone_log_plane(const uint8_t* source, float* plane, int mode, int width, int stride,
                          int height) {
    float levels[256];
    scaled_log_levels(mode, levels);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = source + static_cast<ptrdiff_t>(y) * stride;
        // The float plane is packed at width per row, while the byte planes use stride.
        float* out = plane + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) out[x] = levels[src[x]];
    }
}

void float_tone_subtract_surround(float* plane, const uint8_t* box_means, int mode, int mean,
                                  float weight, int width, int stride, int height) {
    float term[256];
    surround_term(mode, mean, weight, term);
    for (int y = 0; y < height; ++y) {
        const uint8_t* box = box_means + static_cast<ptrdiff_t>(y) * stride;
        float* out = plane + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) out[x] -= term[box[x]];
    }
}

void float_tone_finish(float* plane, const uint8_t* box_means, uint8_t* destination, int mode,
                       int mean, float weight, int width, int stride, int height) {
    float_tone_subtract_surround(plane, box_means, mode, mean, weight, width, stride, height);
    for (int y = 0; y < height; ++y) {
        const float* in = plane + static_cast<size_t>(y) * width;
        uint8_t* dst = destination + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            // Exp undoes the logarithm; exponents below 0 give values under 1, which truncate to
            // 0.
            dst[x] = static_cast<uint8_t>(std::min(255.0, std::exp(static_cast<double>(in[x]))));
        }
    }
}

void float_tone_map(const uint8_t* source, uint8_t* destination, uint8_t* box_scratch, int* mode,
                    float w1, float w2, float w3, int box1, int box2, int box3, int width,
                    int stride, int height) {
    // A temporary workspace is used, so its buffers are freed when the call returns.
    FloatToneWorkspace workspace;
    float_tone_map(source, destination, box_scratch, mode, w1, w2, w3, box1, box2, box3, width,
                   stride, height, workspace);
}

void float_tone_map(const uint8_t* source, uint8_t* destination, uint8_t* box_scratch, int* mode,
                    float w1, float w2, float w3, int box1, int box2, int box3, int width,
                    int stride, int height, FloatToneWorkspace& workspace) {
    // Planes smaller than 2 by 2 are copied unchanged, and mode is left as it was.
    if (width < 2 || height < 2) {
        if (width > 0 && height > 0) copy_plane_rows(source, destination, width, stride, height);
        return;
    }
    const int sizes[3] = {box1, box2, box3};
    int mean = 0;
    int lowest = 0;
    plane_stats_box_means(source, box_scratch, &mean, &lowest, width, stride, height, sizes, 3,
                          workspace.stats);
    // The reset is written back, so the caller sees mode 0 after a plane whose lowest value is 11
    // or less.
    if (*mode != 0 && lowest <= 11) *mode = 0;

    workspace.plane.resize(static_cast<size_t>(width) * height);
    float* plane = workspace.plane.data();
    // box_scratch must hold three consecutive planes of this size.
    const size_t box_plane = static_cast<size_t>(stride) * height;
    float_tone_log_plane(source, plane, *mode, width, stride, height);
    float_tone_subtract_surround(plane, box_scratch, *mode, mean, w1, width, stride, height);
    float_tone_subtract_surround(plane, box_scratch + box_plane, *mode, mean, w2, width, stride,
                                 height);
    float_tone_finish(plane, box_scratch + 2 * box_plane, destination, *mode, mean, w3, width,
                      stride, height);
}

}  // namespace enhance
