// The encoder's context and component records, shared by the encoder's
// stages. Everything here is internal to the encoder.
#pragma once

#include <cstdint>

#include "photo/jpeg/blockcode/bit_writer.h"
#include "photo/jpeg/blockcode/huffman_tables.h"
#include "photo/jpeg/colour/colour_convert.h"
#include "photo/jpeg/common/sys_alloc.h"
#include "photo/jpeg/common/sys_stream.h"
#include "photo/jpeg/fdct/fdct.h"
#include "photo/jpeg/idct/idct.h"
#include "photo/jpeg_encoder.h"

// Which MCU stage turns input into blocks.
enum class JpegInputKind : int32_t {
    kSourceDecoder = JPEG_ENC_KIND_DECODER,      // blocks of a decoder (transcoding)
    kCoefficients = JPEG_ENC_KIND_COEFFICIENTS,  // quantised blocks given by the caller
    kSamples = JPEG_ENC_KIND_SAMPLES,            // 8-bit samples read in place
    kRgb = JPEG_ENC_KIND_RGB,                    // RGB converted per MCU into the conversion block
    kNone = 4,                                   // formats that create but do not encode
};

struct JpegEncComponent {
    const uint8_t* row = nullptr;  // first row of the band (or of the conversion block)
    int32_t stride = 0;
    int32_t sample_width = 0;      // for the band, or for the current MCU (RGB kinds)
    int32_t sample_height = 0;
    int32_t id = 0;                // 1, 2, 3
    int32_t index = 0;             // 0, 1, 2: pixel step and reconstruction plane
    int32_t pixel_step = 1;        // of the input format for this component
    int32_t h = 1, v = 1;
    int32_t quant_id = 0, dc_id = 0, ac_id = 0;
    const JpegFdctMultipliers* multipliers = nullptr;
    int32_t dc_prediction = 0;
    int32_t last_nonzero = 0;
    bool odd_rows = false;         // chroma on the odd rows of a row-interleaved format
    // Reduced reconstruction.
    int32_t recon_rows = 0;        // reconstructed rows delivered so far
    int32_t recon_stride = 0;
    uint8_t* recon_base = nullptr;  // where the component's reconstruction plane starts
    uint8_t* recon_row = nullptr;   // first reconstructed row of the band
    int32_t row_skip = 0;          // chroma of every second row (packed 4:2:2 in layout 0)
    const int32_t* dequant = nullptr;
};

// One block of the MCU: its component and offset in samples within the
// component's part of the MCU.
struct JpegMcuBlock {
    int32_t component;
    int32_t x, y;
};

struct JpegEncContext;
typedef int (*JpegEncMcuStage)(JpegEncContext* enc, int64_t column, int64_t row);

// The first-MCU record: a 40-byte head (little-endian fields), then the
// coded blocks of the first MCU.
struct JpegFirstMcuRecord {
    int32_t blocks = 0;
    int32_t remaining = 0;
    int64_t after_first_bits = 0;
    int64_t end_bits = 0;
    int16_t dc[3] = {0, 0, 0};
    bool appending = false;
    int16_t* block_area = nullptr;  // blocks x 64
};

struct JpegEncContext {
    JpegAllocator allocator;

    // Picture.
    int32_t width = 0;
    int32_t height = 0;            // counted rows while the height is deferred
    int32_t height_field = 0;      // the value written into the frame header
    uint32_t format = 0;
    int32_t layout = 0;
    JpegInputKind kind = JpegInputKind::kSamples;
    int32_t max_h = 1, max_v = 1;
    int32_t components = 1;
    int32_t blocks_per_mcu = 1;
    JpegEncComponent comp[3];
    JpegMcuBlock mcu_blocks[12];

    // MCU geometry and position.
    int64_t mcu_column = 0, mcu_row = 0;
    int64_t full_mcus_across = 0, full_mcu_rows = 0;
    int64_t mcus_per_row = 0, mcu_rows = 0;
    int64_t band_rows = 0;         // luma rows of the band being encoded
    int64_t band_end_row = 0;      // picture row where the band's data ends (at most the height)
    int64_t edge_mcu_row = 0;      // first MCU row not wholly inside both picture and band

