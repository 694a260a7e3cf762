// Sampling layouts, component sizes, the MCU block list and the MCU grid.
#include "photo/jpeg/encoder/encoder_context.h"

namespace {

// Each entry gives the luma block grid across and down, plus the component count. Chroma
// components always use one block each way.
constexpr JpegLayoutInfo kLayouts[5] = {
    {2, 2, 3},  // 4:2:0
    {2, 1, 3},  // 4:2:2
    {1, 2, 3},  // 4:4:0
    {1, 1, 3},  // 4:4:4
    {1, 1, 1},  // grey
};

int64_t ceil_div(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

}  // namespace

const JpegLayoutInfo& jpeg_enc_layout_info(int32_t layout) {
    // A layout outside 0 to 4 falls back to entry 0.
    return kLayouts[layout >= 0 && layout <= 4 ? layout : 0];
}

void jpeg_enc_apply_layout(JpegEncContext* enc, int32_t layout) {
    const JpegLayoutInfo& info = jpeg_enc_layout_info(layout);
    enc->layout = layout;
    enc->max_h = info.luma_h;
    enc->max_v = info.luma_v;
    for (int c = 0; c < enc->components; ++c) {
        JpegEncComponent& comp = enc->comp[c];
        comp.id = c + 1;
        comp.index = c;
        comp.pixel_step = jpeg_enc_pixel_step(enc->format, c);
        comp.h = c == 0 ? info.luma_h : 1;
        comp.v = c == 0 ? info.luma_v : 1;
        comp.quant_id = comp.dc_id = comp.ac_id = c == 0 ? 0 : 1;
        comp.multipliers = &enc->multipliers[comp.quant_id];
    }
    // For example, 4:2:0 gives 2 × 2 + 2 = 6 blocks, and grey gives 1.
    enc->blocks_per_mcu = enc->max_h * enc->max_v + (enc->components - 1);
}

void jpeg_enc_update_rows(JpegEncContext* enc) {
    const int64_t mcu_h = 8 * enc->max_v;
    // A deferred height of 0 gives no MCU rows at all.
    enc->full_mcu_rows = enc->height / mcu_h;
    enc->mcu_rows = ceil_div(enc->height, mcu_h);
}

void jpeg_enc_set_size(JpegEncContext* enc, int32_t width, int32_t height) {
    enc->width = width;
    enc->height = height;
    int n = 0;
    for (int c = 0; c < enc->components; ++c) {
        JpegEncComponent& comp = enc->comp[c];
        // Sizes round up: width 101 in 4:2:0 gives luma 101 and chroma ceil(101 / 2) = 51.
        comp.sample_width = static_cast<int32_t>(ceil_div(static_cast<int64_t>(comp.h) * width, enc->max_h));
        comp.sample_height = static_cast<int32_t>(ceil_div(static_cast<int64_t>(comp.v) * height, enc->max_v));
        for (int by = 0; by < comp.v; ++by) {
            // Blocks are listed component by component, row by row within each, with their pixel
            // offsets inside the MCU. In 4:2:0 the luma offsets are (0,0), (8,0), (0,8) and (8,8),
            // followed by the two chroma blocks.
            for (int bx = 0; bx < comp.h; ++bx) enc->mcu_blocks[n++] = JpegMcuBlock{c, 8 * bx, 8 * by};
        }
    }
    enc->blocks_per_mcu = n;
    const int64_t mcu_w = 8 * enc->max_h;
    enc->full_mcus_across = width / mcu_w;
    enc->mcus_per_row = ceil_div(width, mcu_w);
    jpeg_enc_update_rows(enc);
    enc->mcu_column = 0;
    enc->mcu_row = 0;
}
