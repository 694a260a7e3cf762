// A decoder of a single-scan sequential picture seen as the source of the
// encoder's transcoding: the coded frame's layout and quantisation tables,
// the MCU preparation (row index entry, restart handling), the block decoder
// over the scan's block list, and the MCU position that moves with the
// blocks taken. Internal to the codec: the encoder's transcoding driver is
// its only user.
#pragma once

#include <cstdint>

struct JpegContext;

// The coded frame as a re-encoding must reproduce it for its coefficients to
// keep their meaning.
struct JpegSourceFrame {
    int64_t width = 0, height = 0;
    int32_t components = 0;          // 1 or 3
    int32_t h[3] = {}, v[3] = {};    // sampling factors by component
    int32_t quant_id[3] = {};        // quantisation table number of each component (0-3)
    const uint16_t* quant[3] = {};   // that table: 64 entries in natural order, each 1-255
    int32_t blocks_per_mcu = 0;      // each component's h x v blocks row by row, in component order
    int64_t mcus_across = 0, mcu_rows = 0;
};

// Describes the picture. JPEG_ERR_UNSUPPORTED for a picture whose blocks
// cannot be re-coded into a baseline picture with the same samples: a
// progressive or several-scan picture, a scan that names the components in
// another order than the frame, components named R, G, B (their samples
// are not YCbCr), a quantisation entry outside 1..255 (not baseline).
int jpeg_dec_source_frame(const JpegContext* dec, JpegSourceFrame* frame);

// Places the decoder at MCU `mcu` (MCU row x MCUs across + column) of its
// scan: through its row index or from the scan start when the MCU lies
// behind, decoding the MCUs before it without output.
int jpeg_dec_source_seek(JpegContext* dec, int64_t mcu);

// The MCU preparation for the MCU at the decoder's position: its row index
// entry when due, then the restart handling before a restart interval's
// first MCU. 0, or JPEG_ERR_DATA past the scan's last MCU.
int jpeg_dec_source_prepare(JpegContext* dec);

// Decodes block `block` of the prepared MCU into `coefficients` (64 int16,
// natural order, every position; the caller has cleared them). After the
// MCU's last block the decoder's position moves to the next MCU.
// JPEG_ERR_DATA for a block whose data is damaged or has broken off; the
// decoder finds its place again at its next seek or row read.
int jpeg_dec_source_block(JpegContext* dec, int32_t block, int16_t* coefficients);
