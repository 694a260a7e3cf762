// Reading and writing 8-bit YUV 4:2:0 clips: raw I420 (the size given by the
// caller) and YUV4MPEG2 (the size from its header). Only even sizes up to
// kMaxFrameDimension are accepted, so a frame's byte count never overflows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace enhance {

constexpr int kMaxFrameDimension = 16384;

// The stream header of a YUV4MPEG2 file.
struct Y4mHeader {
    int width = 0;
    int height = 0;
    std::string rate = "25:1";   // F
    std::string aspect;          // A, when given
    char interlace = 'p';        // I
};

// Parses the first line of a YUV4MPEG2 file (without its newline). Refuses a
// missing signature, missing or malformed sizes, odd or out-of-range sizes and
// any colour space other than 8-bit 4:2:0.
bool parse_y4m_header(std::string_view line, Y4mHeader& header, std::string* error);

// Bytes of one 4:2:0 frame; 0 for a size outside the accepted range.
size_t i420_frame_bytes(int width, int height);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class FrameReader {
public:
    enum class Result { kFrame, kEnd, kError };

    // A raw clip of frames of width x height.
    bool open_raw(const std::string& path, int width, int height, std::string* error);
    // A YUV4MPEG2 clip; the size comes from its header.
    bool open_y4m(const std::string& path, std::string* error);

    // Reads the next frame into `frame` (frame_bytes() long). A clip that ends
    // inside a frame or a malformed frame header is an error.
    Result read(std::span<uint8_t> frame, std::string* error);

    int width() const { return header_.width; }
    int height() const { return header_.height; }
    size_t frame_bytes() const { return i420_frame_bytes(header_.width, header_.height); }
    const Y4mHeader& header() const { return header_; }

private:
    FilePtr file_;
    bool y4m_ = false;
    Y4mHeader header_;
};

class FrameWriter {
public:
    bool open_raw(const std::string& path, int width, int height, std::string* error);
    bool open_y4m(const std::string& path, const Y4mHeader& header, std::string* error);
    bool write(std::span<const uint8_t> frame, std::string* error);
    // Flushes and closes; false when anything failed to reach the file.
    bool close(std::string* error);

private:
    FilePtr file_;
    bool y4m_ = false;
    size_t frame_bytes_ = 0;
};

}  // namespace enhance
