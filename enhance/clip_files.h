// Opening the clips of the enhancement tools by their names: YUV4MPEG2 when
// a name ends in ".y4m", raw I420 otherwise (a raw input needs its size).
#pragma once

#include <string>
#include <string_view>

#include "enhance/frame_io.h"

namespace enhance {

// A frame size written "WxH" (decimal, nothing else).
bool parse_frame_size(std::string_view text, int* width, int* height);

// What opening a clip came to.
enum class ClipOpen { kOpened, kNeedsSize, kFailed };

// Opens the input clip; a raw one takes width x height, which must be given
// (have_size) or the result is kNeedsSize. kFailed sets *error.
ClipOpen open_clip_reader(FrameReader& reader, const std::string& path, bool have_size, int width,
                          int height, std::string* error);

// Opens the output clip with the input's size (and header, for YUV4MPEG2).
bool open_clip_writer(FrameWriter& writer, const std::string& path, const FrameReader& input,
                      std::string* error);

}  // namespace enhance
