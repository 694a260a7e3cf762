/*
 * Reads and writes 8-bit 4:2:0 clips, either headerless raw I420 with a caller-given size or
 * YUV4MPEG2 streams whose first line carries size, rate, interlacing and aspect. FrameReader opens
 * one form and then yields one frame per read until kEnd; FrameWriter is opened with a size, plus
 * a stream header for YUV4MPEG2, and takes whole frames until close. Every open rejects a size
 * that i420_frame_bytes maps to 0.
 */
#include "enhance/frame_io.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace enhance {
namespace {

constexpr std::string_view kSignature = "YUV4MPEG2";
// Upper bound for the stream header line and also for each per-frame header line read in read().
constexpr size_t kMaxHeaderLine = 1024;

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

bool parse_dimension(std::string_view digits, int* out) {
    // Six digits keep the value well inside int; the frame-size limits are applied afterwards by
    // i420_frame_bytes.
    if (digits.empty() || digits.size() > 6) return false;
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    *out = value;
    return true;
}

bool valid_ratio(std::string_view text) {
    const size_t colon = text.find(':');
    // Needs digits on both sides of the first colon, and any second colon fails the digit loop, so
    // "30000:1001" passes while ":1", "25:" and "25" fail.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
    }
    return text.size() <= 24;
}

// Reads one line up to '\n' (not stored), at most `limit` bytes. Returns false
// at end of file before any byte, or for an over-long or unterminated line.
bool read_line(std::FILE* f, size_t limit, std::string& line, bool* at_end) {
    line.clear();
    *at_end = false;
    for (;;) {
        const int c = std::fgetc(f);
        if (c == EOF) {
            *at_end = line.empty();
            return false;
        }
        if (c == '\n') return true;
        // A line exactly `limit` bytes long is still accepted; the byte that would exceed it has
        // already been consumed from the file.
        if (line.size() >= limit) return false;
        line.push_back(static_cast<char>(c));
    }
}

}  // namespace

size_t i420_frame_bytes(int width, int height) {
    if (width < 2 || height < 2 || width > kMaxFrameDimension || height > kMaxFrameDimension ||
        width % 2 != 0 || height % 2 != 0) {
        return 0;
    }
    // The Y plane plus two quarter-size chroma planes, computed in size_t: 1920x1080 gives 2073600
    // * 3 / 2 = 3110400 bytes.
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
}

bool parse_y4m_header(std::string_view line, Y4mHeader& header, std::string* error) {
    if (line.substr(0, kSignature.size()) != kSignature ||
        (line.size() > kSignature.size() && line[kSignature.size()] != ' ')) {
        set_error(error, "not a YUV4MPEG2 stream");
        return false;
    }
    // Fields go into a local copy and reach `header` only after every check has passed, so a
    // failed parse leaves the caller's header as it was.
    Y4mHeader h;
    bool have_w = false, have_h = false;
    size_t at = kSignature.size();
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        const size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view token = line.substr(at, end - at);
        // A token starts at a non-space byte, so token[0] exists; an empty value fails every
        // field's check except X.
        const std::string_view value = token.substr(1);
        switch (token[0]) {
        case 'W':
            if (!parse_dimension(value, &h.width)) {
                set_error(error, "malformed width");
                return false;
            }
            have_w = true;
            break;
        case 'H':
            if (!parse_dimension(value, &h.height)) {
                set_error(error, "malformed height");
                return false;
            }
            have_h = true;
            break;
        case 'C':
            if (value != "420" && value != "420jpeg" && value != "420paldv" &&
                value != "420mpeg2") {
                set_error(error, "only 8-bit 4:2:0 is supported");
                return false;
            }
            break;
        case 'F':
            if (!valid_ratio(value)) {
                set_error(error, "malformed frame rate");
                return false;
            }
            h.rate = value;
            break;
        case 'A':
            if (!valid_ratio(value)) {
                set_error(error, "malformed aspect ratio");
                return false;
            }
            h.aspect = value;
            break;
        case 'I':
            if (value.size() != 1 || std::string_view("ptbm?").find(value[0]) == std::string_view::npos) {
                set_error(error, "malformed interlacing");
                return false;
            }
            h.interlace = value[0];
            break;
        case 'X':
            break;  // comments and extensions are ignored
        default:
            set_error(error, "unknown header field");
            return false;
        }
        at = end;
    }
    if (!have_w || !have_h) {
        set_error(error, "missing frame size");
        return false;
    }
    // Size limits are checked only after all fields are read, so W and H may appear in either
    // order.
    if (i420_frame_bytes(h.width, h.height) == 0) {
        set_error(error, "frame size must be even and at most 16384");
        return false;
    }
    header = h;
    return true;
}

