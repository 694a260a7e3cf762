// The command-line tools under an address-space limit, given inputs whose
// headers state pictures larger than the limit leaves room for: each ends
// with a message on standard error and a non-zero status of its own, never
// with an abort or another signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ts = testing_support;

namespace {

struct ToolCase {
    const char* name;
    std::vector<std::string> args;  // "@X" names the input file X made in SetUp
    int64_t limit_kb;
};

std::ostream& operator<<(std::ostream& o, const ToolCase& c) { return o << c.name; }

class ToolUnderMemoryLimit : public ::testing::TestWithParam<ToolCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new ts::TempDir;
        // A JPEG whose frame header states 65,500 x 65,500 (three planes of
        // 4 GB each), made from a small 4:4:4 picture.
        const char* source = std::getenv("PANOVIEW_SOURCE");
        std::vector<uint8_t> jpeg =
            ts::read_file(std::string(source ? source : ".") + "/tests/photo/jpeg/decoder/fixtures/single_444.jpg");
        for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                for (size_t k : {i + 5, i + 7}) jpeg[k] = 0xFF, jpeg[k + 1] = 0xDC;
                break;
            }
        }
        ts::write_file(dir_->file("huge.jpg"), jpeg);
        // A YUV4MPEG2 clip of one 16,384 x 16,384 frame (402 MB), the frame
        // left as a hole in a sparse file so that it costs no disk.
        const std::string header = "YUV4MPEG2 W16384 H16384 F25:1 C420jpeg\nFRAME\n";
        ts::write_file(dir_->file("huge.y4m"), header);
        std::filesystem::resize_file(dir_->file("huge.y4m"), header.size() + size_t(16384) * 16384 * 3 / 2);
        ts::write_file(dir_->file("VPConfig.ini"), std::string("DO_FILTERING = 0\n"));
        // A movie whose first sound sample is 300 MB long, really there: a
        // short AAC clip whose first size entry is raised, the file grown by
        // a hole to hold the sample.
        if (ts::have_program("ffmpeg")) {
            const std::string movie = dir_->file("huge-sample.mp4");
            const ts::CommandResult made = ts::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.2",
                                                    "-c:a", "aac", "-y", movie});
            ASSERT_EQ(made.status, 0) << made.err;
            std::vector<uint8_t> bytes = ts::read_file(movie);
            constexpr uint32_t kSample = 300u << 20;
            bool patched = false;
            for (size_t i = 0; i + 24 <= bytes.size() && !patched; ++i) {
                if (std::string(bytes.begin() + long(i) + 4, bytes.begin() + long(i) + 8) != "stsz") continue;
                for (int k = 0; k < 4; ++k) bytes[i + 20 + size_t(k)] = uint8_t(kSample >> (24 - 8 * k));
                patched = true;
            }
            ASSERT_TRUE(patched);
            ts::write_file(movie, bytes);
            std::filesystem::resize_file(movie, bytes.size() + kSample);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (const std::string why = ts::address_limit_unavailable(); !why.empty()) GTEST_SKIP() << why;
        for (const auto& a : GetParam().args)
            if (a == "@huge-sample.mp4" && !ts::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg makes the movie";
    }
    static std::string path(const std::string& arg) {
        return arg.size() > 1 && arg[0] == '@' ? dir_->file(arg.substr(1)) : arg;
    }
    static ts::TempDir* dir_;
};

ts::TempDir* ToolUnderMemoryLimit::dir_ = nullptr;

TEST_P(ToolUnderMemoryLimit, EndsWithAMessageAndItsOwnStatus) {
    const ToolCase& c = GetParam();
    std::vector<std::string> argv;
    for (const auto& a : c.args) argv.push_back(path(a));
    const ts::CommandResult r = ts::run_with_address_limit(argv, c.limit_kb);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_LT(r.status, 128) << c.name << " ended by a signal\n" << r.err;
    EXPECT_FALSE(r.err.empty() && r.out.empty()) << c.name << " said nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolUnderMemoryLimit,
    ::testing::Values(
        // Into a file jpeg-tool decode keeps one band; a pipe makes it keep the planes.
        ToolCase{"jpeg-tool decode to a pipe", {"jpeg-tool", "decode", "@huge.jpg", "/dev/stdout"}, 4000000},
        ToolCase{"panoview-transcode photo", {"panoview-transcode", "--image", "@huge.jpg", "@out.jpg"}, 4000000},
        ToolCase{"delight-run", {"delight-run", "@huge.y4m", "@out.y4m"}, 300000},
        ToolCase{"denoise-run", {"denoise-run", "-n", "2", "@huge.y4m", "@out.y4m"}, 300000},
        ToolCase{"detail-boost-run", {"detail-boost-run", "--tone", "1", "--gain", "1", "@huge.y4m", "@out.y4m"},
                 300000},
        ToolCase{"vp-run", {"vp-run", "@VPConfig.ini", "@huge.y4m", "@out.y4m"}, 300000},
        ToolCase{"mp4-dump", {"mp4-dump", "@huge-sample.mp4"}, 200000},
        ToolCase{"mp4-remux", {"mp4-remux", "@huge-sample.mp4", "@out.mp4"}, 200000}),
    [](const ::testing::TestParamInfo<ToolCase>& info) {
        std::string n = info.param.name;
        std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return n;
    });

}  // namespace
