// libFuzzer target: the "VPConfig.ini" reader, then a processor built from
// what it read, run on two small frames (one that rebuilds the stretch).
// Whatever the text, the settings stay in their domain and the luma map in
// 0..255.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "enhance/video_processor.h"
#include "enhance/vp/processor_build.h"
#include "enhance/vp/vp_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enhance::vp::Settings s;
    enhance::vp::parse_settings(std::string_view(reinterpret_cast<const char*>(data), size), s);
    const bool in_domain = s.frame_format >= 0 && s.frame_format <= 3 &&
                           (s.filter_type == 0 || s.filter_type == 1) && s.min_gray_level >= 0 &&
                           s.min_gray_level < s.max_gray_level && s.max_gray_level <= 255 &&
                           s.min_hist_ratio >= 0.0f && s.min_hist_ratio < 0.5f &&
                           std::isfinite(s.noise_strength) && std::isfinite(s.hue_range) &&
                           std::isfinite(s.bright_range) && std::isfinite(s.contrast_gain) &&
                           std::isfinite(s.saturation_gain);
    if (!in_domain) __builtin_trap();

    constexpr int kWidth = 16, kHeight = 8;
    vp_context* ctx = nullptr;
    if (enhance::vp::create_from_settings(kWidth, kHeight, 0, s, &ctx) != VP_CREATED) return 0;
    std::vector<uint8_t> in(kWidth * kHeight * 3 / 2), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = size ? data[i % size] : 0;
    for (int frame : {0, 1, 30}) {
        if (vp_process(in.data(), out.data(), ctx, kWidth, kHeight, frame) != 0) __builtin_trap();
    }
    for (int32_t e : ctx->enhance_options->luma_map) {
        if (e < 0 || e > 255) __builtin_trap();
    }
    vp_free(&ctx);
    return 0;
}
