// Reading a camera file's calibration for the entry points (calib_entry.h):
// the region readers, the whole-file scan and the decoding road, with the
// outcomes each entry point maps to its own result codes. Internal to the
// calibration library.
#pragma once

#include "calibration/calib_decode.h"
#include "calibration/calib_region.h"

#include <initializer_list>

// A region reader: mp4_read_udta or jpeg_read_exif_app1.
using CalibRegionReader = int (*)(const char* path, CalibRegion* region);

enum class EntryRead {
    ok,
    no_region,         // the reader found no region, or an empty one
    cannot_open,       // whole file: cannot be opened or read
    empty_file,        // whole file: no bytes
    no_tag,            // also: no calibration key configured
    no_memory,
    empty_text,
    decipher_failed,
};

// Reads the region with each reader in turn, taking the first that holds
// bytes, and runs the decoding road on it. With whole_file set, a file whose
// readers found nothing is scanned whole, in bounded chunks. The decoded
// record lands in out.
EntryRead entry_read_calibration(const char* path, std::initializer_list<CalibRegionReader> readers,
                                 bool whole_file, CalibDecoded& out);

// The grid calls' and the file frame stitch's code for a read that failed
// (CALIB_ENTRY_OK for ok).
int entry_read_code(EntryRead read);
