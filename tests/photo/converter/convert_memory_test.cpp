// The converter's memory: every kind of conversion (stitch with and without
// the seam test, remap, copy, a failure) checked by valgrind (LeakSanitizer
// in the sanitizer build), and the peak resident size of a 5760 x 2880
// two-lens conversion measured by /usr/bin/time -v against its budget.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/memory_check.h"
#include "tests/support/test_support.h"

#ifndef PHOTO_CONVERT_DRIVER
#error "PHOTO_CONVERT_DRIVER names the driver program"
#endif

namespace {

namespace ts = testing_support;

constexpr char kKey[] = "TEST-KEY-0123456";
const std::string kKeyEnv = std::string("PANOVIEW_CALIB_KEY=") + kKey;

class ConvertMemory : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg"})
            if (!ts::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        if (!std::filesystem::exists(ts::bin("make-camera-fixture"))) GTEST_SKIP() << "no fixture tool";
    }

    std::string plain(const std::string& size, const std::string& name) {
        const std::string out = dir.file(name);
        const auto r = ts::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size,
                                "-frames:v", "1", "-q:v", "3", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    std::string fixture(const std::vector<std::string>& options, const std::string& from, const std::string& name) {
        std::vector<std::string> argv = {"make-camera-fixture", "--key", kKey, "--from", from,
                                         "--out", dir.file(name)};
        argv.insert(argv.end(), options.begin(), options.end());
        const auto r = ts::run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.file(name);
    }

    ts::TempDir dir;
};

TEST_F(ConvertMemory, EveryKindOfConversionIsClean) {
    const std::string reason = ts::memory_check_unavailable({PHOTO_CONVERT_DRIVER});
    if (!reason.empty()) GTEST_SKIP() << reason;
    const std::string wide = plain("320x160", "wide.jpg"), narrow = plain("320x240", "narrow.jpg");
    struct Run {
        std::string photo, out;
        std::string result;
    };
    const std::vector<Run> runs = {
        {fixture({"--camera", "dual", "--lens-model", "1301"}, wide, "dual.jpg"), dir.file("o1.jpg"), "result 0\n"},
        {fixture({"--camera", "dual", "--lens-model", "1302"}, wide, "seam.jpg"), dir.file("o2.jpg"), "result 0\n"},
        {fixture({"--camera", "single"}, narrow, "single.jpg"), dir.file("o3.jpg"), "result 0\n"},
        {narrow, dir.file("o4.jpg"), "result 0\n"},
        {wide, dir.file("absent/o5.jpg"), "result 1004\n"},
    };
    for (const Run& run : runs) {
        const auto checked = ts::run_memory_checked({PHOTO_CONVERT_DRIVER, run.photo, run.out}, {kKeyEnv});
        EXPECT_TRUE(checked.clean) << run.photo << "\n" << checked.report;
        EXPECT_EQ(checked.run.out, run.result) << run.photo << "\n" << checked.run.err;
    }
}

// What the conversion of a w x w/2 two-lens photo may hold at once: the
// decoded photo (w x h x 3 bytes), the output picture (w x w/2 x 3/2) and the
// stitcher's two lens maps (8 bytes per output pixel each), plus the program.
TEST_F(ConvertMemory, PeakAt5760x2880StaysWithinBudget) {
#ifdef PANOVIEW_SANITIZED
    GTEST_SKIP() << "the sanitizers' own memory would be measured";
#endif
    if (!std::filesystem::exists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time is not installed";
    constexpr int64_t w = 5760, h = 2880;
    const std::string photo =
        fixture({"--camera", "dual", "--lens-model", "1301"}, plain("5760x2880", "big.jpg"), "big_dual.jpg");
    const auto r = ts::run({"/usr/bin/time", "-v", PHOTO_CONVERT_DRIVER, photo, dir.file("big_out.jpg")}, {kKeyEnv});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "result 0\n");
    const auto at = r.err.find("Maximum resident set size (kbytes): ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const int64_t peak = std::atoll(r.err.c_str() + at + 36) * 1024;
    const int64_t budget = w * h * 3 + w * (w / 2) * 3 / 2 + 2 * 8 * w * (w / 2) + (int64_t{64} << 20);
    EXPECT_LE(peak, budget) << "peak " << (peak >> 20) << " MiB, budget " << (budget >> 20) << " MiB";
    std::printf("peak resident size at 5760 x 2880: %lld MiB (budget %lld MiB)\n",
                static_cast<long long>(peak >> 20), static_cast<long long>(budget >> 20));
}

}  // namespace
