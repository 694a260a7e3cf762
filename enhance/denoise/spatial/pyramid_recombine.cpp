/*
 * Rebuilds planes from Laplacian pyramids. At each level, plane_upsample_select doubles the
 * coarser plane into the finer one, and residual_add_clamp then adds that level's residual. The
 * steps must run coarse to fine, because each finer buffer (eighth, quarter, half) is overwritten
 * and then serves as the next level's source. The four-level entry ends with a full doubling into
 * the output. The core variants go through rebuild_core, which writes only the rows between
 * core_offset and the tail. residual_subtract builds the residuals these functions add back.
 */
#include "enhance/denoise/spatial/pyramid_recombine.h"

#include <algorithm>
#include <cstddef>

#include "enhance/common/plane_resample2.h"
#include "enhance/common/plane_resize.h"
#include "enhance/common/upsample2.h"

namespace enhance {
namespace {

// The coarser plane doubled into the finer one, then the finer level's
// residual added.
void upsample_add(const uint8_t* coarse, int coarse_width, int coarse_rows, uint8_t* fine,
                  int fine_width, int fine_rows, const int16_t* residual, int method) {
    // Both planes are packed: each stride equals its width.
    plane_upsample_select(coarse, coarse_width, coarse_width, coarse_rows, fine, fine_width,
                          fine_width, fine_rows, method);
    // The residual is at the fine level's size, fine_width x fine_rows.
    residual_add_clamp(fine, residual, 0, fine_width, fine_rows);
}

// The core rows of the band rebuilt from the half plane and the level-0
// residual. With the binomial doubling they are the core rows of the whole
// band's doubling, so the rows next to the core take their neighbours from the
// overlap and bands meet without a seam; the bilinear resize doubles the
// half-plane rows from core_offset >> 1 on.
void rebuild_core(uint8_t* output, const int16_t* residual0, const uint8_t* half, int width,
                  int rows, int output_stride, int method, int core_offset, int tail) {
    // E.g. rows 312, core_offset 20 and tail 22 leave a core of 270 rows.
    const int core = rows - core_offset - tail;
    if (core <= 0) return;
    const int half_width = width >> 1;
    uint8_t* out = output + static_cast<ptrdiff_t>(core_offset) * output_stride;
    if (method == 1) {
        // Only the window from row core_offset to core_offset + core, over the full width, is
        // produced from the whole half plane.
        upsample2_binomial_window(half, half_width, half_width, rows >> 1, out, output_stride,
                                  {core_offset, core_offset + core, 0, width});
    } else {
        // Starts at half-plane row core_offset >> 1 (10 for offset 20) and resizes core >> 1 rows
        // into the core rows, reading nothing above that row.
        plane_upsample_select(half + static_cast<ptrdiff_t>(core_offset >> 1) * half_width,
                              half_width, half_width, core >> 1, out, width, output_stride, core,
                              method);
    }
    // Row by row, because residual0 is packed at width while the output rows are output_stride
    // apart.
    for (int y = 0; y < core; ++y) {
        residual_add_clamp(out + static_cast<ptrdiff_t>(y) * output_stride,
                           residual0 + static_cast<ptrdiff_t>(core_offset + y) * width, 0, width,
                           1);
    }
}

// Levels 3, 2 and 1 of the four-level rebuild, into the half plane.
void rebuild_to_half(const int16_t* residual1, const int16_t* residual2,
                     const int16_t* residual3, const uint8_t* sixteenth, uint8_t* eighth,
                     uint8_t* quarter, uint8_t* half, int width, int height, int method) {
    // Each call's fine plane is the next call's coarse plane, so this order is required.
    upsample_add(sixteenth, width >> 4, height >> 4, eighth, width >> 3, height >> 3, residual3,
                 method);
    upsample_add(eighth, width >> 3, height >> 3, quarter, width >> 2, height >> 2, residual2,
                 method);
    upsample_add(quarter, width >> 2, height >> 2, half, width >> 1, height >> 1, residual1,
                 method);
}

}  // namespace

void residual_subtract(const uint8_t* a, const uint8_t* b, int16_t* residual, int width,
                       int /*ignored*/, int height) {
    // The count is taken as ptrdiff_t so large planes do not overflow int; a non-positive count
    // runs no iterations.
    const ptrdiff_t count = static_cast<ptrdiff_t>(width) * height;
    // a - b lies in -255..255, so it fits in 16 bits.
    for (ptrdiff_t i = 0; i < count; ++i) residual[i] = static_cast<int16_t>(a[i] - b[i]);
}

void residual_add_clamp(uint8_t* plane, const int16_t* residual, int /*ignored*/, int width,
                        int height) {
    const ptrdiff_t count = static_cast<ptrdiff_t>(width) * height;
    for (ptrdiff_t i = 0; i < count; ++i) {
        // The sum is formed in int before clamping, so negative or over-255 results saturate
        // instead of wrapping.
        plane[i] = static_cast<uint8_t>(std::clamp(plane[i] + residual[i], 0, 255));
    }
}

void plane_upsample_select(const uint8_t* source, int source_width, int source_stride,
                           int source_rows, uint8_t* destination, int destination_width,
                           int destination_stride, int destination_rows, int method) {
    // Any method other than 0 or 1 leaves the destination unwritten.
    if (method == 1) {
        plane_upsample2(source, source_width, source_stride, source_rows, destination,
                        destination_width, destination_stride, destination_rows);
    } else if (method == 0) {
        plane_resize_bilinear(source, source_width, source_stride, source_rows, 1, destination,
                              destination_width, destination_stride, destination_rows);
    }
}

void pyramid_recombine2(uint8_t* output, const int16_t* residual0, const int16_t* residual1,
                        uint8_t* quarter, uint8_t* half, int width, int rows, int output_stride,
                        int method, int core_offset, int tail) {
    // The half plane passed in is overwritten by the doubled quarter plus residual1 before the
    // core is rebuilt from it.
    upsample_add(quarter, width >> 2, rows >> 2, half, width >> 1, rows >> 1, residual1, method);
    rebuild_core(output, residual0, half, width, rows, output_stride, method, core_offset, tail);
}

void pyramid_recombine4(uint8_t* output, const int16_t* residual0, const int16_t* residual1,
                        const int16_t* residual2, const int16_t* residual3,
                        const uint8_t* sixteenth, uint8_t* eighth, uint8_t* quarter,
                        uint8_t* half, int width, int height, int output_stride, int method) {
    rebuild_to_half(residual1, residual2, residual3, sixteenth, eighth, quarter, half, width,
                    height, method);
    plane_upsample_select(half, width >> 1, width >> 1, height >> 1, output, width,
                          output_stride, height, method);
    // The width passed is output_stride, so the add covers the padding columns too; residual0 must
    // therefore be laid out at the output stride.
    residual_add_clamp(output, residual0, 0, output_stride, height);
}

void pyramid_recombine4_core(uint8_t* output, const int16_t* residual0, const int16_t* residual1,
                             const int16_t* residual2, const int16_t* residual3,
                             const uint8_t* sixteenth, uint8_t* eighth, uint8_t* quarter,
                             uint8_t* half, int width, int height, int output_stride, int method,
                             int core_offset, int tail) {
    rebuild_to_half(residual1, residual2, residual3, sixteenth, eighth, quarter, half, width,
                    height, method);
    rebuild_core(output, residual0, half, width, height, output_stride, method, core_offset,
                 tail);
}

}  // namespace enhance
