// valgrind over an encode, a copy and a stopped run in one process: no
// leaks and no invalid reads or writes.
#include <gtest/gtest.h>

#include <string>

#include "tests/run/run_fixtures.h"
#include "tests/support/test_support.h"

TEST(Memory, EncodeCopyAndStopLeaveNothingBehind) {
    if (!testing_support::have_program("valgrind")) GTEST_SKIP() << "valgrind is not installed";
    testing_support::TempDir dir;
    const std::string in = dir.file("in.mp4");
    ASSERT_TRUE(run_test::make_clip(in, {160, 120, 3, 30, true}));
    const auto r = testing_support::run(
        {"valgrind", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
         "--show-leak-kinds=definite,indirect", RUN_CYCLE_DRIVER, in, dir.path().string()});
    EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 6000 ? r.err.size() - 6000 : 0);
    EXPECT_NE(r.err.find("ERROR SUMMARY: 0 errors"), std::string::npos);
}
