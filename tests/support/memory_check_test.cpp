// The valgrind probe tells a processor valgrind cannot decode apart from a
// fault of the probed program: only the first is a reason to skip.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/memory_check.h"

namespace {

namespace ts = testing_support;

struct ProbeCase {
    const char* name;
    const char* fake_valgrind;   // body of a shell script standing in for valgrind
    bool skips;
};

class ValgrindProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ValgrindProbe, SkipsOnlyWhenValgrindItselfCannotRun) {
    ts::TempDir dir;
    const std::string fake = dir.file("valgrind");
    ts::write_file(fake, std::string("#!/bin/sh\n") + GetParam().fake_valgrind + "\n");
    ASSERT_EQ(chmod(fake.c_str(), 0700), 0);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
    // Each case probes its own program line, so no earlier answer is reused.
    const std::string why = ts::valgrind_unavailable({"/bin/echo", GetParam().name});
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(!why.empty(), GetParam().skips) << why;
    if (GetParam().skips) {
        EXPECT_NE(why.find("/bin/echo"), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ValgrindProbe,
    ::testing::Values(
        ProbeCase{"clean", "exit 0", false},
        ProbeCase{"program_fault", "echo '==1== Invalid read of size 4' >&2; exit 99", false},
        ProbeCase{"program_status", "exit 3", false},
        ProbeCase{"unhandled_instruction",
                  "echo 'vex amd64->IR: unhandled instruction bytes: 0xF 0x1 0xF9 0x48' >&2; exit 1", true},
        ProbeCase{"sigill", "kill -ILL $$", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
