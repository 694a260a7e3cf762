// libFuzzer target: the YUV4MPEG2 stream header parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "enhance/frame_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enhance::Y4mHeader header;
    std::string error;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (enhance::parse_y4m_header(line, header, &error)) {
        // Accepted sizes always give a frame size without overflow.
        if (enhance::i420_frame_bytes(header.width, header.height) == 0) __builtin_trap();
    }
    return 0;
}
