// The JPEG encoder: baseline sequential JPEG (ITU-T T.81: 8-bit samples,
// Huffman tables of Annex K, quantisation tables scaled from Annex K) written
// band by band from one of 24 input formats to the caller's stream. Every
// stream carries an XMP packet that describes the picture as a full
// equirectangular panorama.
//
// Typical use:
//   JpegEncConfig config{};  config.stream = file;  config.width = w;
//   config.height = h;       config.format = JPEG_ENC_FORMAT_I420;
//   JpegEncContext* enc = nullptr;  jpeg_enc_create(&enc, &config);
//   set JPEG_ENC_QUALITY (int64), encode the picture in bands of whole MCU
//   rows (or in one call), jpeg_enc_finish(enc), jpeg_enc_destroy(enc).
//
// The encoder takes its memory through the allocator callbacks of the create
// record (the system heap when none are given) and reaches its stream through
// the stream callback (the standard FILE functions when none is given); the
// result codes, callbacks and JpegPlanes are those of photo/jpeg_codec.h.
#pragma once

#include <cstdint>

#include "photo/jpeg_codec.h"

struct JpegEncContext;  // the encoder, opaque

// The create record, read once by jpeg_enc_create; the caller keeps it.
struct JpegEncConfig {
    void* stream;               // FILE handle when stream_io is null, else the caller's handle
    int32_t width;              // picture width in pixels (1..65535)
    int32_t height;             // rows (up to 65535); 0 or less: deferred, counted while encoding
    int32_t buffer_size;        // write buffer capacity in bytes; 0 means 4096
    uint32_t format;            // input format, JpegEncFormat
    int32_t sampling;           // JpegEncLayout, for the formats whose layout the caller chooses
    int32_t headers_at_create;  // nonzero: write the headers during create
    void* alloc_user;           // passed to alloc and free
    JpegAllocFn alloc;          // null: the system heap
    JpegFreeFn free;
    JpegStreamFn stream_io;     // null: standard file functions on a FILE handle
};

// Row strides in bytes, one per plane (32-bit, signed).
struct JpegEncStrides {
    int32_t stride[3];
};

// Sampling layouts of the coded picture (luma factors; chroma is 1 x 1).
enum JpegEncLayout : int32_t {
    JPEG_ENC_LAYOUT_420 = 0,   // Y 2 x 2: 16 x 16 MCU of 6 blocks
    JPEG_ENC_LAYOUT_422 = 1,   // Y 2 x 1: 16 x 8 MCU of 4 blocks
    JPEG_ENC_LAYOUT_440 = 2,   // Y 1 x 2: 8 x 16 MCU of 4 blocks
    JPEG_ENC_LAYOUT_444 = 3,   // Y 1 x 1: 8 x 8 MCU of 3 blocks
    JPEG_ENC_LAYOUT_GREY = 4,  // one component
};

