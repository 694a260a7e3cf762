// Progressive pictures and sequential pictures coded in several scans. The
// scan headers are all read at create; each scan keeps its own reader on the
// shared stream, and the picture is decoded one MCU row at a time: every
// scan, in stream order, decodes its share of the row into one MCU row of
// coefficients, which is then written out.
#pragma once

#include <cstdint>

#include "photo/jpeg/decoder/context.h"

// At a scan header (after its checks): records the scan with its tables,
// geometry and the position of its data.
int jpeg_add_scan(JpegContext& ctx);

// At the end of create: the coefficient row, every scan reader at its data, state kMultiScan.
int jpeg_multiscan_setup(JpegContext& ctx);

// Decodes and writes the next mcu_rows MCU rows (state kMultiScan).
int jpeg_multiscan_rows(JpegContext& ctx, int64_t mcu_rows);

// Seek of these pictures (pixel and coefficient modes).
int jpeg_multiscan_seek(JpegContext& ctx, const JpegSeekRequest& request);

// Frees the scan records.
void jpeg_release_scans(JpegContext& ctx);
