// The marker reader: start of image, frame headers (SOF0, SOF1, SOF2),
// Huffman and quantisation tables, scan headers, restart intervals, and
// the segments it skips.
#pragma once

#include "photo/jpeg/decoder/context.h"

// Reads markers from the main reader until a scan header of a single-scan
// sequential picture (state kScanHeader) or the end of the image (kEnd).
// The scans of progressive and several-scan pictures are recorded on the
// way (their data skipped). Returns 0 or a codec error.
int jpeg_read_markers(JpegContext& ctx);

// Rebuilds the dequantisation tables for the current scale.
void jpeg_rebuild_dequant(JpegContext& ctx);

// The zigzag positions stored for the current scale and the output stage.
void jpeg_select_stage(JpegContext& ctx);