// Input formats. "Step" is the distance between horizontally adjacent
// samples of one component; offsets are within plane 0 unless said.
enum JpegEncFormat : uint32_t {
    JPEG_ENC_FORMAT_GREY = 0,          // plane 0: luma
    JPEG_ENC_FORMAT_I420 = 1,          // planes Y, U, V; U and V with half the rows and columns
    JPEG_ENC_FORMAT_I422 = 2,          // planes Y, U, V; U and V with half the columns
    JPEG_ENC_FORMAT_I440 = 3,          // planes Y, U, V; U and V with half the rows
    JPEG_ENC_FORMAT_I444 = 4,          // planes Y, U, V, all full size
    JPEG_ENC_FORMAT_RGB_PLANAR = 5,    // planes R, G, B with the stride of plane 0; caller's layout
    JPEG_ENC_FORMAT_COEFFICIENTS = 6,  // quantised blocks (below); caller's layout
    JPEG_ENC_FORMAT_YUYV = 7,          // packed Y0 U Y1 V; layout 1 (or 0: chroma of every second row)
    JPEG_ENC_FORMAT_UYVY = 8,          // packed U Y0 V Y1
    JPEG_ENC_FORMAT_YVYU = 9,          // packed Y0 V Y1 U
    JPEG_ENC_FORMAT_VYUY = 10,         // packed V Y0 U Y1
    JPEG_ENC_FORMAT_YU_YV_ROWS = 11,   // Y at even bytes; U at odd bytes of even rows, V of odd rows (4:4:0)
    JPEG_ENC_FORMAT_YV_YU_ROWS = 12,   // as 11 with V on even rows and U on odd rows
    JPEG_ENC_FORMAT_UY_VY_ROWS = 13,   // chroma first: U at 0, Y at 1, V at stride (4:4:0)
    JPEG_ENC_FORMAT_VY_UY_ROWS = 14,   // V at 0, Y at 1, U at stride
    JPEG_ENC_FORMAT_YUV_PACKED = 15,   // Y U V per pixel (4:4:4)
    JPEG_ENC_FORMAT_RGB_PACKED = 16,   // R G B per pixel; caller's layout
    JPEG_ENC_FORMAT_TRANSCODE = 17,    // blocks of a decoder or a block source (the transcoding drivers only)
    JPEG_ENC_FORMAT_RESERVED_18 = 18,  // refused by jpeg_enc_create
    JPEG_ENC_FORMAT_RESERVED_19 = 19,  // created, refused by jpeg_enc_encode
    JPEG_ENC_FORMAT_RESERVED_20 = 20,  // created, refused by jpeg_enc_encode
    JPEG_ENC_FORMAT_NV12 = 21,         // plane 0 Y; planes 1 and 2 point at U and V of one interleaved plane
    JPEG_ENC_FORMAT_NV21 = 22,         // the same (planes 1 and 2 say where U and V are)
    JPEG_ENC_FORMAT_RGB565 = 23,       // 16-bit native words R5 G6 B5; converts in layout 0 only
    JPEG_ENC_FORMAT_COUNT = 24,
};
// Coefficient input (format 6): plane 0 holds quantised blocks of 64 int16 in
// natural order, the blocks of one MCU in MCU order, MCU after MCU along an
// MCU row; stride 0 (even) is the byte distance between MCU rows. One encode
// call takes the whole picture.

// Parameter ids of jpeg_enc_get_param / jpeg_enc_set_param. Values are int64
// (8 bytes, low 32 bits used) unless said.
enum JpegEncParam : uint32_t {
    JPEG_ENC_QUALITY = 0x2001,           // get/set: 1..100 (others are clamped for the tables)
    JPEG_ENC_USER_BLOCK = 0x2002,        // set: value = the block's bytes, size = its byte count (<= 65,529):
                                         //   written as an Exif APP1 payload instead of JFIF APP0
    JPEG_ENC_PROGRESS = 0x2003,          // set 16: JpegProgress (null callback removes it)
    JPEG_ENC_SCALE = 0x2004,             // set: reconstruction at 1/1, 1/2, 1/4, 1/8 (1, 2, 4, 8; 0 off)
    JPEG_ENC_SCALED_SIZE = 0x2005,       // get 16: MCU-aligned width and height at the scale
    JPEG_ENC_SCALED_OUTPUT = 0x2006,     // set 16: JpegEncOutput, where the reconstruction goes
    JPEG_ENC_IMAGE_SIZE = 0x2007,        // set 16: width, height
    JPEG_ENC_RESTART_INTERVAL = 0x2008,  // set: MCUs between restart markers, 0 none
    JPEG_ENC_SAMPLING = 0x2009,          // set 4 (int32): JpegEncLayout
    JPEG_ENC_BUFFER_SIZE = 0x200A,       // set: write buffer capacity (before the headers)
    JPEG_ENC_ROTATION = 0x200B,          // set: 0, 90, 180, 270 (90 and 270 transpose the tables)
    JPEG_ENC_DCT_MODE = 0x200C,          // get/set: 0 truncating quantiser, 1 rounding quantiser
    JPEG_ENC_INDEX_SPACING = 0x200D,     // set: row index of one entry per N MCUs of a row
    JPEG_ENC_ROW_INDEX = 0x200E,         // get 16: JpegIndexBlock once complete
    JPEG_ENC_INDEX_BUDGET = 0x200F,      // set: row index of about that many bytes
    JPEG_ENC_FIRST_MCU_RECORD = 0x2010,  // set: nonzero appends the first-MCU record after EOI
    JPEG_ENC_FRAME_SIZE = 0x2011,        // set 16: width, height written into the frame header
    JPEG_ENC_BYTES_WRITTEN = 0x2012,     // get: finishes the stream, answers its byte count
};

