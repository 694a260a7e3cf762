// Files whose boxes or tables claim far more than the file holds (found by
// fuzzing): the reader answers or refuses each at the cost of the bytes that
// are really there. mp4-dump reads each in a child whose processor time and
// largest resident size are compared with the same reading of a small
// well-formed movie; processor time, unlike wall time, does not grow much on
// a busy machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mp4_builder.h"
#include "tests/support/test_support.h"

using namespace mp4test;
using testing_support::CommandResult;

namespace {

// Resident memory a claimed size may cost beyond a plain reading. Each file
// claims 80 MB or more; a reading bounded by the file stays within a few
// hundred kilobytes of the plain one.
constexpr int64_t kExtraKb = 12 * 1024;
// Processor time a reading may take beyond twice the plain one (which takes
// a few milliseconds, and most of a second under the sanitizers, mostly
// starting and ending the program): claims read unbounded cost 0.8 s and
// more of clearing memory, many seconds under the sanitizers.
constexpr double kExtraSeconds = 0.15;

struct ClaimCase {
    const char* file;
    const char* claim;
};

std::ostream& operator<<(std::ostream& o, const ClaimCase& c) { return o << c.file; }

std::string fixture(const std::string& name)
{
    const char* source = std::getenv("PANOVIEW_SOURCE");
    return std::string(source ? source : ".") + "/tests/media/mp4/reader/fixtures/" + name;
}

// The sanitizers end a program that they report on with status 1 by
// default, which is also mp4-dump's "refused": the child is given a status
// of its own for a report, on top of the options the sanitizer run set
// (suppressions and the like), which it keeps.
constexpr int kSanitizerStatus = 86;

std::vector<std::string> sanitizer_status_env()
{
    std::vector<std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* given = std::getenv(name);
        const std::string options = given && *given ? std::string(given) + ":" : std::string();
        env.push_back(std::string(name) + "=" + options + "exitcode=" + std::to_string(kSanitizerStatus));
    }
    return env;
}

CommandResult dump(const std::string& path)
{
    return testing_support::run({"mp4-dump", path}, sanitizer_status_env());
}

class ClaimedSizes : public ::testing::TestWithParam<ClaimCase> {
protected:
    static void SetUpTestSuite()
    {
        testing_support::TempDir dir;
        const std::string plain = dir.file("plain.mp4");
        testing_support::write_file(plain, build_movie({video_track(4), aac_track()}));
        // The best of a few readings: the figure the machine gives a
        // reading that allocates next to nothing.
        for (int i = 0; i < 3; ++i) {
            CommandResult r = dump(plain);
            ASSERT_EQ(r.status, 0) << r.err;
            if (plain_rss_kb_ == 0 || r.peak_rss_kb < plain_rss_kb_) plain_rss_kb_ = r.peak_rss_kb;
            if (i == 0 || r.cpu_seconds < plain_cpu_seconds_) plain_cpu_seconds_ = r.cpu_seconds;
        }
    }
    static int64_t plain_rss_kb_;
    static double plain_cpu_seconds_;
};

int64_t ClaimedSizes::plain_rss_kb_ = 0;
double ClaimedSizes::plain_cpu_seconds_ = 0;

TEST_P(ClaimedSizes, CostNoMoreThanTheBytesThatAreThere)
{
    const ClaimCase& c = GetParam();
    const std::string path = fixture(c.file);
    ASSERT_FALSE(testing_support::read_file(path).empty()) << path;
    CommandResult r = dump(path);
    // Read (0) or refused (1), but never a crash or a sanitizer's report.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
    EXPECT_LE(r.peak_rss_kb, plain_rss_kb_ + kExtraKb)
        << c.claim << ": " << r.peak_rss_kb << " kB resident against " << plain_rss_kb_ << " kB for a plain movie";
    EXPECT_LE(r.cpu_seconds, 2 * plain_cpu_seconds_ + kExtraSeconds)
        << c.claim << ": " << r.cpu_seconds << " s against " << plain_cpu_seconds_ << " s for a plain movie";
}

INSTANTIATE_TEST_SUITE_P(
    Findings, ClaimedSizes,
    ::testing::Values(ClaimCase{"mp4-box-claims-250mb.mp4", "a file-type box of 2,760 bytes claiming 251 MB"},
                      ClaimCase{"mp4-claims-1.mp4", "a file-type box claiming 134 MB"},
                      ClaimCase{"mp4-claims-2.mp4", "a file-type box claiming 134 MB"},
                      ClaimCase{"mp4-claims-3.mp4", "a file-type box claiming 134 MB"},
                      ClaimCase{"mp4-claims-4.mp4", "a file-type box claiming 101 MB"},
                      ClaimCase{"mp4-claims-5.mp4", "a file-type box claiming 151 MB"},
                      ClaimCase{"mp4-claims-6.mp4", "a file-type box claiming 85 MB"},
                      ClaimCase{"mp4-claims-7.mp4", "boxes of sane size, a sound sample claiming 168 MB"},
                      ClaimCase{"mp4-claims-8.mp4", "a file-type box claiming 101 MB"}));

}  // namespace
