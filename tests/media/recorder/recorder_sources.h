// Source movies for the recorder's tests, drawn by ffmpeg's lavfi sources
// once per test program, and the peer probes the tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace recorder_sources {

struct Sources {
    std::string aac48_stereo;  // 30 fps video, AAC 48 kHz stereo, 8 s
    std::string aac22_mono;    // 25 fps video, AAC 22.05 kHz mono, 6 s
    std::string pcm_mov;       // 30 fps video, 16-bit PCM 48 kHz stereo in MOV, 6 s
    std::string silent;        // 30 fps video, no sound, 6 s
    std::string sound_only;    // AAC only
    std::string beeps;         // 30 fps video, AAC 48 kHz mono: 50 ms beeps at every whole second, 8 s
};

// Null when ffmpeg cannot run here (the caller skips).
const Sources* sources();
// A new path in the programs's private folder.
std::string scratch(const std::string& name);

// Frames of each stream counted by decoding: {video, sound}; -1 for a
// stream that is not there.
struct FrameCounts {
    long video = -1;
    long sound = -1;
};
FrameCounts count_frames(const std::string& path);

// The numbers of a text file written by record-driver (one a line).
std::vector<long> read_lines(const std::string& path);
// The picture index record-driver draws into each picture, read back from
// every decoded picture of a recording (16 blocks of the top rows, read
// from a 160 x 90 grey version: block k spans columns 10k to 10k + 9).
std::vector<long> decoded_indices(const std::string& path);

// The top-level boxes of a file, as four-character names, and "<cut>" last
// when the file does not end with a whole box.
std::vector<std::string> top_level_boxes(const std::string& path);
// Whether a recording is laid out in whole fragments: 'ftyp', 'free' and
// 'moov', then one or more 'moof' and 'mdat' pairs, and nothing cut off after
// the last; a failure lists the boxes there are.
::testing::AssertionResult whole_fragments(const std::string& path);
// The children of the file's 'moov' box.
std::vector<std::string> movie_children(const std::string& path);

}  // namespace recorder_sources
