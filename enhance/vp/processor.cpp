// The processor's life cycle: creation from "VPConfig.ini", one call per
// frame (filtering stage, then colour stage in place on the destination), and
// release. Failures are results, never an end of the process: the caller
// decides what to print and whether to stop.
#include <cstring>
#include <memory>
#include <new>

#include "enhance/video_processor.h"
#include "enhance/vp/filter_plan.h"
#include "enhance/vp/float_convert.h"
#include "enhance/vp/processor_build.h"

namespace enhance::vp {
namespace {

// Lets unique_ptr release a half-built context through vp_free, which frees each member already
// created.
struct ContextRelease {
    void operator()(vp_context* c) const { vp_free(&c); }
};

// Luma plus two quarter-size chroma planes: 640 x 480 gives 307200 + 2 * 76800 = 460800 bytes.
size_t frame_bytes(const vp_context& c) {
    const size_t n = static_cast<size_t>(c.luma_size);
    return n + 2 * (n >> 2);
}

// The filtering stage, then the colour stage in place on its result; when no
// filter applies, the colour stage reads the source directly instead of a
// copy of it.
void run_stages(const uint8_t* source, uint8_t* destination, vp_context& c) {
    // The plan is built here only to learn whether any filter applies; vp_filter_frame builds it
    // again.
    const bool filtered = c.filter_flags &&
                          plan_filtering(*c.filter_flags, c.filter_set, c.width, c.height).filters_anything();
    if (filtered) vp_filter_frame(source, destination, c.filter_flags, c.filter_set, c.width, c.height);
    // After filtering, the colour stage works in place on destination. Otherwise it reads source
    // and writes destination.
    vp_enhance_frame(filtered ? destination : source, destination, c.enhance_flags, c.enhance_options,
                     c.width, c.height, c.frame_number);
}

}  // namespace

int32_t create_from_settings(int32_t width, int32_t height, int32_t frame_number,
                             const Settings& s, vp_context** out) {
    // Without an output slot there is nowhere to return a context, and VP_NO_MEMORY is the code
    // reported.
    if (!out) return VP_NO_MEMORY;
    *out = nullptr;
    if (width < 1 || height < 1 || width > VP_MAX_DIMENSION || height > VP_MAX_DIMENSION) {
        return VP_BAD_SIZE;
    }
    std::unique_ptr<vp_context, ContextRelease> c(new (std::nothrow) vp_context{});
    if (!c) return VP_NO_MEMORY;
    c->frame_format = s.frame_format;
    c->width = width;
    c->height = height;
    c->luma_size = width * height;
    c->frame_number = frame_number;
    // Processors built from settings never filter chroma, since the chroma flag is always passed
    // as 0.
    c->filter_flags = vp_filter_flags_create(s.do_filtering, 0, s.filter_type);
    if (!c->filter_flags) return VP_NO_MEMORY;
    // Without filtering, no set is built. filter_set stays null, and plan_filtering then returns
    // an empty plan.
    if (s.do_filtering) {
        c->filter_set = vp_filter_set_create(width, height, c->filter_flags, s.noise_radius,
                                             truncate_to_int32(s.noise_strength), s.frame_format);
        if (!c->filter_set) return VP_NO_MEMORY;
    }
    c->enhance_flags = vp_enhance_flags_create(s.dynamic_histogram, s.hue, s.brightness,
                                               s.contrast, s.saturation);
    if (!c->enhance_flags) return VP_NO_MEMORY;
    c->enhance_options = vp_enhance_options_create(
        c->enhance_flags, s.hue_range, s.bright_range, s.contrast_gain, s.saturation_gain,
        s.min_gray_level, s.max_gray_level, s.min_hist_ratio);
    if (!c->enhance_options) return VP_NO_MEMORY;
    *out = c.release();
    return VP_CREATED;
}

}  // namespace enhance::vp

using namespace enhance::vp;

extern "C" int32_t vp_try_create(int32_t width, int32_t height, int32_t frame_number,
                                 const char* path, vp_context** context) {
    if (!context) return VP_NO_MEMORY;
    *context = nullptr;
    Settings settings;
    if (!read_settings_file(path, settings)) return VP_SETTINGS_NOT_OPENED;
    return create_from_settings(width, height, frame_number, settings, context);
}

extern "C" vp_context* vp_create(int32_t width, int32_t height, int32_t frame_number,
                                 const char* path) {
    vp_context* context = nullptr;
    // The status code is discarded, so a null result stands for any failure.
    vp_try_create(width, height, frame_number, path, &context);
    return context;
}

extern "C" int32_t vp_process(const uint8_t* source, uint8_t* destination, vp_context* context,
                              int32_t width, int32_t height, int32_t frame_number) {
    if (!context) return -1;
    // Stored before the checks, so even a rejected call updates the frame number.
    context->frame_number = frame_number;
    if (!source || !destination || width != context->width || height != context->height) {
        return -1;
    }
    // With a nonzero frame format, the frame is only copied, and the byte count comes from the
    // context's size.
    if (context->frame_format != 0) {
        // The processor is switched off: the frame passes unchanged.
        if (source != destination) std::memmove(destination, source, frame_bytes(*context));
        return 0;
    }
    run_stages(source, destination, *context);
    return 0;
}

extern "C" int32_t vp_process_unchecked(const uint8_t* source, uint8_t* destination,
                                        vp_context* context) {
    // Skips the size and frame-format checks, so the buffers must already match the context's
    // dimensions.
    if (!source || !destination || !context) return -1;
    run_stages(source, destination, *context);
    return 0;
}

extern "C" void vp_free(vp_context** context) {
    if (!context || !*context) return;
    vp_context* c = *context;
    // Each free call sets its member to null, and vp_filter_set_free accepts a null set.
    vp_filter_flags_free(&c->filter_flags);
    vp_filter_set_free(&c->filter_set);
    vp_enhance_flags_free(&c->enhance_flags);
    vp_enhance_options_free(&c->enhance_options);
    delete c;
    *context = nullptr;
}