    // Stages, chosen once.
    JpegEncMcuStage mcu_stage[6] = {};
    JpegFdctStage fdct = nullptr;
    JpegFdctPairStage fdct_pair = nullptr;
    JpegIdctStage reconstruct[4] = {};
    jpeg_colour::Mcu420Kernel convert_420 = nullptr;  // whole 4:2:0 MCUs of RGB input

    // Entropy coding.
    JpegBitWriter writer;
    JpegCapture capture;
    int64_t stream_base = 0;       // stream offset of the first byte the encoder wrote
    bool stream_base_known = false;

    // Tables: slots 0 (luminance) and 1 (chrominance) are used.
    int64_t quality = 85;
    int32_t quality_class = 1;
    int32_t dct_mode = 0;
    uint16_t quant[4][64] = {};
    int32_t quant_pending[4] = {};
    JpegFdctMultipliers multipliers[4] = {};
    int32_t dequant[4][64] = {};
    JpegHuffmanTable dc_tables[4] = {};
    JpegHuffmanTable ac_tables[4] = {};
    JpegCode dc_codes[4][kJpegDcCodes] = {};
    JpegCode ac_codes[4][kJpegAcCodes] = {};
    JpegAcCoderTable ac_coder[4] = {};  // made from ac_codes with them

    // Reconstruction.
    int32_t scale_shift = -1;
    bool recon_planes_set = false;
    JpegPlanes recon_planes = {};
    JpegEncStrides recon_strides = {};

    // State.
    bool headers_written = false;
    bool data_started = false;
    bool finished = false;
    bool deferred_height = false;
    bool headers_at_create = false;
    int64_t height_field_pos = -1;  // stream offset of the frame header's height
    uint8_t* user_block = nullptr;
    int32_t user_block_size = 0;
    JpegProgressFn progress = nullptr;
    void* progress_user = nullptr;
    int32_t threads = 1;           // threads a samples band may be coded on

    // Row index.
    uint8_t* index_block = nullptr;
    int64_t index_size = 0;
    int64_t index_spacing = 0;
    int64_t index_entries_per_row = 0;
    int64_t index_entries = 0;
    int64_t index_missing = 0;

    JpegFirstMcuRecord first_mcu;

    // Work blocks, allocated at create.
    int16_t* coef = nullptr;       // 12 x 64: the blocks of one MCU
    uint8_t* edge = nullptr;       // 8 x 8 samples
    uint8_t* convert = nullptr;    // blocks per MCU x 64 (RGB kinds)
    int32_t* idct_work = nullptr;  // 64
    uint8_t* recon_scratch = nullptr;  // 16 x 8

    // RGB input of the band.
    const uint8_t* rgb[3] = {};
    int32_t rgb_stride = 0;

    // Transcoding source (format 17).
    const JpegBlockSource* source = nullptr;
};

// ---- Shared between the encoder's files -------------------------------------

// Layout tables.
struct JpegLayoutInfo {
    int32_t luma_h, luma_v, components;
};
const JpegLayoutInfo& jpeg_enc_layout_info(int32_t layout);

// Input kind and default layout of a format (kNone for 18 to 20; 18's layout 5).
JpegInputKind jpeg_enc_format_kind(uint32_t format);
int32_t jpeg_enc_format_layout(uint32_t format, int32_t sampling);
bool jpeg_enc_format_layout_fixed(uint32_t format);
int32_t jpeg_enc_pixel_step(uint32_t format, int32_t component_index);

// Sampling factors, table ids and geometry of a layout (jpeg_enc_set_size).
void jpeg_enc_apply_layout(JpegEncContext* enc, int32_t layout);
void jpeg_enc_set_size(JpegEncContext* enc, int32_t width, int32_t height);
void jpeg_enc_update_rows(JpegEncContext* enc);

// Points each component at the first row of a band (formats of the samples
// kind; RGB kinds set the RGB row pointers) from the given planes.
int jpeg_enc_point_components(JpegEncContext* enc, const JpegPlanes* planes, const JpegEncStrides* strides,
                              int64_t first_row);
// The same origins for the reconstruction planes.
void jpeg_enc_point_reconstruction(JpegEncContext* enc);

