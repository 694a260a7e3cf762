// An encode, a copy and a stopped run in one process, and the command-line
// driver over the medium-quality vector, leave no leaks and make no invalid
// reads or writes: checked by valgrind in the plain build and by
// AddressSanitizer with LeakSanitizer in the sanitizer build.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/memory_check.h"
#include "tests/support/run_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;

TEST(Memory, EncodeCopyAndStopLeaveNothingBehind) {
    // The driver's usage message is the run that cannot fail.
    const std::string why = ts::memory_check_unavailable({RUN_CYCLE_DRIVER});
    if (!why.empty()) GTEST_SKIP() << why;
    ts::TempDir dir;
    const std::string in = dir.file("in.mp4");
    ASSERT_TRUE(run_test::make_clip(in, {160, 120, 3, 30, true}));
    const auto r = ts::run_memory_checked({RUN_CYCLE_DRIVER, in, dir.path().string()});
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_TRUE(r.clean) << r.report;
}

TEST(Memory, DriverOverTheMediumVectorLeavesNothingBehind) {
    const std::string driver = ts::bin("panoview-transcode");
    const std::string why = ts::memory_check_unavailable({driver, "--", "-version"});
    if (!why.empty()) GTEST_SKIP() << why;
    ts::TempDir dir;
    ASSERT_TRUE(run_test::make_clip(dir.file("in.mp4"), {64, 32, 1, 25, true}));
    // Information options, a filter graph, metadata and a trailing option
    // that applies to no file make the driver print and return 1 before any
    // conversion; every piece it set up must be released on that path.
    const auto r = ts::run_memory_checked(
        {driver, "--", "-v", "debug", "-filter_complex", "[0:v]null", "-ss", "00:00:00.5", "-t", "00:00:05", "-i",
         dir.file("in.mp4"), "-b:v", "10000k", "-profile:v", "main", "-preset", "veryfast", "-refs", "2", "-bf",
         "1", "-metadata", "title=x", "-formats", dir.file("out.mp4"), "-refs", "3"});
    EXPECT_EQ(r.run.status, 1) << r.run.err;
    EXPECT_TRUE(r.clean) << r.report;
}

}  // namespace
