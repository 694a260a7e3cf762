/*
 * Builds fixture files for the entry-point tests by running external programs. ffmpeg draws three
 * source media once per process, and one of them has its user-data box renamed to free.
 * make-camera-fixture then writes a calibrated copy of a source under a scratch name. A tool
 * failure fails the calling test, but the path is still returned.
 */
#include "tests/calibration/entry/entry_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/support/scratch.h"
#include "tests/support/test_support.h"

namespace ts = testing_support;

namespace entry_test {

namespace {

// Appends the output path as the last argument, runs argv, and returns that path.
std::string make(const std::string& name, std::vector<std::string> argv) {
    const std::string out = scratch(name);
    argv.push_back(out);
    const ts::CommandResult r = ts::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

// The muxer always writes a user-data box in the movie box; it becomes a
// 'free' box of the same size.
std::string without_user_data(const std::string& path) {
    std::vector<uint8_t> bytes = ts::read_file(path);
    const std::string type = "udta";
    // Only the first "udta" bytes are renamed, and the type keeps its length, so every box size
    // and offset stays valid. The check after confirms that no other copy remains.
    auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
    EXPECT_NE(at, bytes.end()) << "no user data in " << path;
    if (at != bytes.end()) std::copy_n("free", 4, at);
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), type.begin(), type.end()), bytes.end());
    ts::write_file(path, bytes);
    return path;
}

}  // namespace

std::string scratch(const std::string& name) {
    return ts::scratch(name);
}

const std::string& media(Media kind) {
    // All three statics are built on the first call, whatever kind it asks for, and are reused
    // afterwards.
    static const std::string movie =
        make("movie.mp4", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x160:d=0.2:r=25",
                           "-pix_fmt", "yuv420p"});
    static const std::string bare = without_user_data(
        make("bare.mp4", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x160:d=0.2:r=25",
                          "-pix_fmt", "yuv420p", "-fflags", "+bitexact"}));
    static const std::string photo = make(
        "photo.jpg", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x320", "-frames:v", "1"});
    switch (kind) {
    case Media::movie: return movie;
    case Media::bare_movie: return bare;
    case Media::photo: return photo;
    }
    // Reached only for a value outside the three enumerators.
    return movie;
}

std::string fixture(const std::string& name, Media kind, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"make-camera-fixture", "--key", kKey, "--from", media(kind), "--out",
                                     scratch(name)};
    argv.insert(argv.end(), options.begin(), options.end());
    const ts::CommandResult r = ts::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    // Returns the output path whether or not the tool succeeded.
    return scratch(name);
}

}  // namespace entry_test
