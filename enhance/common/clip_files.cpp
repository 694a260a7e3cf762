/*
 * Chooses a clip's format from its file name and parses the "WxH" size that a raw clip needs.
 */
#include "enhance/clip_files.h"

#include <charconv>

namespace enhance {
namespace {

// Case-sensitive: only a name ending exactly in ".y4m" counts, so "clip.Y4M" is treated as raw.
bool names_y4m(std::string_view path) {
    return path.size() >= 4 && path.substr(path.size() - 4) == ".y4m";
}

bool parse_decimal(std::string_view digits, int* out) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
    return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

bool parse_frame_size(std::string_view text, int* width, int* height) {
    const size_t x = text.find('x');
    // Both parts must be non-empty and fully consumed: "1920x1080" gives 1920 and 1080, while
    // "1920x" or "10x8x4" fail; the size's range is checked later, when a clip is opened.
    return x != std::string_view::npos && parse_decimal(text.substr(0, x), width) &&
           parse_decimal(text.substr(x + 1), height);
}

ClipOpen open_clip_reader(FrameReader& reader, const std::string& path, bool have_size, int width,
                          int height, std::string* error) {
    // A YUV4MPEG2 clip takes its size from its own header, so any given size is ignored.
    if (names_y4m(path)) return reader.open_y4m(path, error) ? ClipOpen::kOpened : ClipOpen::kFailed;
    if (!have_size) return ClipOpen::kNeedsSize;
    return reader.open_raw(path, width, height, error) ? ClipOpen::kOpened : ClipOpen::kFailed;
}

bool open_clip_writer(FrameWriter& writer, const std::string& path, const FrameReader& input,
                      std::string* error) {
    return names_y4m(path) ? writer.open_y4m(path, input.header(), error)
                           : writer.open_raw(path, input.width(), input.height(), error);
}

}  // namespace enhance
