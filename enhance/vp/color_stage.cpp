// The colour stage: luma through the 256-entry luma map (with the dynamic
// histogram stretch rebuilt every 30 frames), then each chroma pair through
// one 2 x 2 transform that folds the hue rotation and the contrast and
// saturation gains into two coefficients, with a fixed nudge of pairs just
// above the neutral V and below the neutral U.
#include <cmath>
#include <cstring>

#include "enhance/video_processor.h"
#include "enhance/vp/color_kernels.h"

namespace enhance::vp {
namespace {

// The rebuilt stretch first, the tone curve after it.
void rebuild_luma_map(const uint8_t* luma, const vp_enhance_flags& flags, vp_enhance_options& o,
                      int width, int height) {
    vp_dynamic_histogram(luma, &o, width, height);
    if (flags.brightness || flags.contrast) {
        for (int32_t& e : o.luma_map) e = o.tone_table[e & 0xff];
    }
}

void copy_plane(const uint8_t* source, uint8_t* destination, size_t bytes) {
    if (source != destination) std::memmove(destination, source, bytes);
}

}  // namespace
}  // namespace enhance::vp

using namespace enhance::vp;

extern "C" void vp_enhance_frame(const uint8_t* source, uint8_t* destination,
                                 const vp_enhance_flags* flags, vp_enhance_options* options,
                                 int32_t width, int32_t height, int32_t frame_number) {
    if (!source || !destination || !flags || !options || width < 1 || height < 1) return;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t quarter = n >> 2;

    // Luma.
    const bool tone = flags->brightness || flags->contrast;
    if (flags->dynamic_histogram) {
        if (frame_number % 30 == 0) rebuild_luma_map(source, *flags, *options, width, height);
        map_luma(source, destination, n, options->luma_map);
    } else if (tone) {
        map_luma(source, destination, n, options->luma_map);
    } else {
        copy_plane(source, destination, n);
    }

    // Chroma: the angle and the gains that apply.
    float angle = 0.0f;
    double contrast = 1.0;
    if (flags->contrast) {
        angle = flags->hue ? options->hue_range : 0.0f;
        contrast = options->contrast_gain;
    } else if (flags->hue) {
        angle = options->hue_range;
    } else if (!flags->saturation) {
        copy_plane(source + n, destination + n, 2 * quarter);
        return;
    }
    const double saturation = flags->saturation ? options->saturation_gain : 1.0;
    const double a = static_cast<double>(angle) * 3.141592653589793 / 180.0;
    const ChromaCoefficients k{static_cast<float>(std::cos(a) * contrast * saturation),
                               static_cast<float>(std::sin(a) * contrast * saturation)};
    transform_chroma(source + n, source + n + quarter, destination + n, destination + n + quarter,
                     quarter, k);
}