// Quality and tables.
void jpeg_enc_set_quality(JpegEncContext* enc, int64_t quality);
void jpeg_enc_prepare_dequant(JpegEncContext* enc);
void jpeg_enc_transpose_tables(JpegEncContext* enc);
int32_t jpeg_enc_quality_class(int64_t quality);

// Stages.
void jpeg_enc_fill_stages(JpegEncContext* enc);
// The forward transform of the DCT mode (single blocks and pairs).
void jpeg_enc_select_transform(JpegEncContext* enc);
int jpeg_enc_run_rows(JpegEncContext* enc, int64_t width, int64_t band_rows);
// Component sizes, conversion-block rows and reconstruction rows of a band
// that starts at the current MCU row.
void jpeg_enc_prepare_band(JpegEncContext* enc, int64_t band_rows);
int jpeg_enc_mcu_samples(JpegEncContext* enc, int64_t column, int64_t row);
int jpeg_enc_mcu_edge(JpegEncContext* enc, int64_t column, int64_t row);
// The quantised, class-marked blocks of the samples MCU at (column, row) of
// the band into coef (blocks per MCU x 64), read from the components' band;
// `edge` pads blocks that reach past the band's data through edge_block
// (64 bytes). Reads the context only, so several threads may transform MCUs
// of one band at once.
void jpeg_enc_transform_mcu(const JpegEncContext* enc, int64_t column, int64_t row, bool edge, int16_t* coef,
                            uint8_t* edge_block);
// Whether the MCU at that picture position is not wholly inside both the
// picture and the band.
bool jpeg_enc_edge_mcu(const JpegEncContext* enc, int64_t mcu_column, int64_t mcu_row);
// Codes the MCU rows [0, rows) of a samples band prepared by
// jpeg_enc_prepare_band on enc->threads threads, with the same bytes, row
// index and end state as the MCU-by-MCU driver, and stores the driver's
// result. False (nothing written, position unchanged) when the band is not
// shared: one thread, too few rows, a restart interval, reconstruction, a
// first-MCU record, progress reports, a deferred height, or a block that
// fails to code; the caller then codes the band itself.
bool jpeg_enc_run_rows_shared(JpegEncContext* enc, int64_t rows, int* result);
int jpeg_enc_mcu_rgb(JpegEncContext* enc, int64_t column, int64_t row);
int jpeg_enc_mcu_coefficients(JpegEncContext* enc, int64_t column, int64_t row);
int jpeg_enc_mcu_transcode(JpegEncContext* enc, int64_t column, int64_t row);
void jpeg_convert_rgb_mcu(JpegEncContext* enc, int64_t column, int64_t row);
void jpeg_convert_rgb565_mcu(JpegEncContext* enc, int64_t column, int64_t row);
void jpeg_enc_record_index(JpegEncContext* enc);
// Fills index entry `entry` (when it is still empty) with a stream bit
// position and the DC predictions in force there, one per component.
void jpeg_enc_record_index_entry(JpegEncContext* enc, int64_t entry, int64_t bit_position,
                                 const int32_t* predictions);
void jpeg_first_mcu_store(JpegEncContext* enc, const int16_t* coef);
int jpeg_write_restart(JpegEncContext* enc);
int jpeg_enc_restart_step(JpegEncContext* enc);

// DC class mark: the quantised DC's low bit becomes the quality class.
inline int16_t jpeg_enc_mark_dc(int16_t dc, int32_t quality_class) {
    const int d = dc;
    return static_cast<int16_t>(d - (d & 1) + quality_class);
}

// Output stream.
int jpeg_write_headers(JpegEncContext* enc);
int jpeg_enc_finish_stream(JpegEncContext* enc);
int jpeg_enc_patch_frame_size(JpegEncContext* enc, int64_t width, int64_t height);

// Row index and first-MCU record.
int jpeg_enc_make_index(JpegEncContext* enc, int64_t spacing);
int jpeg_enc_set_index_budget(JpegEncContext* enc, int64_t budget);
int jpeg_enc_enable_first_mcu(JpegEncContext* enc, bool on);

// Builds an encoder from a create record (shared by create and create-from).
int jpeg_enc_build(JpegEncContext** out, const JpegEncConfig* config);
void jpeg_enc_release(JpegEncContext* enc);
