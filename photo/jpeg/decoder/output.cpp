// Block output with edge clipping.
#include "photo/jpeg/decoder/output.h"

#include <algorithm>
#include <cstring>

void jpeg_fill_grey(uint8_t* dst, int32_t stride, int width, int height) {
    for (int y = 0; y < height; ++y) std::memset(dst + static_cast<ptrdiff_t>(y) * stride, 128, static_cast<size_t>(width));
}

void jpeg_put_block(JpegContext& ctx, const BlockPlace& place, int64_t col, int64_t row, int16_t* coef, int last,
                    bool ok) {
    const JpegComponent& c = ctx.comp[place.comp];
    const int s = ctx.scale_shift;
    const int n = 8 >> s;
    // x0 and y0 are the block's position in the full-size plane. y_out is taken from
    // out_row_origin; for example, row 3, origin 2, v = 2, by = 1 gives 24.
    const int64_t x0 = (col * c.h + place.bx) * 8;
    const int64_t y0 = (row * c.v + place.by) * 8;
    const int64_t y_out = ((row - ctx.out_row_origin) * c.v + place.by) * 8;
    // Horizontal and vertical class: inside, crossing the edge, outside.
    if (x0 >= c.width || y0 >= c.height) {
        std::memset(coef, 0, 64 * sizeof(int16_t));
        return;
    }
    // At shift s each block writes (8 >> s) samples per side, so offsets are divided by 2^s as
    // well.
    uint8_t* dst = c.plane + (x0 >> s) + static_cast<ptrdiff_t>(c.stride) * (y_out >> s);
    const int32_t* dequant = ctx.dequant[c.quant_table];
    if (x0 + 8 <= c.width && y0 + 8 <= c.height) {
        if (ok) {
            ctx.stage(dst, coef, 1, c.stride, dequant, 0, last, ctx.work);
        } else {
            jpeg_fill_grey(dst, c.stride, n, n);
            std::memset(coef, 0, 64 * sizeof(int16_t));
        }
        return;
    }
    // Visible samples, rounded up at the output scale.
    const int scale = 1 << s;
    // Rounded up so that partial samples stay visible. For example, width 51 with x0 = 48 leaves 3
    // samples, which is 2 at shift 1.
    const int visible_w = static_cast<int>(std::min<int64_t>(8, c.width - x0) + scale - 1) >> s;
    const int visible_h = static_cast<int>(std::min<int64_t>(8, c.height - y0) + scale - 1) >> s;
    if (!ok) {
        jpeg_fill_grey(dst, c.stride, visible_w, visible_h);
        std::memset(coef, 0, 64 * sizeof(int16_t));
        return;
    }
    // The edge block is built whole in ctx.edge (stride 8) and only its visible part is copied.
    ctx.stage(ctx.edge, coef, 1, 8, dequant, 0, last, ctx.work);
    for (int y = 0; y < visible_h; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * c.stride, ctx.edge + 8 * y, static_cast<size_t>(visible_w));
}
