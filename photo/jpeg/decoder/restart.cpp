// Marker search in entropy-coded data and the restart handler.
#include "photo/jpeg/decoder/restart.h"

#include <cstring>

int jpeg_find_marker(JpegBitReader& r) {
    for (;;) {
        if (r.end - r.p < 2) {
            if (!r.refill()) return -1;
            continue;
        }
        const auto* ff = static_cast<const uint8_t*>(std::memchr(r.p, 0xFF, static_cast<size_t>(r.end - r.p - 1)));
        if (!ff) {
            r.p = r.end - 1;  // the last byte may be the FF of a marker
            continue;
        }
        if (ff[1] == 0x00 || ff[1] == 0xFF) {
            r.p = ff + 1;
            continue;
        }
        r.p = ff;
        return ff[1];
    }
}

void jpeg_restart(JpegBitReader& r) {
    // What the bit buffer still holds lies before the pending marker (or
    // where the search goes on): byte alignment drops it.
    r.acc = 0;
    r.bits = r.phantom = 0;
    r.broken = false;
    int code = r.marker;
    if (code == 0 || code == 0xFF) code = jpeg_find_marker(r);
    r.marker = 0;
    for (;;) {
        if (code < 0) {
            // No marker up to the end of the data: the rest stays grey.
            r.marker = 0xD9;
            break;
        }
        const int expected = kRst0 + r.next_restart;
        if (code == expected) {
            r.p += 2;
            break;
        }
        if (code < 0xC0) {
            r.p += 2;  // not a marker code: skipped
            code = jpeg_find_marker(r);
            continue;
        }
        if (code >= kRst0 && code <= kRst0 + 7) {
            const int ahead = (code - expected) & 7;
            if (ahead == 1 || ahead == 2) {
                r.marker = code;  // a later interval's marker: this one is lost
                break;
            }
            r.p += 2;
            if (ahead == 6 || ahead == 7) {
                code = jpeg_find_marker(r);  // behind: search on
                continue;
            }
            break;  // far off: discarded, decoding resumes
        }
        r.marker = code;  // any other marker ends the scan
        break;
    }
    r.next_restart = (r.next_restart + 1) & 7;
    std::memset(r.dc_pred, 0, sizeof r.dc_pred);
    r.restarts_left = r.restart_interval;
    r.eob_run = 0;
}
