/*
 * Reads a regular file in fixed chunks looking for the calibration tag, then returns in block the
 * bytes from the tag through its Base64 text. scan carries the last bytes of each chunk into the
 * next so that a tag split by a chunk border is still found. complete_block then reads on until a
 * byte outside the alphabet, the text limit or end of file. The public call leaves block empty
 * unless the result is found, including when an allocation fails.
 */
#include "calibration/calib_file_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "calibration/calib_record.h"

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

constexpr size_t kOverlap = kCalibTagSize - 1;   // a tag split by a chunk border is still found
constexpr size_t kTextStart = kCalibBlockTextOffset;

bool in_alphabet(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Extends block (which starts at the tag) with the rest of its text from the
// file, up to the first byte outside the alphabet, the text limit or the end.
CalibScanResult complete_block(FILE* f, std::vector<uint8_t>& block) {
    // The cap is measured from the tag's first byte, so block never grows past kTextStart plus the
    // text limit.
    const size_t limit = kTextStart + kCalibScanTextLimit;
    // The tag and the skipped bytes before kTextStart are not tested against the alphabet; checked
    // persists across reads so each byte is tested once.
    size_t checked = kTextStart;
    for (;;) {
        for (; checked < block.size(); ++checked) {
            if (!in_alphabet(block[checked])) {
                block.resize(checked);
                return CalibScanResult::found;
            }
        }
        if (block.size() >= limit) {
            block.resize(limit);
            return CalibScanResult::found;
        }
        const size_t old = block.size();
        // Reads at most one chunk and never past the limit; a short read shrinks block back to
        // what arrived.
        const size_t want = std::min(kCalibScanChunkSize, limit - old);
        block.resize(old + want);
        const size_t got = std::fread(block.data() + old, 1, want, f);
        block.resize(old + got);
        // End of file ends the text and still counts as found, even when fewer than kTextStart
        // bytes followed the tag.
        if (got == 0) return std::ferror(f) ? CalibScanResult::read_error : CalibScanResult::found;
    }
}

CalibScanResult scan(FILE* f, std::vector<uint8_t>& block) {
    std::vector<uint8_t> buffer(kCalibScanChunkSize + kOverlap);
    size_t carry = 0;
    bool any = false;
    for (;;) {
        // Reads after the carried bytes; the buffer holds a full chunk plus kOverlap, and carry
        // never exceeds kOverlap.
        const size_t got = std::fread(buffer.data() + carry, 1, kCalibScanChunkSize, f);
        if (got == 0) {
            if (std::ferror(f)) return CalibScanResult::read_error;
            // any separates a file with no bytes at all from one that has bytes but no tag.
            return any ? CalibScanResult::no_tag : CalibScanResult::empty_file;
        }
        any = true;
        const size_t total = carry + got;
        int remaining = 0;
        if (calib_find_tag(buffer.data(), static_cast<int>(total), &remaining)) {
            // With total 1000 and remaining 40 the tag starts at 960, and block receives those 40
            // bytes.
            const size_t at = total - static_cast<size_t>(remaining);
            block.assign(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                         buffer.begin() + static_cast<std::ptrdiff_t>(total));
            return complete_block(f, block);
        }
        // A tag split by the border leaves at most kCalibTagSize - 1 bytes in this chunk, and too
        // few bytes to hold a whole tag are kept, so none is found twice.
        carry = std::min(total, kOverlap);
        std::memmove(buffer.data(), buffer.data() + total - carry, carry);
    }
}

}  // namespace

CalibScanResult calib_scan_file(const char* path, std::vector<uint8_t>& block) {
    block.clear();
    File f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return CalibScanResult::cannot_open;
    // Only regular files: a device or a pipe could be read without end.
    struct stat st{};
    // fstat on the open stream checks the file actually opened, not the path again.
    if (::fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return CalibScanResult::cannot_open;
    try {
        const CalibScanResult result = scan(f.get(), block);
        if (result != CalibScanResult::found) block.clear();
        return result;
    } catch (const std::bad_alloc&) {
        block.clear();
        return CalibScanResult::no_memory;
    }
}
