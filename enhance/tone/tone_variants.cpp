/*
 * Runs the two integer local-tone variants through a reusable workspace. The source is halved
 * repeatedly down to a small plane, the small plane's 2x2 and 4x4 box means and statistics are
 * gathered, tone tables are built, and apply_tone_rows maps every full-size row.
 * ToneVariantWorkspace::prepare sizes every buffer, resizer and the upsample table for one frame
 * size and scale. run_variant calls it again only when width, height or scale change, and copies
 * the source unchanged when preparation fails. The overloads without a workspace build a fresh one
 * on each call.
 */
#include <algorithm>
#include <new>

#include "enhance/lowlight/local_tone.h"
#include "enhance/tone/plane_copy.h"
#include "enhance/tone_mapping.h"

namespace enhance {
namespace {

// These weights sum to 1.0.
constexpr float kEveryScaleWeights[3] = {0.4f, 0.3f, 0.3f};

// Maps a scale of 4 to 2 halvings, 8 to 3, and any other value to 4. The maximum of 4 matches the
// four entries of halves and resizers.
int halvings_of(int scale) { return scale == 4 ? 2 : scale == 8 ? 3 : 4; }

// Both integer variants: the small plane by repeated halving, its statistics,
// the tables of build_tone_tables (bright share 0, clip level = the small
// plane's lowest populated level) and the unlimited per-pixel pass.
void run_variant(const uint8_t* source, uint8_t* destination, int* mode, const float weights[3],
                 int width, int stride, int height, float strength, float contrast, int scale,
                 bool mode_switch, ToneVariantWorkspace& ws) {
    // Empty planes return without writing the destination.
    if (width < 1 || height < 1) return;
    // prepare zeroes the stored size first, so a failed prepare makes the next call try again
    // instead of reusing buffers sized for another frame.
    if ((ws.width != width || ws.height != height || ws.scale != scale) &&
        !ws.prepare(width, height, scale)) {
        copy_plane_rows(source, destination, width, stride, height);
        return;
    }
    // The resizes read rows packed at the width.
    const uint8_t* level = source;
    // Each halving reads the previous level, and level k lands in halves[k]. For scale 16 the
    // sizes run w, w/2, w/4, w/8, w/16.
    for (int k = 0; k < halvings_of(scale); ++k) {
        ws.resizers[k].run(level, ws.halves[k].data());
        level = ws.halves[k].data();
    }
    const uint8_t* small = level;

    // Both box-mean planes are written back to back into box_means. The small plane is packed, so
    // small_width serves as both its width and its stride.
    static constexpr int kBoxSizes[2] = {2, 4};
    int small_mean = 0;
    int lowest = 0;
    plane_stats_box_means(small, ws.box_means.data(), &small_mean, &lowest, ws.small_width,
                          ws.small_width, ws.small_height, kBoxSizes, 2, ws.stats);
    // When enabled, a lowest level of 11 or less clears the caller's mode. Nothing here sets it
    // back to non-zero, so it stays 0 on later calls.
    if (mode_switch && lowest <= 11 && *mode != 0) *mode = 0;

    const ToneInputs in{*mode, lowest, {weights[0], weights[1], weights[2]}, 0.0f, strength,
                        contrast, small_mean};
    build_tone_tables(in, ws.tables);

    // plane is the size of one small plane, so the 4x4 means start that many bytes after the 2x2
    // means.
    const size_t plane = static_cast<size_t>(ws.small_width) * ws.small_height;
    apply_tone_rows(0, height, width, stride, ws.small_height, ws.small_width, ws.upsample.data(),
                    ws.interpolated_columns, destination, source, small, ws.box_means.data(),
                    ws.box_means.data() + plane, ws.tables.in_curve, ws.tables.surround[0],
                    ws.tables.surround[1], ws.tables.surround[2], ws.tables.inverse,
                    ws.rows.data());
}

int scale_by_pixels(int width, int height) {
    const int64_t pixels = static_cast<int64_t>(width) * height;
    // At exactly a limit the smaller scale is chosen: a pixel count equal to kQuarterScaleMax
    // gives 4.
    return pixels <= kQuarterScaleMax ? 4 : pixels <= kEighthScaleMax ? 8 : 16;
}

}  // namespace

bool ToneVariantWorkspace::prepare(int w, int h, int s) {
    width = height = scale = 0;
    if (s != 4 && s != 8 && s != 16) return false;
    // Example: a width of 40 at scale 16 gives 2 and is accepted, while 31 gives 1 and is refused.
    if (w / s < 2 || h / s < 2) return false;
    try {
        int from_w = w, from_h = h;
        for (int k = 0; k < halvings_of(s); ++k) {
            // Each size from the full width and height: w/2, w/4, w/8, w/16.
            const int to_w = w >> (k + 1), to_h = h >> (k + 1);
            halves[k].resize(static_cast<size_t>(to_w) * to_h);
            resizers[k].prepare(from_w, from_h, to_w, to_h);
            from_w = to_w;
            from_h = to_h;
        }
        small_width = w / s;
        small_height = h / s;
        box_means.resize(2 * static_cast<size_t>(small_width) * small_height);
        stats.integral.reserve(small_width, small_height);
        // Column entries come first, then row entries, in the layout apply_tone_rows reads.
        upsample.resize(static_cast<size_t>(w) + h);
        upsample_table_fill(small_width, small_height, w, h, 1, upsample, &interpolated_columns);
        // Six rows of w int32 values is the scratch that apply_tone_rows requires.
        rows.resize(6 * static_cast<size_t>(w));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The size is recorded only after every allocation has succeeded.
    width = w;
    height = h;
    scale = s;
    return true;
}

void enhance_local_tone_small16(const uint8_t* source, uint8_t* destination, int* mode,
                                const float weights[3], int width, int stride, float strength,
                                float contrast, int height, ToneVariantWorkspace& workspace) {
    run_variant(source, destination, mode, weights, width, stride, height, strength, contrast, 16,
                true, workspace);
}

void enhance_local_tone_small16(const uint8_t* source, uint8_t* destination, int* mode,
                                const float weights[3], int width, int stride, float strength,
                                float contrast, int height) {
    // A temporary workspace allocates everything on each call. Callers that process a sequence of
    // frames should keep one workspace and pass it in.
    ToneVariantWorkspace workspace;
    enhance_local_tone_small16(source, destination, mode, weights, width, stride, strength,
                               contrast, height, workspace);
}

void enhance_local_tone_unclamped(const uint8_t* source, uint8_t* destination, int* mode,
                                  int width, int stride, int height, float strength,
                                  float contrast, ToneVariantWorkspace& workspace) {
    run_variant(source, destination, mode, kEveryScaleWeights, width, stride, height, strength,
                contrast, scale_by_pixels(width, height), false, workspace);
}

void enhance_local_tone_unclamped(const uint8_t* source, uint8_t* destination, int* mode,
                                  int width, int stride, int height, float strength,
                                  float contrast) {
    ToneVariantWorkspace workspace;
    enhance_local_tone_unclamped(source, destination, mode, width, stride, height, strength,
                                 contrast, workspace);
}

}  // namespace enhance
