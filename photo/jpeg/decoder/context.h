// The decoder's context and the records it is made of. Everything it owns
// comes from the instance's allocator.
#pragma once

#include <cstdint>

#include "photo/jpeg/common/sys_alloc.h"
#include "photo/jpeg/decoder/bit_reader.h"
#include "photo/jpeg/decoder/huffman.h"
#include "photo/jpeg/idct/idct.h"
#include "photo/jpeg_decoder.h"

constexpr int kMaxComponents = 4;       // slots; at most three are used
constexpr int kMaxBlocksPerMcu = 48;
constexpr int kMaxScans = 1000;         // scans of one picture
constexpr int kMaxHuffmanTables = 1000; // table definitions of one stream

enum class ScanMode : int32_t { kSingle = 0, kProgressive = 1, kSeveral = 2 };

// Decoding states.
enum class DecodeState : int { kBetweenScans = 0, kScanHeader = 1, kScanning = 2, kEnd = 3, kMultiScan = 4 };

// What a decoded MCU turns into.
enum class OutputMode : int { kPixels, kSkip, kCoefficients };

struct JpegComponent {
    int id = 0;
    int h = 1, v = 1;      // sampling factors
    int quant_table = 0;
    int dc_table = 0, ac_table = 0;
    int64_t width = 0, height = 0;       // samples: ceil(factor x size / largest factor)
    int64_t blocks_across = 0, block_rows = 0;  // of a scan holding this component alone
    int first_block = 0;   // its first block within the frame's MCU
    uint8_t* plane = nullptr;
    int32_t stride = 0;
};

// One block of an MCU: its component and offset in blocks within the MCU.
struct BlockPlace {
    uint8_t comp = 0;
    uint8_t bx = 0, by = 0;
    uint8_t mcu_slot = 0;  // index of this block within the frame's MCU
};

// The scan header just read and its geometry.
struct ScanInfo {
    int ncomp = 0;
    int comp[kMaxComponents] = {};  // frame component indices, in scan order
    int ss = 0, se = 63, ah = 0, al = 0;
    int blocks = 0;                 // blocks per MCU of the scan
    BlockPlace place[kMaxBlocksPerMcu];
    int64_t mcus_across = 0, mcu_rows = 0;
    int64_t full_across = 0, full_rows = 0;  // MCUs wholly inside the picture
    int mcu_height = 8;             // pixels
};

// How a progressive or several-scan picture's scan decodes its blocks.
enum class ScanProcedure : int { kSequential, kDcFirst, kAcFirst, kDcRefine, kAcRefine };

// One scan of a progressive or several-scan picture, with its own reader.
struct JpegScan {
    ScanInfo info;
    bool single = false;              // one component: one block per MCU
    ScanProcedure procedure = ScanProcedure::kSequential;
    const JpegHuffman* dc[kMaxComponents] = {};  // tables in force at its header, by frame component
    const JpegHuffman* ac[kMaxComponents] = {};
    JpegBitReader reader;
    int64_t data_start = 0;           // stream offset of its entropy-coded data
    int restart_interval = 0;
    int64_t mcu_count = 0;            // MCUs (blocks, for a single component) of the scan
    int64_t stop = 0;                 // from this MCU on it delivers nothing
};

// A row index being recorded or loaded (block layout in photo/jpeg_codec.h).
struct RowIndex {
    JpegArray<uint8_t> block;
    uint32_t spacing = 0;         // N
    uint32_t entries = 0;         // E
    int64_t per_row = 0;          // entries per MCU row
    int64_t missing = 0;          // entries not yet recorded
    int64_t rebase = 0;           // added to recorded positions when seeking
    bool active() const { return !block.empty(); }
    bool complete() const { return active() && missing == 0; }
};

struct JpegContext {
    JpegAllocator allocator;
    JpegStreamCursor stream;

    // Frame.
    int precision = 8;
    int64_t width = 0, height = 0;
    int ncomp = 0;
    bool rgb = false;
    int layout = 0;
    int hmax = 1, vmax = 1;
    int blocks_per_mcu = 0;
    int64_t mcus_across = 0, mcu_rows = 0;
    int scale_shift = 0;
    int table_limit = 2;  // Huffman tables scans may select (2 for SOF0, else 4)
    bool progressive = false;
    JpegComponent comp[kMaxComponents];

    // Markers seen.
    bool soi_seen = false, frame_seen = false, dqt_seen = false, dht_seen = false, sos_seen = false;

    // Tables.
    uint16_t quant[4][64] = {};
    bool quant_defined[4] = {};
    alignas(16) int32_t dequant[4][64] = {};
    const JpegHuffman* dc_tables[4] = {};
    const JpegHuffman* ac_tables[4] = {};
    JpegArray<JpegHuffman*> huffman_owned;  // every table allocated, freed at destroy
    int huffman_count = 0;
    int restart_interval = 0;  // from the last DRI

    // Scan and state.
    ScanInfo scan;
    ScanMode scan_mode = ScanMode::kSingle;
    DecodeState state = DecodeState::kBetweenScans;
    int64_t rows_delivered = 0;
    JpegBitReader main;
    int64_t scan_start_bits = 0;   // bit position of the single scan's data
    int64_t mcu_col = 0, mcu_row = 0;  // next MCU of the single scan
    bool position_valid = true;    // the reader stands at (mcu_col, mcu_row)
    bool restarting = false;       // reading the headers of a new stream (jpeg_dec_decode)

    // Output.
    OutputMode output = OutputMode::kPixels;
    int16_t* coef_out = nullptr;   // seek mode 1
    int64_t coef_stride = 0;       // int16 values between MCU rows
    int64_t out_row_origin = 0;    // MCU row written at the planes' first row
    JpegIdctStage stage = jpeg_idct_8x8;
    bool keep[64] = {};            // zigzag positions the stage reads

    // Row index.
    RowIndex index;
    RowIndex finer;

    // Progressive and several-scan pictures.
    JpegArray<JpegScan*> scans;
    int nscans = 0;
    JpegArray<int16_t> coef_row;   // one MCU row of coefficients

    // Progress.
    JpegProgressFn progress = nullptr;
    void* progress_user = nullptr;

    // Work areas.
    alignas(16) int16_t block[64] = {};
    alignas(16) int32_t work[64] = {};
    alignas(16) uint8_t edge[64] = {};
};
