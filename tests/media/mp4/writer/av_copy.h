// A copy of an ffmpeg-made movie into our writer, demuxed with libavformat
// (a reader we did not write): H.264 samples as stored (four-byte lengths),
// the avcC parameter sets given as Annex B, AAC with its configuration.
#pragma once

#include <string>

namespace av_copy {

struct Options {
    bool movie_first = false;
};

// 0, or the first failing code (negative for libavformat failures).
int copy_into_writer(const std::string& source, const std::string& output, const Options& options = {});

}  // namespace av_copy