// Value of JPEG_ENC_SCALED_OUTPUT: the reconstruction planes, laid out as the
// input format's planes.
struct JpegEncOutput {
    JpegPlanes* planes;
    JpegEncStrides* strides;
};

// Builds an encoder; a null argument -> JPEG_ERR_ARG. *out is cleared first
// and set on success; on failure nothing stays allocated.
int32_t jpeg_enc_create(JpegEncContext** out, const JpegEncConfig* config);

// Finishes the stream when the headers were written by an encode call (and,
// with a deferred height, writes the counted height into the frame header),
// then releases everything. Returns the finishing result.
int32_t jpeg_enc_destroy(JpegEncContext* enc);

int32_t jpeg_enc_get_param(JpegEncContext* enc, uint32_t id, void* value, uint64_t size);
int32_t jpeg_enc_set_param(JpegEncContext* enc, uint32_t id, const void* value, int32_t size);

// Encodes one band of rows: the planes and strides give the picture's origin,
// *first_row the band's first row and *row_count its rows. Every band but the
// last holds whole MCU rows.
int32_t jpeg_enc_encode(JpegEncContext* enc, const JpegPlanes* planes, const JpegEncStrides* strides,
                        const int32_t* first_row, const int32_t* row_count);

// Ends the stream once: pads the last byte, writes EOI (and the first-MCU
// record when asked for), flushes. 0 or JPEG_ERR_WRITE.
int32_t jpeg_enc_finish(JpegEncContext* enc);

// The in-memory copy of the bytes written to a FILE stream and its length
// (0 with a stream callback); null for a null encoder.
const uint8_t* jpeg_enc_get_output(JpegEncContext* enc, int32_t* length);

// ---- Facilities beside the encode path -------------------------------------

// The most threads an encoder codes a band on.
constexpr int32_t kJpegEncMaxThreads = 64;

// Lets later encode calls code a band of a samples format (0 to 4, 7 to 15,
// 21, 22) on up to `threads` threads (at most kJpegEncMaxThreads), with the
// same bytes as on one; the calls still return only when the band is coded.
// Bands with a restart interval, reconstruction, a first-MCU record or
// progress reports stay on the caller's thread. A count below 1 or a null
// encoder -> JPEG_ERR_ARG.
int32_t jpeg_enc_set_threads(JpegEncContext* enc, int32_t threads);

// Builds an encoder from `config` as jpeg_enc_create does, then takes the
// transcoding source, the quality, the transform mode and the restart
// interval of `other`. Huffman tables by mode: 0 those of Annex K; 2 the
// Annex K DC tables with two AC tables that code only runs of up to three
// zeros (a block with a longer run gives JPEG_ERR_RANGE); any other mode the
// other encoder's tables and table choices. Headers, when asked for at
// create, are written with these tables.
int32_t jpeg_enc_create_from(JpegEncContext** out, const JpegEncConfig* config, const JpegEncContext* other,
                             int32_t mode);

// A source of quantised blocks for jpeg_enc_run_block_source: per MCU
// `prepare`, then `decode_block` for each block of the MCU in MCU order (64
// int16 natural order, cleared by the encoder before). Both return 0 or an
// error code that ends the transcoding.
struct JpegBlockSource {
    void* source;
    int32_t blocks_per_mcu;
    int32_t (*prepare)(void* source);
    int32_t (*decode_block)(void* source, int32_t block, int16_t* coefficients);
};

