/*
 * Runs the region readers in order and decodes only the first non-empty region one yields. When
 * allowed, it falls back to a chunked whole-file scan. Decode statuses and scan results fold into
 * EntryRead, and entry_read_code then maps that onto the entry points' codes.
 */
#include "calibration/entry/calib_entry_read.h"

#include <span>
#include <vector>

#include "calibration/calib_entry.h"
#include "calibration/calib_file_scan.h"

namespace {

// Owns a region's buffer for one read.
struct RegionHolder {
    CalibRegion region{};
    // Frees the region however the read ends, including right after decode has returned.
    ~RegionHolder() { calib_region_free(&region); }
};

EntryRead decode(std::span<const uint8_t> bytes, CalibDecoded& out) {
    switch (calib_decode_region(bytes, out)) {
    case CalibDecodeStatus::ok: return EntryRead::ok;
    case CalibDecodeStatus::no_tag:
    // A tag without a configured key reads as no tag, so callers treat the file as uncalibrated.
    case CalibDecodeStatus::no_key: return EntryRead::no_tag;
    case CalibDecodeStatus::no_memory: return EntryRead::no_memory;
    case CalibDecodeStatus::empty_text: return EntryRead::empty_text;
    case CalibDecodeStatus::decipher_failed: return EntryRead::decipher_failed;
    }
    return EntryRead::no_tag;
}

}  // namespace

EntryRead entry_read_calibration(const char* path, std::initializer_list<CalibRegionReader> readers,
                                 bool whole_file, CalibDecoded& out) {
    for (CalibRegionReader reader : readers) {
        RegionHolder holder;
        const int rc = reader(path, &holder.region);
        // A reader that succeeds with an empty region counts as failed, and the next reader is
        // tried. Once a region holds bytes, its decode result is final: a failed decipher does not
        // move on to later readers or the whole-file scan.
        if (rc == CALIB_READ_OK && holder.region.data != nullptr && holder.region.size > 0) {
            return decode(std::span<const uint8_t>(holder.region.data,
                                                   static_cast<size_t>(holder.region.size)),
                          out);
        }
    }
    // Every reader came back empty and the caller disallowed scanning.
    if (!whole_file) return EntryRead::no_region;
    std::vector<uint8_t> block;
    switch (calib_scan_file(path, block)) {
    case CalibScanResult::found: return decode(block, out);
    case CalibScanResult::cannot_open:
    // Read errors during the scan are reported the same as an unopenable file.
    case CalibScanResult::read_error: return EntryRead::cannot_open;
    case CalibScanResult::empty_file: return EntryRead::empty_file;
    case CalibScanResult::no_tag: return EntryRead::no_tag;
    case CalibScanResult::no_memory: return EntryRead::no_memory;
    }
    // Reached only for a value outside the enum; the same holds for the other trailing returns.
    return EntryRead::cannot_open;
}

int entry_read_code(EntryRead read) {
    switch (read) {
    case EntryRead::ok: return CALIB_ENTRY_OK;
    case EntryRead::no_region: return CALIB_ENTRY_NO_REGION;
    case EntryRead::cannot_open: return CALIB_ENTRY_CANNOT_OPEN;
    case EntryRead::empty_file: return CALIB_ENTRY_EMPTY_FILE;
    case EntryRead::no_tag: return CALIB_ENTRY_NO_TAG;
    case EntryRead::no_memory: return CALIB_ENTRY_NO_MEMORY;
    case EntryRead::empty_text: return CALIB_ENTRY_EMPTY_TEXT;
    case EntryRead::decipher_failed: return CALIB_ENTRY_DECIPHER_FAILED;
    }
    return CALIB_ENTRY_NO_TAG;
}
