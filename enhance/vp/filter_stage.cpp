// The filtering stage: the luma plane through the bilateral or the guided
// filter, optionally both chroma planes through a half-size guided filter,
// and copies of every plane that is not filtered.
#include <cstring>
#include <memory>
#include <new>

#include "enhance/video_processor.h"
#include "enhance/vp/filter_plan.h"
#include "enhance/vp/gaussian_weight.h"

namespace enhance::vp {
namespace {

// memmove tolerates overlapping buffers. When the pointers are equal, the plane is already in
// place.
void copy_plane(const uint8_t* source, uint8_t* destination, size_t bytes) {
    if (source != destination) std::memmove(destination, source, bytes);
}

template <typename Filter>
bool fits(const Filter* f, int width, int height) {
    // A null filter never fits, so a missing filter or one that failed to build makes its plane a
    // copy.
    return f && f->width == width && f->height == height;
}

struct SetRelease {
    // Deleter for unique_ptr, so every early return in vp_filter_set_create frees the filters
    // already built.
    void operator()(vp_filter_set* s) const { vp_filter_set_free(&s); }
};

}  // namespace

// Luma: the chosen filter when it is there for this size (otherwise the
// plane is copied). Chroma: the half-size filter when its planes are exactly
// the frame's chroma planes.
FilterPlan plan_filtering(const vp_filter_flags& flags, vp_filter_set* filters, int32_t width,
                          int32_t height) {
    FilterPlan plan;
    if (!filters) return plan;
    // filter_type 0 selects the bilateral filter and 1 the guided filter. Any other value leaves
    // luma unfiltered.
    if (flags.do_filtering && flags.filter_type == 0 && fits(filters->luma_bilateral, width, height)) {
        plan.luma_bilateral = filters->luma_bilateral;
    } else if (flags.do_filtering && flags.filter_type == 1 && fits(filters->luma_guided, width, height)) {
        plan.luma_guided = filters->luma_guided;
    }
    // Chroma is filtered only when halving each side loses nothing. For 4 x 4, quarter is 4 and 2
    // * 2 = 4, but for 5 x 4, quarter is 5 against 2 * 2 = 4, so the chroma planes are copied
    // instead.
    const size_t quarter = (static_cast<size_t>(width) * static_cast<size_t>(height)) >> 2;
    if (flags.filter_chroma && fits(filters->chroma_guided, width >> 1, height >> 1) &&
        static_cast<size_t>(width >> 1) * static_cast<size_t>(height >> 1) == quarter) {
        plan.chroma = filters->chroma_guided;
    }
    return plan;
}

}  // namespace enhance::vp

using namespace enhance::vp;

extern "C" vp_filter_flags* vp_filter_flags_create(int32_t do_filtering, int32_t filter_chroma,
                                                   int32_t filter_type) {
    // With nothrow, new returns null on allocation failure instead of throwing.
    return new (std::nothrow) vp_filter_flags{do_filtering, filter_chroma, filter_type};
}

extern "C" void vp_filter_flags_free(vp_filter_flags** flags) {
    if (!flags) return;
    delete *flags;
    *flags = nullptr;
}

extern "C" vp_filter_set* vp_filter_set_create(int32_t width, int32_t height,
                                               const vp_filter_flags* flags, int32_t radius,
                                               int32_t strength, int32_t frame_format) {
    std::unique_ptr<vp_filter_set, SetRelease> set(new (std::nothrow) vp_filter_set{});
    if (!set) return nullptr;
    // A nonzero frame format or missing flags gives an empty set. Its null filters make every
    // plane a copy.
    if (frame_format != 0 || !flags) return set.release();
    // eps is the square of the strength, formed in 64 bits.
    const float eps = static_cast<float>(static_cast<int64_t>(strength) * strength);
    if (flags->do_filtering) {
        if (flags->filter_type == 0) {
            // The spatial sigma is the radius and the range sigma is the strength, with the window
            // radius taken from bilateral_window_for.
            set->luma_bilateral = bilateral_filter_create(
                width, height, bilateral_window_for(static_cast<float>(radius)),
                static_cast<float>(radius), static_cast<float>(strength));
            // Returning null here lets the unique_ptr free the partly built set through
            // SetRelease.
            if (!set->luma_bilateral) return nullptr;
        } else if (flags->filter_type == 1) {
            set->luma_guided = guided_filter_create(width, height, radius, eps);
            if (!set->luma_guided) return nullptr;
        }
    }
    // A chroma plane of no rows or columns has nothing to filter.
    if (flags->filter_chroma && (width >> 1) > 0 && (height >> 1) > 0) {
        set->chroma_guided = guided_filter_create(width >> 1, height >> 1, radius, eps);
        if (!set->chroma_guided) return nullptr;
    }
    return set.release();
}

extern "C" void vp_filter_set_free(vp_filter_set** filters) {
    // A null handle or null set does nothing, so releasing twice is harmless once the handle has
    // been cleared.
    if (!filters || !*filters) return;
    guided_filter_free(&(*filters)->luma_guided);
    guided_filter_free(&(*filters)->chroma_guided);
    bilateral_filter_free(&(*filters)->luma_bilateral);
    delete *filters;
    *filters = nullptr;
}

extern "C" void vp_filter_frame(const uint8_t* source, uint8_t* destination,
                                const vp_filter_flags* flags, vp_filter_set* filters,
                                int32_t width, int32_t height) {
    // On invalid input, destination is left untouched.
    if (!source || !destination || !flags || width < 1 || height < 1) return;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The frame layout is n bytes of luma followed by two chroma planes of n / 4 bytes each, the
    // second starting at n + quarter.
    const size_t quarter = n >> 2;

    // Filters built for another frame size are not resized; the plan leaves them out and those
    // planes are copied.
    const FilterPlan plan = plan_filtering(*flags, filters, width, height);
    if (plan.luma_bilateral) {
        bilateral_filter_apply(source, destination, plan.luma_bilateral);
    } else if (plan.luma_guided) {
        guided_filter_apply(source, destination, plan.luma_guided);
    } else {
        copy_plane(source, destination, n);
    }
    if (plan.chroma) {
        guided_filter_apply(source + n, destination + n, plan.chroma);
        guided_filter_apply(source + n + quarter, destination + n + quarter, plan.chroma);
    } else {
        // The two chroma planes are contiguous, so one copy of 2 * quarter bytes covers both.
        copy_plane(source + n, destination + n, 2 * quarter);
    }
}
