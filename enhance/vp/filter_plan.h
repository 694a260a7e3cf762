// Which filters the filtering stage runs on a frame of a given size: the
// flags' choice among the filters present and made for that size.
#pragma once

#include <cstdint>

#include "enhance/video_processor.h"

namespace enhance::vp {

struct FilterPlan {
    bilateral_filter* luma_bilateral = nullptr;
    guided_filter* luma_guided = nullptr;
    guided_filter* chroma = nullptr;  // for U and V

    // False when the stage would only copy the frame.
    bool filters_anything() const { return luma_bilateral || luma_guided || chroma; }
};

FilterPlan plan_filtering(const vp_filter_flags& flags, vp_filter_set* filters, int32_t width,
                          int32_t height);

}  // namespace enhance::vp
