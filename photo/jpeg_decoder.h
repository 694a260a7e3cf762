// The JPEG decoder: baseline and extended Huffman sequential pictures
// (SOF0, SOF1) and progressive ones (SOF2), 8-bit samples, one to three
// components, written into caller-owned planes a band of rows per call, each
// component at its own resolution (no upsampling, no colour conversion), at
// 1/1, 1/2, 1/4 or 1/8 of the picture's size.
//
// Typical use:
//   JpegDecConfig config{};            config.stream = file;
//   JpegContext* dec = nullptr;        jpeg_dec_create(&dec, &config);
//   get JPEG_DEC_SCALED_SIZE and JPEG_DEC_FORMAT, size the planes,
//   call jpeg_dec_read_rows with bands of whole MCU rows, advancing the
//   plane pointers by what each call wrote; jpeg_dec_destroy(dec).
//
// Damaged entropy-coded data never fails a row read: from the point where a
// scan's data breaks off to its next restart marker (or its end) the blocks
// are written as mid-grey 128.
#pragma once

#include <cstdint>

#include "photo/jpeg_codec.h"

struct JpegContext;  // the decoder, opaque

// The create record, read once by jpeg_dec_create.
struct JpegDecConfig {
    void* stream;              // FILE handle, or whatever stream_io understands
    int32_t index_spacing;     // MCUs per row index entry to record from the start; 0: none
    int32_t read_buffer_size;  // bytes per stream read; 0 means 4096; negative is refused
    void* alloc_user;          // passed to alloc and free
    JpegAllocFn alloc;         // null: the system heap
    JpegFreeFn free;
    JpegStreamFn stream_io;    // null: standard file functions on a FILE handle
};

// Row strides in bytes, one per plane; the low 32 bits are used (signed).
struct JpegStrides {
    int64_t stride[3];
};

// Sampling layouts (JPEG_DEC_FORMAT): what size each plane must have.
enum JpegLayout : int32_t {
    JPEG_LAYOUT_420 = 0,    // chroma ceil(w/2) x ceil(h/2)
    JPEG_LAYOUT_422 = 1,    // chroma ceil(w/2) x h
    JPEG_LAYOUT_440 = 2,    // chroma w x ceil(h/2)
    JPEG_LAYOUT_444 = 3,    // chroma w x h
    JPEG_LAYOUT_GREY = 4,   // one plane
    JPEG_LAYOUT_OTHER = 5,  // chroma ceil(w/rh) x ceil(h/rv), (rh, rv) from JPEG_DEC_SUBSAMPLING
};

// Parameter ids of jpeg_dec_get_param / jpeg_dec_set_param, with the value
// sizes they take (int64 unless said).
enum JpegDecParam : uint32_t {
    JPEG_DEC_IMAGE_SIZE = 0x1001,       // get 16: width, height
    JPEG_DEC_PRECISION = 0x1002,        // get 8: sample precision (8)
    JPEG_DEC_SCALE = 0x1003,            // get/set 8: 1, 2, 4 or 8 (output at 1/scale)
    JPEG_DEC_COMPONENTS = 0x1004,       // get 8: component count
    JPEG_DEC_PROGRESS = 0x1005,         // set 16: JpegProgress
    JPEG_DEC_SCALED_SIZE = 0x1006,      // get 16: width and height of the output at the scale (rounded up)
    JPEG_DEC_MCU_COUNT = 0x1007,        // get 16: MCUs across, MCU rows
    JPEG_DEC_MCU_SIZE = 0x1008,         // get 16: MCU width and height in pixels
    JPEG_DEC_BLOCKS_PER_MCU = 0x1009,   // get 8
    JPEG_DEC_FORMAT = 0x100A,           // get 4 (int32): JpegLayout
    JPEG_DEC_SUBSAMPLING = 0x100B,      // get 16: largest factors over the second component's (1, 1 for grey)
    JPEG_DEC_BUILD_INDEX = 0x100D,      // get, any size: record the whole row index now
    JPEG_DEC_SCAN_MODE = 0x100E,        // get 4 (int32): 0 single-scan sequential, 1 progressive, 2 several scans
    JPEG_DEC_IS_RGB = 0x100F,           // get 4 (int32): 1 when the component ids are R, G, B
    JPEG_DEC_ROW_INDEX = 0x1010,        // get/set 16: JpegIndexBlock of the row index
    JPEG_DEC_STREAM = 0x1011,           // set 8: a new stream handle for the readers
    JPEG_DEC_INDEX_BUDGET = 0x1012,     // set 8: row index size in bytes (low 32 bits)
};

// Seek modes.
enum JpegSeekMode : int32_t {
    JPEG_SEEK_POSITION = 0,      // position the decoder only
    JPEG_SEEK_COEFFICIENTS = 1,  // deliver quantised coefficients
    JPEG_SEEK_PIXELS = 2,        // deliver samples, as jpeg_dec_read_rows writes them
    JPEG_SEEK_COUNT = 3,         // advance the position by count MCUs without decoding
};

// Where a seek delivers: planes and three int32 strides. In pixel mode the
// strides are in bytes; in coefficient mode every component writes to the
// first plane, whose stride counts int16 coefficients between MCU rows.
// Delivered MCUs land where a decode of whole MCU rows starting at the
// target row would put them (the target column keeps its column position).
struct JpegSeekOutput {
    JpegPlanes* planes;
    int32_t* strides;
};

struct JpegSeekRequest {
    int32_t mode;      // JpegSeekMode
    int64_t count;     // MCUs to deliver
    int64_t column;    // target MCU column
    int64_t row;       // target MCU row
    JpegSeekOutput* output;
};

// Builds a decoder and reads the stream's headers (to the first scan of a
// single-scan sequential picture, to the end of a progressive or several-scan
// picture). On failure the handle stays null and nothing stays allocated.
int jpeg_dec_create(JpegContext** handle, JpegDecConfig* config);

// Frees the decoder and everything it holds; 0x8001 for null.
int jpeg_dec_destroy(JpegContext* handle);

int jpeg_dec_get_param(JpegContext* handle, uint32_t id, void* value, int64_t size);
int jpeg_dec_set_param(JpegContext* handle, uint32_t id, const void* value, int64_t size);

// Decodes the next *rows rows (image rows at full size, lowered to what is
// left) in whole MCU rows into the planes; adds *rows to the delivered count.
// The reserved pointer is not read.
int jpeg_dec_read_rows(JpegContext* handle, JpegPlanes* planes, JpegStrides* strides, void* reserved,
                       int64_t* rows);

// Decodes rows of a further single-scan sequential picture from a new stream
// that stands after its start-of-image marker, with the tables read so far.
// The delivered count is left as it was.
int jpeg_dec_decode(JpegContext* handle, JpegPlanes* planes, JpegStrides* strides, void* reserved,
                    int64_t* rows, void* stream);

// Positions the decoder at an MCU and delivers count MCUs from there.
int jpeg_dec_seek(JpegContext* handle, JpegSeekRequest* request);