bool FrameReader::open_raw(const std::string& path, int width, int height, std::string* error) {
    // The size is checked before the file is opened, so an invalid size leaves any earlier file_
    // in place.
    if (i420_frame_bytes(width, height) == 0) {
        set_error(error, "frame size must be even and at most 16384");
        return false;
    }
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        set_error(error, "cannot open " + path);
        return false;
    }
    y4m_ = false;
    header_ = Y4mHeader{};
    header_.width = width;
    header_.height = height;
    return true;
}

bool FrameReader::open_y4m(const std::string& path, std::string* error) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        set_error(error, "cannot open " + path);
        return false;
    }
    std::string line;
    bool at_end = false;
    if (!read_line(file_.get(), kMaxHeaderLine, line, &at_end)) {
        set_error(error, "missing or over-long stream header");
        return false;
    }
    if (!parse_y4m_header(line, header_, error)) return false;
    y4m_ = true;
    return true;
}

FrameReader::Result FrameReader::read(std::span<uint8_t> frame, std::string* error) {
    if (!file_) {
        set_error(error, "no clip open");
        return Result::kError;
    }
    // The buffer must hold at least one whole frame; a larger one is filled only up to
    // frame_bytes().
    const size_t bytes = frame_bytes();
    if (frame.size() < bytes) {
        set_error(error, "frame buffer too small");
        return Result::kError;
    }
    if (y4m_) {
        std::string line;
        bool at_end = false;
        // Each YUV4MPEG2 frame is preceded by its own "FRAME" line whose parameters go unchecked;
        // end of file right before that line is the only clean end.
        if (!read_line(file_.get(), kMaxHeaderLine, line, &at_end)) {
            if (at_end) return Result::kEnd;
            set_error(error, "malformed frame header");
            return Result::kError;
        }
        if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
            set_error(error, "malformed frame header");
            return Result::kError;
        }
    }
    const size_t got = std::fread(frame.data(), 1, bytes, file_.get());
    if (got == bytes) return Result::kFrame;
    // A raw clip ends cleanly only when end of file falls on a frame boundary; a partial frame, a
    // read error or a FRAME line without data is an error.
    if (got == 0 && !y4m_ && std::feof(file_.get())) return Result::kEnd;
    set_error(error, "clip ends inside a frame");
    return Result::kError;
}

bool FrameWriter::open_raw(const std::string& path, int width, int height, std::string* error) {
    frame_bytes_ = i420_frame_bytes(width, height);
    if (frame_bytes_ == 0) {
        set_error(error, "frame size must be even and at most 16384");
        return false;
    }
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        set_error(error, "cannot create " + path);
        return false;
    }
    y4m_ = false;
    return true;
}

bool FrameWriter::open_y4m(const std::string& path, const Y4mHeader& header, std::string* error) {
    if (!open_raw(path, header.width, header.height, error)) return false;
    y4m_ = true;
    std::string line = std::string(kSignature) + " W" + std::to_string(header.width) + " H" +
                       std::to_string(header.height) + " F" + header.rate + " I" +
                       header.interlace;
    if (!header.aspect.empty()) line += " A" + header.aspect;
    line += " C420jpeg\n";
    if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size()) {
        set_error(error, "cannot write the stream header");
        return false;
    }
    return true;
}

bool FrameWriter::write(std::span<const uint8_t> frame, std::string* error) {
    if (!file_ || frame.size() < frame_bytes_) {
        set_error(error, "no clip open or short frame");
        return false;
    }
    static constexpr char kFrameHeader[] = "FRAME\n";
    // Six bytes: the "FRAME\n" line without the array's terminating NUL.
    if (y4m_ && std::fwrite(kFrameHeader, 1, 6, file_.get()) != 6) {
        set_error(error, "write failed");
        return false;
    }
    if (std::fwrite(frame.data(), 1, frame_bytes_, file_.get()) != frame_bytes_) {
        set_error(error, "write failed");
        return false;
    }
    return true;
}

bool FrameWriter::close(std::string* error) {
    if (!file_) return true;
    const bool flushed = std::fflush(file_.get()) == 0;
    // release() hands the FILE to fclose so the owning pointer does not close it again; fclose
    // runs even when the flush failed, and either failure is reported.
    const bool closed = std::fclose(file_.release()) == 0;
    if (!flushed || !closed) {
        set_error(error, "write failed");
        return false;
    }
    return true;
}

}  // namespace enhance
