// Pictures made by cjpeg in every sampling, size and coding variant, decoded
// by us and by libturbojpeg: at full size within 3 levels (mean within 0.6),
// at 1/2, 1/4 and 1/8 to at least 40 dB; truncated files up to their break.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/photo/jpeg/decoder/jpeg_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace jpeg_test;

// One chroma sampling to test: the cjpeg arguments that select it, and whether the picture is made
// grey, which make() turns into -grayscale.
struct Sampling {
    const char* name;
    std::vector<std::string> args;
    bool grey;
};

struct Variant {
    const char* name;
    std::vector<std::string> args;  // "SCANS" stands for a scan script of one component per scan
};

// Indexed by the first test parameter, so its order fixes Range(0, 6) below and makes
// kSamplings[3] the 4:2:0 entry used by the other tests.
const Sampling kSamplings[] = {
    {"444", {"-sample", "1x1"}, false}, {"422", {"-sample", "2x1"}, false}, {"440", {"-sample", "1x2"}, false},
    {"420", {"-sample", "2x2"}, false}, {"411", {"-sample", "4x1"}, false}, {"grey", {}, true},
};

// Indexed by the second parameter and by CjpegTruncated; kVariants[0] is plain baseline. The
// truncated test picks the single-scan variants by searching these names for "scans" and
// "progressive", so a renamed entry changes that test.
const Variant kVariants[] = {
    {"baseline", {}},
    {"restart_every_mcu", {"-restart", "1b"}},
    {"restart_every_row", {"-restart", "1"}},
    {"optimized", {"-optimize"}},
    {"progressive", {"-progressive"}},
    {"sequential_scans", {"SCANS_SEQUENTIAL"}},
    {"progressive_scans", {"SCANS_PROGRESSIVE"}},
};

// Scan scripts with one component per scan (cjpeg -scans).
std::string scan_script(bool progressive, bool grey) {
    const int components = grey ? 1 : 3;
    std::string script;
    // Sequential: one "c;" line per component, so colour gives three full scans, one component
    // each.
    for (int c = 0; c < components; ++c)
        script += progressive ? std::to_string(c) + ": 0 0 0 1;\n" : std::to_string(c) + ";\n";
    // Progressive lines are "c: Ss Se Ah Al": a DC scan at Al 1, AC 1-5 at Al 1, AC 6-63 at Al 0,
    // the DC refinement, then the AC 1-5 refinement. That is five scans per component, 15 for
    // colour.
    if (progressive) {
        for (int c = 0; c < components; ++c) script += std::to_string(c) + ": 1 5 0 1;\n";
        for (int c = 0; c < components; ++c) script += std::to_string(c) + ": 6 63 0 0;\n";
        for (int c = 0; c < components; ++c) script += std::to_string(c) + ": 0 0 1 0;\n";
        for (int c = 0; c < components; ++c) script += std::to_string(c) + ": 1 5 1 0;\n";
    }
    return script;
}

Bytes make(const Picture& picture, const Sampling& s, const Variant& v, const testing_support::TempDir& dir) {
    // Quality 90 comes first, then -grayscale, then the sampling arguments, then the variant
    // arguments, in that order.
    std::vector<std::string> args{"-quality", "90"};
    if (s.grey) args.push_back("-grayscale");
    args.insert(args.end(), s.args.begin(), s.args.end());
    for (const std::string& a : v.args) {
        // rfind from position 0 can only match at the start, so this tests for the SCANS prefix.
        if (a.rfind("SCANS", 0) == 0) {
            // The file name joins variant and sampling names, e.g. "progressive_scans420.txt", so
            // each combination writes its own script in the shared directory.
            const std::string file = dir.file(std::string(v.name) + s.name + ".txt");
            testing_support::write_file(file, scan_script(a == "SCANS_PROGRESSIVE", s.grey));
            args.insert(args.end(), {"-scans", file});
        } else {
            args.push_back(a);
        }
    }
    // Callers treat an empty result as a cjpeg failure.
    return cjpeg(picture, args);
}

void expect_close_to_peer(const Bytes& jpeg, const std::string& what) {
    // At full size each sample may be at most 3 levels off, with a mean below 0.6; the reduced
    // scales only need 40 dB PSNR.
    for (int64_t scale : {1, 2, 4, 8}) {
        SCOPED_TRACE(what + " at 1/" + std::to_string(scale));
        const Planes ours = decode_ours(jpeg, {scale});
        ASSERT_EQ(ours.result, 0);
        Planes peer;
        ASSERT_TRUE(decode_peer(jpeg, scale, peer));
        const Difference d = compare(ours, peer);
        ASSERT_TRUE(d.same_shape);
        if (scale == 1) {
            EXPECT_LE(d.max, 3);
            EXPECT_LE(d.mean, 0.6);
        } else {
            EXPECT_GE(d.psnr, 40.0);
        }
    }
}

