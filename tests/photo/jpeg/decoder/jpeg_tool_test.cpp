// jpeg-tool decode: the planes it writes (to a file, to a pipe), what it
// prints, its exit status, and the memory it keeps while decoding.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "tests/photo/jpeg/decoder/jpeg_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace jpeg_test;
using testing_support::run;

// Planes are appended in component order, the layout the tool's output is expected to have.
Bytes concatenated(const Planes& p) {
    Bytes all;
    for (int c = 0; c < p.ncomp; ++c) all.insert(all.end(), p.plane[c].begin(), p.plane[c].end());
    return all;
}

struct ToolCase {
    const char* fixture;
    const char* scale;
    // The size line the tool is expected to print.
    const char* printed;
};

// GoogleTest calls this to describe a parameter in test output.
void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.fixture << " at 1/" << c.scale;
}

class ToolDecode : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolDecode, WritesThePlanesAsDecoded) {
    const ToolCase c = GetParam();
    testing_support::TempDir dir;
    const std::string in = dir.file("in.jpg"), out = dir.file("out.yuv");
    testing_support::write_file(in, fixture(c.fixture));
    // The scale is passed as text and parsed back with stoll for the reference decode.
    const auto result = run({testing_support::bin("jpeg-tool"), "decode", in, out, "--scale", c.scale});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::string(c.printed) + "\n");
    // The brace list sets only DecodeOptions::scale; the other options keep their defaults.
    const Planes want = decode_ours(fixture(c.fixture), {std::stoll(c.scale)});
    EXPECT_EQ(testing_support::read_file(out), concatenated(want));
}

// restart_420 at scale 4 shows the division: 64x48 becomes 16x12.
INSTANTIATE_TEST_SUITE_P(Fixtures, ToolDecode,
                         ::testing::Values(ToolCase{"restart_420.jpg", "1", "64x48 sampling=4:2:0"},
                                           ToolCase{"restart_420.jpg", "4", "16x12 sampling=4:2:0"},
                                           ToolCase{"progressive_422.jpg", "2", "17x9 sampling=4:2:2"},
                                           ToolCase{"grey_restart.jpg", "8", "3x2 sampling=grey"},
                                           ToolCase{"sampled_411.jpg", "1", "40x16 sampling=1/4x1/1"}));

// A pipe takes bytes only in order: the planes still come one after another,
// then the size line.
TEST(ToolDecodeOutput, APipeGetsThePlanesInOrder) {
    testing_support::TempDir dir;
    const ToolCase cases[] = {{"restart_420.jpg", "1", "64x48 sampling=4:2:0"},
                              {"progressive_422.jpg", "1", "33x17 sampling=4:2:2"},
                              {"sampled_411.jpg", "1", "40x16 sampling=1/4x1/1"}};
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string in = dir.file("in.jpg");
        testing_support::write_file(in, fixture(c.fixture));
        // Writing to /dev/stdout puts the planes into the captured output ahead of the size line.
        const auto result = run({testing_support::bin("jpeg-tool"), "decode", in, "/dev/stdout"});
        ASSERT_EQ(result.status, 0) << result.err;
        const Bytes planes = concatenated(decode_ours(fixture(c.fixture), {1}));
        ASSERT_GE(result.out.size(), planes.size());
        // Only the first planes.size() bytes are compared; the rest must be exactly the size line.
        EXPECT_TRUE(Bytes(result.out.begin(), result.out.begin() + static_cast<long>(planes.size())) == planes);
        EXPECT_EQ(result.out.substr(planes.size()), std::string(c.printed) + "\n");
    }
}

// The decoder's bands go out as they come: a picture whose one plane takes
// 256 MB decodes to /dev/null in an address space of 150 MB.
TEST(ToolDecodeOutput, APictureLargerThanTheMemoryLimitDecodes) {
    if (const std::string why = testing_support::address_limit_unavailable(); !why.empty()) GTEST_SKIP() << why;
    testing_support::TempDir dir;
    // In an SOF0 segment, i+5 and i+6 hold the height and i+7 and i+8 the width, big-endian.
    // 0x4000 is 16384, so the one grey plane is 16384*16384 = 268,435,456 bytes. Only the first FF
    // C0 found is patched.
    Bytes huge = fixture("grey_restart.jpg");
    bool patched = false;
    for (size_t i = 0; i + 9 < huge.size() && !patched; ++i) {
        if (huge[i] != 0xFF || huge[i + 1] != 0xC0) continue;
        for (size_t k : {i + 5, i + 7}) huge[k] = 0x40, huge[k + 1] = 0x00;  // 16,384 rows and columns
        patched = true;
    }
    ASSERT_TRUE(patched);
    const std::string in = dir.file("huge.jpg");
    testing_support::write_file(in, huge);
    const auto result =
        testing_support::run_with_address_limit({testing_support::bin("jpeg-tool"), "decode", in, "/dev/null"}, 150000);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "16384x16384 sampling=grey\n");
}

TEST(ToolDecodeFailures, ExitStatusIsNonZero) {
    testing_support::TempDir dir;
    const std::string bad = dir.file("bad.jpg"), good = dir.file("good.jpg"), out = dir.file("out.yuv");
    // Every FF C0 pair becomes FF C3, a lossless frame type, which the decode must refuse.
    Bytes sof3 = fixture("single_444.jpg");
    for (size_t i = 0; i + 1 < sof3.size(); ++i)
        if (sof3[i] == 0xFF && sof3[i + 1] == 0xC0) sof3[i + 1] = 0xC3;
    testing_support::write_file(bad, sof3);
    testing_support::write_file(good, fixture("single_444.jpg"));
    const std::string tool = testing_support::bin("jpeg-tool");
    EXPECT_NE(run({tool, "decode", bad, out}).status, 0) << "lossless coding";
    // Scale 3 must be refused.
    EXPECT_NE(run({tool, "decode", good, out, "--scale", "3"}).status, 0) << "scale 3";
    EXPECT_NE(run({tool, "decode", dir.file("missing.jpg"), out}).status, 0);
    EXPECT_NE(run({tool, "decode", good}).status, 0) << "no output named";
    EXPECT_NE(run({tool, "frobnicate"}).status, 0);
    // The same good file decodes with status 0, so the failures above come from the arguments and
    // the bad file.
    EXPECT_EQ(run({tool, "decode", good, out}).status, 0);
}

}  // namespace