// Re-encodes mcu_count MCUs of the source from the encoder's MCU position
// without a transform (format 17): the coefficients keep their values, only
// the entropy coding is the encoder's own; the caller sees to it that the
// encoder's quantisation tables are those of the blocks. An MCU of 8 or 12
// blocks is coded as the 16 x 16 form of the 4:2:2, 4:4:0 or 4:4:4 layout
// (luma 2 x 2, chroma 1 x 2, 2 x 1 or 2 x 2). Writes the headers first when
// needed; stops at the picture's last MCU.
int32_t jpeg_enc_run_block_source(JpegEncContext* enc, const JpegBlockSource* source, int64_t mcu_count);

struct JpegContext;  // a decoder, photo/jpeg_decoder.h

// A transcoding job: the next mcu_count MCUs of the picture a decoder reads.
struct JpegTranscodeJob {
    int64_t mcu_count;
    JpegContext* decoder;
};

// Re-encodes MCUs of the picture a decoder reads, as jpeg_enc_run_block_source
// does, from the encoder's MCU position (the decoder is moved there). The
// stream carries the decoder's quantisation tables in place of the
// quality's, so it decodes to the samples the decoder's picture decodes to.
// The encoder is made with format 17, the picture's size and its layout
// (JPEG_DEC_FORMAT); before the headers are written the encoder takes the
// picture's MCU form of that layout. Refused:
//   JPEG_ERR_UNSUPPORTED  a picture the encoder cannot re-code: progressive
//                         or in several scans, components named R, G, B, a
//                         quantisation entry above 255, sampling factors
//                         that no form of the encoder's layout has (also
//                         once the headers were written with another form),
//                         headers already written with other tables, or an
//                         encoder of another format;
//   JPEG_ERR_ARG          null arguments, a negative count, another size;
//   JPEG_ERR_DATA         damaged entropy-coded data in the picture (the
//                         transcoding stops at that block).
int32_t jpeg_enc_run_transcode(JpegEncContext* enc, const JpegTranscodeJob* job);

// Input kinds: which MCU stage turns the input into blocks.
enum JpegEncKind : int32_t {
    JPEG_ENC_KIND_DECODER = 0,       // format 17: blocks of a decoder (jpeg_enc_run_transcode)
    JPEG_ENC_KIND_COEFFICIENTS = 1,  // format 6
    JPEG_ENC_KIND_SAMPLES = 2,       // formats 0 to 4, 7 to 15, 21, 22
    JPEG_ENC_KIND_RGB = 3,           // formats 5, 16, 23
};

// A job of the plain MCU driver: the kind whose stage runs, and how many MCUs.
struct JpegMcuJob {
    int32_t kind;
    int64_t mcu_count;
};

// Runs the stage of the job's kind for mcu_count MCUs from the current MCU
// position, after jpeg_enc_set_input (no progress calls); stops at the
// picture's last MCU. The kind must be the encoder's own (the decoder kind
// runs through jpeg_enc_run_transcode): JPEG_ERR_UNSUPPORTED otherwise;
// JPEG_ERR_ARG for a null argument, a negative count or while no input is set.
int32_t jpeg_enc_run_mcus(JpegEncContext* enc, const JpegMcuJob* job);

// Sets the input planes without encoding: mode 0 nothing; mode 1 plane 0 and
// stride 0 for component 0; mode 3 (RGB565 only) the RGB planes; other modes
// every component as jpeg_enc_encode does from the picture's first row.
struct JpegEncInput {
    const JpegPlanes* planes;
    const JpegEncStrides* strides;
};
int32_t jpeg_enc_set_input(JpegEncContext* enc, int32_t mode, const JpegEncInput* input);

// Rebuild, for every component, the forward multipliers of its quantisation
// table (which then goes into the next header) / the code tables of its DC
// and AC Huffman tables (a table already derived and not yet written stays as
// it is). 0, or JPEG_ERR_ARG for a null encoder.
int32_t jpeg_enc_update_multipliers(JpegEncContext* enc);
int32_t jpeg_enc_update_code_tables(JpegEncContext* enc);