// Parameters are (sampling index, variant index); Combine of 6 and 7 gives 42 cases, named like
// "420_progressive" by the lambda below.
class CjpegMatrix : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(CjpegMatrix, EverySizeMatchesLibturbojpeg) {
    if (!testing_support::have_program("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
    const Sampling& s = kSamplings[std::get<0>(GetParam())];
    const Variant& v = kVariants[std::get<1>(GetParam())];
    testing_support::TempDir dir;
    // From 1x1 upward, with widths and heights that are not multiples of 8 or 16, so partial MCUs
    // at the right and bottom edges get decoded.
    const int sizes[][2] = {{1, 1}, {7, 5}, {17, 9}, {33, 47}, {61, 35}};
    for (const auto& size : sizes) {
        // libturbojpeg's decode to planes writes past a buffer of its own for
        // 4:1:1 pictures 5 to 7 pixels wide.
        if (std::string(s.name) == "411" && size[0] > 4 && size[0] < 8) continue;
        // The third argument changes with the width, e.g. 47 for the 7x5 picture.
        const Picture picture = test_picture(size[0], size[1], 40 + size[0], s.grey);
        const Bytes jpeg = make(picture, s, v, dir);
        ASSERT_FALSE(jpeg.empty()) << "cjpeg failed";
        expect_close_to_peer(jpeg, std::to_string(size[0]) + "x" + std::to_string(size[1]));
    }
}

INSTANTIATE_TEST_SUITE_P(SamplingsAndVariants, CjpegMatrix,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Range(0, 7)),
                         [](const auto& info) {
                             return std::string(kSamplings[std::get<0>(info.param)].name) + "_" +
                                    kVariants[std::get<1>(info.param)].name;
                         });

class CjpegTruncated : public ::testing::TestWithParam<int> {};

TEST_P(CjpegTruncated, DecodesUpToTheBreakLikeLibturbojpeg) {
    if (!testing_support::have_program("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
    // single_scan holds for baseline, both restart variants and optimized. progressive,
    // sequential_scans and progressive_scans spread the picture over several scans.
    const Variant& v = kVariants[GetParam()];
    const bool single_scan = std::string(v.name).find("scans") == std::string::npos &&
                             std::string(v.name).find("progressive") == std::string::npos;
    testing_support::TempDir dir;
    // 96x80 at 4:2:0 is 6 by 5 MCUs of 16x16, the across and total used below.
    const Picture picture = test_picture(96, 80, 77);
    const Bytes whole = make(picture, kSamplings[3], v, dir);
    ASSERT_FALSE(whole.empty());
    for (int percent : {55, 80, 97}) {
        SCOPED_TRACE(std::to_string(percent) + "% of the file");
        // The cut length rounds down: a 5000-byte file at 55% keeps 2750 bytes.
        const Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() * percent / 100));
        TestDecoder dec(cut);
        ASSERT_EQ(dec.created(), 0);
        Planes ours, peer;
        ASSERT_EQ(read_all(dec.get(), ours), 0);
        ASSERT_TRUE(decode_peer(cut, 1, peer));
        const Planes intact = decode_ours(whole);
        // MCUs in stream order: the first one the break changed, every MCU
        // before it as libturbojpeg has it, and (one scan) grey after it.
        const int64_t across = 6, total = 6 * 5;
        // The search stops at the first MCU that differs from the intact decode in any component;
        // broken stays total when the cut changed no MCU.
        int64_t broken = total;
        for (int64_t m = 0; m < total && broken == total; ++m)
            for (int c = 0; c < 3; ++c)
                if (mcu_samples(dec.get(), ours, c, m % across, m / across) !=
                    mcu_samples(dec.get(), intact, c, m % across, m / across))
                    broken = m;
        for (int64_t m = 0; m < broken; ++m)
            for (int c = 0; c < 3; ++c) {
                const auto a = mcu_samples(dec.get(), ours, c, m % across, m / across);
                const auto b = mcu_samples(dec.get(), peer, c, m % across, m / across);
                for (size_t i = 0; i < a.size(); ++i) ASSERT_LE(std::abs(a[i] - b[i]), 3) << "MCU " << m;
            }
        // With several scans, MCUs after the break may already hold data from earlier complete
        // scans, so only single-scan files are checked for grey. The broken MCU itself is checked
        // in neither loop.
        if (!single_scan || broken == total) continue;
        for (int64_t m = broken + 1; m < total; ++m) {
            for (int c = 0; c < 3; ++c) {
                for (uint8_t sample : mcu_samples(dec.get(), ours, c, m % across, m / across))
                    ASSERT_EQ(sample, 128) << "MCU " << m;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, CjpegTruncated, ::testing::Range(0, 7),
                         [](const auto& info) { return std::string(kVariants[info.param].name); });

TEST(CjpegLarge, PanoramaSizeFourTwoZero) {
    if (!testing_support::have_program("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
    testing_support::TempDir dir;
    // 5760x2880 at 4:2:0 baseline is 360 by 180 MCUs, compared at all four scales like the matrix.
    const Picture picture = test_picture(5760, 2880, 99);
    const Bytes jpeg = make(picture, kSamplings[3], kVariants[0], dir);
    ASSERT_FALSE(jpeg.empty());
    expect_close_to_peer(jpeg, "5760x2880");
}

}  // namespace
