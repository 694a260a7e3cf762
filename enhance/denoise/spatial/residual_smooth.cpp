/*
 * Smooths one residual level of a band in place. The 3 x 3 running mean touches only blocks whose
 * support entry is 0 or less, found by frame block row and column. Then the left and right
 * 16-sample strips of every row are blended, followed by the top and bottom 16 rows when the band
 * is the frame's first or last.
 */
#include "enhance/denoise/spatial/residual_smooth.h"

#include <cstddef>

namespace enhance {
namespace {

// Each sample becomes the rounded ninth of its 3 x 3 neighbourhood as it
// stands then: samples above and to the left are already smoothed.
void smooth_block(int16_t* residual, int width, int top, int left, int size) {
    for (int y = top; y < top + size; ++y) {
        int16_t* row = residual + static_cast<ptrdiff_t>(y) * width;
        for (int x = left; x < left + size; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const int16_t* r = row + static_cast<ptrdiff_t>(dy) * width;
                sum += r[x - 1] + r[x] + r[x + 1];
            }
            // 455 / 4096 is close to 1/9: a sum of 90 gives (40950 + 228) >> 12 = 10.
            row[x] = static_cast<int16_t>((sum * 455 + 228) >> 12);
        }
    }
}

}  // namespace

void residual_smooth(const denoise_context& ctx, int16_t* residual, int width, int rows,
                     int level, int enable, int band_start, int first, int last) {
    if (!enable) return;
    // Block size at this level: 16 at level 0, 8 at level 1.
    const int block = kBlock >> level;
    const int across = ctx.blocks_across();
    // The band's first row, in this level's rows.
    const int start = band_start >> level;

    // Skips the first block row touching the band and the last block row inside it. With start 236
    // and block 16, the first row smoothed is block row 15, local rows 4..19, so the 3 x 3 reads
    // stay inside the band.
    for (int r = start / block + 1; r < (start + rows) / block - 1; ++r) {
        for (int j = 1; j <= across - 2; ++j) {
            // Blocks with positive support are left unsmoothed.
            if (ctx.support[static_cast<size_t>(r) * across + j] > 0) continue;
            // r * block - start converts the frame block row to a row within the band.
            smooth_block(residual, width, r * block - start, j * block, block);
        }
    }

    constexpr int kStrip = 16;
    // Left samples blend with the one 16 to their right, right samples with the one 16 to their
    // left.
    for (int y = 0; y < rows; ++y) {
        int16_t* row = residual + static_cast<ptrdiff_t>(y) * width;
        for (int k = 0; k < kStrip; ++k) {
            row[k] = static_cast<int16_t>(residual_border_blend(row[k], row[k + kStrip]));
            const int right = width - 1 - k;
            row[right] = static_cast<int16_t>(residual_border_blend(row[right], row[right - kStrip]));
        }
    }
    auto blend_rows = [&](int y, int toward) {
        int16_t* row = residual + static_cast<ptrdiff_t>(y) * width;
        const int16_t* other = residual + static_cast<ptrdiff_t>(toward) * width;
        for (int x = 0; x < width; ++x) row[x] = static_cast<int16_t>(residual_border_blend(row[x], other[x]));
    };
    // Only the frame's first band owns the frame's top rows; other bands begin inside the frame.
    if (first) {
        for (int k = 0; k < kStrip; ++k) blend_rows(k, k + kStrip);
    }
    if (last) {
        for (int k = 0; k < kStrip; ++k) blend_rows(rows - 1 - k, rows - 1 - k - kStrip);
    }
}

}  // namespace enhance
