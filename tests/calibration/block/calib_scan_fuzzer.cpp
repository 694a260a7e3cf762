// Fuzz target of the whole-file scan for a calibration block: the input as a
// file. What the scan finds must be the bytes from the first tag to the end
// of its Base64 text (the first byte after the tag and the 4 skipped bytes
// that is not a Base64 letter), and it goes down the decoding road.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/calib_decode.h"
#include "calibration/calib_file_scan.h"
#include "calibration/calib_record.h"

namespace {

const uint8_t kKey[kCalibKeySize] = {'T', 'E', 'S', 'T', '-', 'K', 'E', 'Y',
                                     '-', '0', '1', '2', '3', '4', '5', '6'};

bool base64_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The block as the scan should find it in the bytes, or nothing.
std::vector<uint8_t> expected_block(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* tag = std::search(data, end, kCalibTag, kCalibTag + kCalibTagSize);
    if (tag == end) return {};
    const uint8_t* text = std::min(tag + kCalibBlockTextOffset, end);
    const uint8_t* stop = std::find_if_not(text, std::min(end, text + kCalibScanTextLimit), base64_letter);
    return std::vector<uint8_t>(tag, stop);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("calib_scan", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

    std::vector<uint8_t> block;
    const CalibScanResult result = calib_scan_file(path.c_str(), block);
    const std::vector<uint8_t> want = expected_block(data, size);
    if (size == 0) {
        if (result != CalibScanResult::empty_file || !block.empty()) std::abort();
        return 0;
    }
    if (want.empty() ? result != CalibScanResult::no_tag : result != CalibScanResult::found || block != want)
        std::abort();
    CalibDecoded decoded;
    calib_decode_region_with_key(block, kKey, decoded);
    return 0;
}
