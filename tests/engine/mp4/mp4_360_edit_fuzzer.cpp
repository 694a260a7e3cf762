// Applies the 360-degree additions to arbitrary movie boxes: a movie that
// parses must take them (or refuse with a message) and still write back to
// bytes that parse.
#include "engine/mp4/mp4_360_boxes.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using mp4edit::fourcc;
    mp4edit::Mp4Box moov;
    std::string error;
    if (!mp4edit::parse_box_payload(fourcc("moov"), std::span<const uint8_t>(data, size), &moov,
                                    &error))
        return 0;
    static const uint8_t block[24] = {'c', 'a', 'l', 'i', 'b'};
    Mp4360Additions add;
    add.declare_encoded_size = true;
    add.spherical = true;
    add.calibration = block;
    if (!mp4_360_edit_movie(moov, add, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::vector<uint8_t> bytes;
    mp4edit::serialize_box(moov, &bytes);
    mp4edit::Mp4Box again;
    const size_t header = bytes.size() > 0xFFFFFFFFull ? 16 : 8;
    if (!mp4edit::parse_box_payload(fourcc("moov"), std::span<const uint8_t>(bytes).subspan(header),
                                    &again, &error))
        std::abort();
    return 0;
}
