// Building a processor from settings already read, for vp_create and for
// the tests and fuzz target that drive the settings reader directly.
#pragma once

#include <cstdint>

#include "enhance/video_processor.h"
#include "enhance/vp/vp_settings.h"

namespace enhance::vp {

// VP_CREATED with *context set, or VP_BAD_SIZE / VP_NO_MEMORY with it null.
int32_t create_from_settings(int32_t width, int32_t height, int32_t frame_number,
                             const Settings& settings, vp_context** context);

}  // namespace enhance::vp
