// Finding markers in entropy-coded data and resynchronising at restart
// markers (ITU-T T.81 F.2.2.5; the recovery rules when a marker is missing
// or out of order).
#pragma once

#include "photo/jpeg/decoder/bit_reader.h"

constexpr int kRst0 = 0xD0;

// Skips entropy-coded data (FF 00 is data, FF FF a fill byte) to the next
// marker and leaves the reader at its FF. Returns the marker code, or -1 when
// the data ends without one.
int jpeg_find_marker(JpegBitReader& r);

// Runs at the restart point before an interval's first MCU: byte-aligns,
// consumes the expected RSTn when it comes, otherwise keeps the marker that
// ends the interval pending (its MCUs then come out grey) or skips markers
// that lie behind; then advances the expected number, clears the DC
// predictors, reloads the MCU count and clears the end-of-band run.
void jpeg_restart(JpegBitReader& r);
