// Camera fixtures for the entry point tests: small media drawn by ffmpeg's
// lavfi sources once per program, calibrated by make-camera-fixture.
#pragma once

#include <string>
#include <vector>

namespace entry_test {

inline constexpr char kKey[] = "TEST-KEY-0123456";

enum class Media { movie, bare_movie, photo };

// The media file of that kind: a 320 x 160 movie with the muxer's user data,
// the same without any user data, a 640 x 320 JPEG.
const std::string& media(Media kind);

// A new file in the program's private folder.
std::string scratch(const std::string& name);

// make-camera-fixture --key kKey --from media --out scratch(name) options...;
// fails the test when the tool fails.
std::string fixture(const std::string& name, Media kind, const std::vector<std::string>& options);

}  // namespace entry_test
