/*
 * Runs the detail boost of one plane on storage kept across calls. PyramidBooster::run reuses a
 * Storage sized by prepare, fills the Laplacian levels and maps the small coefficients of the
 * middle levels. It then applies the base tone to the coarsest level and rebuilds the plane.
 * pyramid_detail_boost makes a booster for one call and, when allocation fails, copies the source
 * rows instead.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "enhance/pyramid/pyramid_core.h"

namespace enhance {
namespace {

constexpr int kLevels = 5;
constexpr int kDetailLevels = 3;  // levels 1..3 get the detail mapping

}  // namespace

// Level images and scratch for one plane size, as views into vectors.
struct PyramidBooster::Storage {
    // The size the buffers were last prepared for; zero while none are valid.
    int width = 0, height = 0;
    // Each level's samples: images point into these, pointers into images, and pyramid.level into
    // pointers, so these levels are freed by the vectors, not by laplacian_pyramid_free.
    std::vector<std::vector<int16_t>> buffers;
    std::vector<pyramid_image> images;
    std::vector<pyramid_image*> pointers;
    laplacian_pyramid pyramid{0, nullptr};
    // Three level-0 widths of int32, the resamplers' scratch.
    std::vector<int32_t> scratch;

    bool prepare(int w, int h) {
        // For the same size as the last successful call, every buffer is reused without
        // allocating.
        if (w == width && h == height) return true;
        // The size is cleared first, so a failed allocation leaves the storage marked unprepared
        // and the next call rebuilds it.
        width = height = 0;
        const int levels = pyramid_level_count(w, h, kLevels);
        if (levels < 1) return false;
        try {
            buffers.assign(levels, {});
            images.assign(levels, {});
            pointers.assign(levels, nullptr);
            for (int k = 0; k < levels; ++k) {
                const int32_t lw = w >> k, lh = h >> k;
                const int32_t stride = pyramid_image_stride(lw, 1);
                buffers[k].assign(static_cast<size_t>(stride) * lh, 0);
                // Level k is (w >> k) x (h >> k) with an even stride, the shapes pyramid_fill and
                // the resamplers expect.
                images[k] = {lw, lh, 1, stride, buffers[k].data()};
                pointers[k] = &images[k];
            }
            scratch.resize(3 * static_cast<size_t>(w));
        } catch (const std::bad_alloc&) {
            return false;
        }
        pyramid = {levels, pointers.data()};
        width = w;
        height = h;
        return true;
    }
};

PyramidBooster::PyramidBooster() : storage_(std::make_unique<Storage>()) {}
PyramidBooster::~PyramidBooster() = default;

bool PyramidBooster::run(const uint8_t* source, uint8_t* destination, int width, int height,
                         int source_stride, float tone, float gain) {
    Storage& s = *storage_;
    if (!s.prepare(width, height)) return false;
    pyramid_fill(s.pyramid, source, source_stride, s.scratch.data());
    // Planes whose smaller side is under 32 have fewer levels: the detail
    // mapping takes the middle levels that exist and the base tone the
    // coarsest.
    const int levels = s.pyramid.levels;
    if (gain != 0.0f) {
        // Detail levels stop at levels - 2 because the last level is the base; with 5 levels k
        // runs 1..3, with 3 levels only k = 1.
        for (int k = 1; k <= std::min(kDetailLevels, levels - 2); ++k) {
            pyramid_image& level = *s.pyramid.level[k];
            pyramid_detail_lut(level.samples, level.width, level.stride, level.height, gain);
        }
    }
    pyramid_image& base = *s.pyramid.level[levels - 1];
    pyramid_base_tone(base.samples, 0, base.width, base.stride, base.height, tone);
    pyramid_rebuild(s.pyramid, destination, s.scratch.data());
    return true;
}

void pyramid_detail_boost(const uint8_t* source, uint8_t* destination, int32_t width,
                          int32_t height, int32_t source_stride, float tone, float gain) {
    if (width < 1 || height < 1) return;
    PyramidBooster booster;
    if (booster.run(source, destination, width, height, source_stride, tone, gain)) return;
    // When run fails, the destination gets the unchanged source at the stride pyramid_rebuild
    // would have used.
    const int stride = pyramid_destination_stride(width);
    for (int y = 0; y < height; ++y) {
        std::memcpy(destination + static_cast<ptrdiff_t>(y) * stride,
                    source + static_cast<ptrdiff_t>(y) * source_stride, static_cast<size_t>(width));
    }
}

}  // namespace enhance
