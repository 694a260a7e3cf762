// The colour stage's records: its switches and its options with the tone
// table, the brightness and contrast curve v = (i - 128) C + B + 0.5 that
// also starts the luma map.
#include <new>

#include "enhance/video_processor.h"
#include "enhance/vp/float_convert.h"
#include "enhance/vp/stretch_settings.h"

using namespace enhance::vp;

extern "C" vp_enhance_flags* vp_enhance_flags_create(int32_t dynamic_histogram, int32_t hue,
                                                     int32_t brightness, int32_t contrast,
                                                     int32_t saturation) {
    // Returns null when allocation fails; each switch is stored exactly as passed, so any nonzero
    // value counts as on.
    return new (std::nothrow) vp_enhance_flags{dynamic_histogram, hue, brightness, contrast, saturation};
}

extern "C" vp_enhance_options* vp_enhance_options_create(const vp_enhance_flags* flags,
                                                         float hue_range, float bright_range,
                                                         float contrast_gain,
                                                         float saturation_gain,
                                                         int32_t min_gray_level,
                                                         int32_t max_gray_level,
                                                         float min_hist_ratio) {
    // Value-initialised, so every field not set below, including both tables, starts at zero.
    auto* o = new (std::nothrow) vp_enhance_options{};
    if (!o) return nullptr;
    o->hue_range = finite_or_zero(hue_range);
    o->bright_range = finite_or_zero(bright_range);
    o->contrast_gain = finite_or_zero(contrast_gain);
    o->saturation_gain = finite_or_zero(saturation_gain);
    o->min_gray_level = min_gray_level;
    o->max_gray_level = max_gray_level;
    o->min_hist_ratio = finite_or_zero(min_hist_ratio);
    clamp_stretch_settings(o->min_gray_level, o->max_gray_level, o->min_hist_ratio);

    // With null flags both terms take their neutral values, c = 1 and b = 128, so v = i + 0.5 and
    // each entry equals its index.
    const bool brightness = flags && flags->brightness;
    const bool contrast = flags && flags->contrast;
    // The sum is formed in single precision before widening. Example: B = 0, C = 1.5, i = 200
    // gives v = 72 x 1.5 + 128 + 0.5 = 236.5.
    const double b = brightness ? static_cast<double>(o->bright_range + 128.0f) : 128.0;
    const double c = contrast ? static_cast<double>(o->contrast_gain) : 1.0;
    for (int i = 0; i < 256; ++i) {
        const double v = (i - 128) * c + b + 0.5;
        // Both tables start equal; the colour stage later rebuilds luma_map from the histogram and
        // passes it through tone_table.
        o->tone_table[i] = o->luma_map[i] = truncate_clamped(v, 0, 255);
    }
    return o;
}

// Takes the caller's pointer by address so it can be nulled; a null address is ignored and a
// second free is harmless.
extern "C" void vp_enhance_flags_free(vp_enhance_flags** flags) {
    if (!flags) return;
    delete *flags;
    *flags = nullptr;
}

extern "C" void vp_enhance_options_free(vp_enhance_options** options) {
    if (!options) return;
    delete *options;
    *options = nullptr;
}
