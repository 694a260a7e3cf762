// A recording whose file system fills up (a small tmpfs, or a file-size
// limit on record-driver where none can be mounted): the recorder reports
// the failure, and the file ends at its last complete fragment, so that
// ffmpeg decodes it without an error to its end, the pictures in the order
// they were pushed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/media/recorder/recorder_sources.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_support.h"

namespace {

using recorder_sources::decoded_indices;
using recorder_sources::read_lines;
using testing_support::run;
using testing_support::SmallDisk;
using testing_support::TempDir;

// The "stop N" figure of record-driver's summary line.
long stop_code(const std::string& out)
{
    const size_t at = out.rfind("stop ");
    return at == std::string::npos ? 0 : std::atol(out.c_str() + at + 5);
}

TEST(RecordFullDisk, TheFileEndsAtItsLastCompleteFragmentAndTheStopSaysItFailed)
{
    const recorder_sources::Sources* src = recorder_sources::sources();
    ASSERT_NE(src, nullptr) << "the source movies could not be made";
    // Room for the head and a few half-second fragments of 1920 x 1080
    // pictures (one takes up to 700 KB when a slow machine pushes few and
    // different pictures), not for 6 s of them (4.5 MB).
    SmallDisk disk(1536 * 1024);
    TempDir dir;
    const std::string out = disk.file("rec.mp4"), log = dir.file("queued.txt");
    auto r = run(disk.wrap({"record-driver", src->aac48_stereo, out, "--frames", "180", "--push-hz", "30", "--view",
                            "640x360", "--log", log}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(stop_code(r.out), 0) << disk.describe() << ": " << r.out;
    ASSERT_TRUE(std::filesystem::exists(out));
    // The file is cut back to its last whole fragment.
    EXPECT_TRUE(recorder_sources::whole_fragments(out)) << disk.describe();

    auto decode = run({"ffmpeg", "-v", "error", "-xerror", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0) << decode.err;
    EXPECT_EQ(decode.err, "") << disk.describe();
    // Some of the recording is there, from its first picture on, in order,
    // and less than was queued.
    const std::vector<long> queued = read_lines(log);
    const std::vector<long> decoded = decoded_indices(out);
    ASSERT_GE(decoded.size(), 2u);
    ASSERT_LT(decoded.size(), queued.size());
    EXPECT_EQ(decoded, std::vector<long>(queued.begin(), queued.begin() + long(decoded.size())));
    // The movie's duration is what the file holds.
    auto format = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out});
    EXPECT_NEAR(std::atof(format.out.c_str()), double(decoded.size()) / 15.0, 0.6) << format.out;
    // Nothing else is left on the disk.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
