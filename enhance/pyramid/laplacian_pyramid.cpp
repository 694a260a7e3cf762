/*
 * Builds and collapses a Laplacian pyramid of an 8-bit plane. pyramid_fill copies the plane into
 * level 0 and turns each level but the last into its difference from the upsampled coarser level.
 * pyramid_rebuild undoes this from the coarsest level down and writes bytes. The build, collapse
 * and free functions wrap these two steps with heap-owned levels and temporary scratch of three
 * level-0 widths.
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "enhance/pyramid/pyramid_core.h"

namespace enhance {

int pyramid_level_count(int width, int height, int requested) {
    const int side = std::min(width, height);
    if (side < 1) return 0;
    // The divisor is ln 2, so fit is floor(log2 side): a smaller side of 40 gives 5, 20 gives 4,
    // and 1 gives 0, which is raised to 1.
    const int fit = static_cast<int>(std::floor(std::log(static_cast<double>(side)) /
                                                0.6931471805599453));
    return std::max(1, std::min(requested, fit));
}

void pyramid_fill(laplacian_pyramid& pyramid, const uint8_t* source, int32_t source_stride,
                  int32_t* scratch) {
    pyramid_image& g0 = *pyramid.level[0];
    const int width = g0.width, height = g0.height;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * source_stride;
        int16_t* out = g0.samples + static_cast<ptrdiff_t>(y) * g0.stride;
        for (int x = 0; x < width; ++x) out[x] = in[x];
    }
    // Level k holds the smoothed image G_k until G_{k+1} is made from it; then
    // G_{k+1} upsampled back to its size is subtracted from it.
    for (int k = 0; k + 1 < pyramid.levels; ++k) {
        pyramid_image& fine = *pyramid.level[k];
        pyramid_image& coarse = *pyramid.level[k + 1];
        // The downsample must come first, because the subtraction overwrites G_k, and G_{k+1} can
        // no longer be made from the detail that replaces it.
        pyramid_downsample_rows(fine, coarse, scratch);
        pyramid_upsample_rows(coarse, fine, scratch, Upsample2Combine::kSubtract);
    }
}

void pyramid_rebuild(laplacian_pyramid& pyramid, uint8_t* destination, int32_t* scratch) {
    // From coarse to fine, level k + 1 is already back to G_{k+1} when it is added to level k, so
    // every level ends as its smoothed image again and its coefficients are replaced.
    for (int k = pyramid.levels - 2; k >= 0; --k) {
        pyramid_upsample_rows(*pyramid.level[k + 1], *pyramid.level[k], scratch,
                              Upsample2Combine::kAdd);
    }
    // The sizes are copied: byte stores could otherwise alias them.
    const pyramid_image& g0 = *pyramid.level[0];
    const int width = g0.width, height = g0.height;
    const int stride = pyramid_destination_stride(width);
    for (int y = 0; y < height; ++y) {
        const int16_t* in = g0.samples + static_cast<ptrdiff_t>(y) * g0.stride;
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * stride;
        // Values the boost pushed outside 0..255 are clamped before narrowing.
        for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(std::clamp<int>(in[x], 0, 255));
    }
}

namespace {

// The scratch of the resamplers for a level-0 width.
bool make_scratch(int width, std::vector<int32_t>& scratch) {
    try {
        scratch.resize(3 * static_cast<size_t>(width));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

laplacian_pyramid* laplacian_pyramid_build(const uint8_t* source, int32_t width, int32_t height,
                                           int32_t source_stride, int32_t requested_levels) {
    const int levels = pyramid_level_count(width, height, requested_levels);
    if (levels < 1) return nullptr;
    auto* pyramid = new (std::nothrow) laplacian_pyramid{0, nullptr};
    if (!pyramid) return nullptr;
    // The array is value-initialised to nulls, so laplacian_pyramid_free, run after a partial
    // failure, skips the levels not yet created.
    pyramid->level = new (std::nothrow) pyramid_image*[levels]();
    if (!pyramid->level) {
        delete pyramid;
        return nullptr;
    }
    // levels is set before the images exist, so free walks the whole array.
    pyramid->levels = levels;
    for (int k = 0; k < levels; ++k) {
        pyramid->level[k] = pyramid_image_create(width >> k, height >> k, 1);
        if (!pyramid->level[k]) {
            laplacian_pyramid_free(&pyramid);
            return nullptr;
        }
    }
    std::vector<int32_t> scratch;
    if (!make_scratch(width, scratch)) {
        laplacian_pyramid_free(&pyramid);
        return nullptr;
    }
    // The scratch lives only for this call; the returned pyramid owns its levels and is released
    // with laplacian_pyramid_free.
    pyramid_fill(*pyramid, source, source_stride, scratch.data());
    return pyramid;
}

void laplacian_pyramid_collapse(laplacian_pyramid* pyramid, uint8_t* destination) {
    if (!pyramid || pyramid->levels < 1) return;
    std::vector<int32_t> scratch;
    // If the scratch cannot be allocated, the destination is left unwritten.
    if (!make_scratch(pyramid->level[0]->width, scratch)) return;
    pyramid_rebuild(*pyramid, destination, scratch.data());
}

void laplacian_pyramid_free(laplacian_pyramid** pyramid) {
    // A null argument, a null level array and null levels are all skipped, and the caller's
    // pointer is cleared, so a second free does nothing.
    if (!pyramid || !*pyramid) return;
    if ((*pyramid)->level) {
        for (int k = 0; k < (*pyramid)->levels; ++k) pyramid_image_free(&(*pyramid)->level[k]);
        delete[] (*pyramid)->level;
    }
    delete *pyramid;
    *pyramid = nullptr;
}

}  // namespace enhance
