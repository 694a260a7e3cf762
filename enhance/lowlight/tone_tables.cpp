#include "enhance/lowlight/tone_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "enhance/common/tone_weights.h"

namespace enhance {
namespace {

constexpr float kUnset = -1000.0f;
constexpr float kLogTop = 5.5012584f;  // ln 245 in single precision

// Process-wide, unlocked: one enhancer processes frames at a time.
float tone_mean_smoothed = kUnset;
float tone_clip_smoothed = kUnset;
float tone_bright_smoothed = 0.0f;

float log_single(float v) { return static_cast<float>(std::log(static_cast<double>(v))); }

// Black offset of the target curve (the branch taken for a bright enough clip
// level or a non-zero mode).
void black_offset_curve(float* target, int mode, int a, float t, int b) {
    int u;
    if (t < 0.015f || b <= 89) {
        u = a > 35 ? 18 : a / 2;
    } else if (b > 119) {
        u = std::min(a, 18);
    } else {
        const float divisor = static_cast<float>(b - 90) / -30.0f + 2.0f;
        u = static_cast<int>(std::min(static_cast<float>(a) / divisor, 18.0f));
    }
    if (mode == 0) u = std::min(u, (3 * a + 3) / 4);
    for (int i = 0; i <= u && i < 256; ++i) target[i] = 0.0f;
    for (int i = u + 1; i < 60; ++i) target[i] = static_cast<float>(i - u);
    // From level 60 the offset fades linearly to about 0 at level 255.
    float c = static_cast<float>(u);
    const float step = static_cast<float>(u) / 195.0f;
    for (int i = 60; i < 256; ++i) {
        target[i] = static_cast<float>(i) - c;
        c -= step;
    }
}

// Dark branch: the darkest levels are halved up to the knee, then the curve
// joins the identity.
void dark_curve(float* target, int knee) {
    target[0] = 0.4f;
    target[1] = 0.6f;
    for (int i = 2; i <= knee && i < 256; ++i) target[i] = static_cast<float>(i) * 0.5f;
    const int n = knee < 2 ? 2 : knee + 1;
    float c = static_cast<float>(knee) - target[n - 1];
    const float d = c / 195.0f;
    for (int i = n; i < 256; ++i) {
        c = std::max(0.0f, c - d);
        target[i] = static_cast<float>(i) - c;
    }
}

void inverse_table(int32_t* inverse) {
    std::fill(inverse, inverse + 501, 0);
    int next = 501;
    for (int l = 1; l <= 255; ++l) {
        const float centre = static_cast<float>(l) + 0.5f;
        const int end =
            static_cast<int>(1000.0 * std::log(static_cast<double>(centre))) + 500;
        for (; next <= end && next < kInverseSize; ++next) inverse[next] = l;
    }
    for (; next < kInverseSize; ++next) inverse[next] = 255;
}

void surround_tables(const float* surround_term, const float* weights, ToneTables& out) {
    for (int k = 0; k < 3; ++k) {
        const float w = weights[k];
        for (int i = 0; i < 256; ++i) {
            if (w == 0.0f) {
                // A plane without weight contributes nothing, also where the
                // target is 0 and the term is -infinity.
                out.surround[k][i] = 0;
                continue;
            }
            const float v = w * surround_term[i];
            // -infinity (and a NaN from 0 * -infinity) take the floor of -0.5.
            out.surround[k][i] = static_cast<int32_t>(1000.0f * (v >= -0.5f ? v : -0.5f));
        }
    }
}

// Log of the target curve and the in-curve trunc((1 + h) 1000 ln A) + 500;
// levels whose target is 0 take the given values.
void log_target(const float* target, float contrast, float zero_log, int32_t zero_in,
                float* target_ln, int32_t* in_curve) {
    const int k_gain = static_cast<int>((1.0f + contrast) * 1000.0f);
    for (int i = 0; i < 256; ++i) {
        if (target[i] == 0.0f) {
            target_ln[i] = zero_log;
            in_curve[i] = zero_in;
        } else {
            target_ln[i] = log_single(target[i]);
            in_curve[i] = static_cast<int32_t>(static_cast<float>(k_gain) * target_ln[i]) + 500;
        }
    }
}

int dark_knee_smoothed(int a, int b) {
    if (b <= 30) return 24;
    if (b <= 69) return static_cast<int>(24.0 - 12.0 * (b - 30) / 40.0);
    return a;
}

}  // namespace

void build_tone_tables(const ToneInputs& in, ToneTables& out) {
    const int b = in.small_mean;
    const float p = in.strength;
    const float h = in.contrast;

    // 1. Smoothed mean.
    float x;
    if (tone_mean_smoothed == kUnset) {
        tone_mean_smoothed = static_cast<float>(b);
        x = static_cast<float>(b);
    } else {
        tone_mean_smoothed = 0.8f * tone_mean_smoothed + 0.2f * static_cast<float>(b);
        x = tone_mean_smoothed;
    }
    x = std::clamp(x, 50.0f, 100.0f);

    // 2. Log target: rises from e0 to ln 245 over levels 0..179.
    float target_log[256];
    const float e0 = log_single((x - 50.0f) * 40.0f / 50.0f + 110.0f);
    log_target_levels(e0, (kLogTop - e0) / 180.0f, target_log);

    // 3. Correction weight.
    const float g0 = start_weight(b, p, 0.3f);

    // 4. Smoothed clip level and bright share.
    int a = in.clip_level;
    if (tone_clip_smoothed == kUnset) {
        tone_clip_smoothed = static_cast<float>(a);
        tone_bright_smoothed = in.bright_share;
    } else {
        tone_clip_smoothed = 0.6f * tone_clip_smoothed + 0.4f * static_cast<float>(a);
        a = static_cast<int>(static_cast<double>(tone_clip_smoothed) + 0.5);
        tone_bright_smoothed = 0.4f * in.bright_share + 0.6f * tone_bright_smoothed;
    }
    const float t = tone_bright_smoothed;

    // 5. Target curve.
    float target[256] = {};
    if (in.mode != 0 || a > 12) {
        black_offset_curve(target, in.mode, a, t, b);
    } else {
        dark_curve(target, dark_knee_smoothed(a, b));
    }

    // 6, 7. Log of the target and the in-curve.
    float target_ln[256];
    log_target(target, h, -std::numeric_limits<float>::infinity(), 0, target_ln, out.in_curve);

    // 8, 9. Per-level correction weight and surround term.
    float g[256];
    falling_weights(g0, 0.3f, 0.0033333334f, g);
    float term[256];
    for (int i = 0; i < 256; ++i) {
        const float d = target_ln[i];
        term[i] = h * d + g[i] * (d - target_log[static_cast<int>(target[i])]);
    }

    surround_tables(term, in.weights, out);
    inverse_table(out.inverse);
}

void build_tone_tables_direct(const ToneInputs& in, ToneTables& out) {
    const int b = in.small_mean;
    const float h = in.contrast;

    const float x = std::clamp(static_cast<float>(b), 50.0f, 100.0f);

    float target_log[256];
    const float e0 = log_single((x - 50.0f) * 40.0f / 50.0f + 110.0f);
    const float f = (kLogTop - e0) / 169.0f;
    for (int i = 0; i <= 10; ++i) target_log[i] = e0;
    for (int i = 11; i < 180; ++i) target_log[i] = target_log[i - 1] + f;
    for (int i = 180; i < 256; ++i) target_log[i] = kLogTop;

    const float p = std::max(in.strength, 0.3f);
    const float floor_weight = std::max(0.3f, 0.5f * p);
    const float g0 = start_weight(b, p, floor_weight);

    const int a = in.clip_level;
    const float t = in.bright_share;

    float target[256] = {};
    if (in.mode != 0 || a > 12) {
        black_offset_curve(target, in.mode, a, t, b);
    } else {
        int knee = a;
        if (b <= 30) {
            knee = 24;
        } else if (b <= 69) {
            knee = static_cast<int>(static_cast<float>(b - 30) * 24.0f / -40.0f + 24.0f);
        }
        dark_curve(target, knee);
    }

    float target_ln[256];
    log_target(target, h, -0.5f, 500, target_ln, out.in_curve);

    // The weight stays at its level-179 value from there on.
    float g[256];
    falling_weights(g0, floor_weight, floor_weight / 90.0f, g);
    float term[256];
    for (int i = 0; i < 256; ++i) {
        const float d = target_ln[i];
        if (i < 180) {
            term[i] = h * d + g[i] * (d - target_log[static_cast<int>(target[i])]);
        } else {
            term[i] = h * d + g[i] * (target_ln[static_cast<int>(target[i])] - target_log[i]);
        }
    }

    surround_tables(term, in.weights, out);
    inverse_table(out.inverse);
}

ToneSmoothing tone_smoothing_state() {
    return {tone_mean_smoothed, tone_clip_smoothed, tone_bright_smoothed};
}

void tone_smoothing_reset_for_tests() {
    tone_mean_smoothed = kUnset;
    tone_clip_smoothed = kUnset;
    tone_bright_smoothed = 0.0f;
}

}  // namespace enhance
